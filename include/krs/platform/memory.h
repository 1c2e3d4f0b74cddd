#pragma once

#include <krs/platform/api.h>

#include <cstddef>
#include <cstdint>

namespace krs::platform {

// Global memory: blocks that are allocated, locked for a pointer, re-sized
// and freed through a handle, as packet buffers have always been. Every block
// here is movable and, with kGmemZeroInit, zero-filled; re-sizing keeps the
// contents and zero-fills the bytes it adds. A block of 0 bytes exists but
// cannot be locked.
//
// Unlike window handles, memory handles are the blocks' own addresses, as
// they are for the memory they stand for: a freed or made-up handle is the
// caller's fault and is not detected.
using MemoryHandle = struct MemoryTag*;

inline constexpr uint32_t kGmemMoveable = 0x0002;
inline constexpr uint32_t kGmemZeroInit = 0x0040;

// Null (kErrorNotEnoughMemory) when the block cannot be had.
KRS_PLATFORM_API MemoryHandle globalAlloc(uint32_t flags, size_t bytes);
// Null with kErrorNotEnoughMemory for a 0-byte block; the lock count grows.
KRS_PLATFORM_API void* globalLock(MemoryHandle block);
// True while the block stays locked (the count is still above 0).
KRS_PLATFORM_API bool globalUnlock(MemoryHandle block);
// The block that a locked pointer belongs to; null for a null pointer.
KRS_PLATFORM_API MemoryHandle globalHandle(const void* locked);
// The block's new handle (the block may move), or null with the block left
// as it was: kErrorNotEnoughMemory, or kErrorInvalidParameter for a block
// that is still locked, since its pointer would dangle.
KRS_PLATFORM_API MemoryHandle globalReAlloc(MemoryHandle block, size_t bytes, uint32_t flags);
KRS_PLATFORM_API size_t globalSize(MemoryHandle block);
// Always succeeds for a block of this layer; returns null as Windows does.
KRS_PLATFORM_API MemoryHandle globalFree(MemoryHandle block);

}  // namespace krs::platform
