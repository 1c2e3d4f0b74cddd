#pragma once

#include <krs/platform/api.h>

#include <cstdint>

namespace krs::platform {

// Events and waits. An event is signalled or not; an auto-reset event lets
// exactly one waiter through per signal and is not signalled afterwards, a
// manual-reset event stays signalled until reset. Handles are looked up, not
// followed: a closed or made-up handle makes a call fail with
// kErrorInvalidHandle. On Windows they are the system's own handles, whose
// values the system may give to a new object once closed.
using EventHandle = struct EventTag*;

// Wait without a time limit.
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;
// Results of the waits besides the index of the signalled handle.
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 0x102;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
// The most handles one wait takes, as on Windows.
inline constexpr uint32_t kMaximumWaitObjects = 64;

// Null (kErrorNotEnoughMemory) when no event can be made.
KRS_PLATFORM_API EventHandle createEvent(bool manualReset, bool initiallySignalled);
KRS_PLATFORM_API bool closeEvent(EventHandle event);
KRS_PLATFORM_API bool setEvent(EventHandle event);
KRS_PLATFORM_API bool resetEvent(EventHandle event);

// kWaitObject0, kWaitTimeout after `milliseconds` (kInfinite: never), or
// kWaitFailed for an invalid handle.
KRS_PLATFORM_API uint32_t waitForEvent(EventHandle event, uint32_t milliseconds);
// Waits until any of the events is signalled: kWaitObject0 + the lowest index
// of a signalled one (only that one is taken, when it resets automatically),
// kWaitTimeout, or kWaitFailed for a count of 0 or above kMaximumWaitObjects
// or an invalid handle among them.
KRS_PLATFORM_API uint32_t waitForAnyEvent(const EventHandle* events, uint32_t count,
                                          uint32_t milliseconds);

}  // namespace krs::platform
