#pragma once

#include <krs/base.h>
#include <krs/platform/event.h>
#include <krs/platform/types.h>

#include <cstddef>
#include <cstdint>

namespace krs {

// What a worker thread calls for every command, tick and event message. The
// message number holds a 16-bit value. Only the worker thread calls it.
class CTarnCommandDispatcher {
public:
    virtual int32_t Dispatch(uint32_t message, uint32_t first, uint32_t second) noexcept = 0; // 0
    KRS_DESTRUCTOR_SLOT(CTarnCommandDispatcher);                                    // 1
};

// Messages with a fixed meaning; every other number is the dispatcher's.
inline constexpr uint32_t kWorkerStop = 1;        // dispatched, then the thread ends
inline constexpr uint32_t kWorkerCompletion = 3;  // made from kWorkerResult with kPlaybackFinished
inline constexpr uint32_t kWorkerTick = 10;       // the wait timed out
inline constexpr uint32_t kWorkerResult = 11;     // another worker's result (first parameter)
inline constexpr uint32_t kWorkerFailure = 12;    // made from kWorkerResult with a negative code
inline constexpr uint32_t kWorkerStart = 13;      // the first dispatch of every started thread
inline constexpr uint32_t kWorkerEnd = 14;        // after kWorkerStop, with its parameters

// The worker's time-out that never ticks.
inline constexpr uint32_t kNoTicks = 0xFFFFFFFF;

// Where a result that nobody waits for goes. The values are 32-bit on i386
// and pointer-sized elsewhere, since they hold handles and pointers.
enum NotificationKind : uint32_t {
    kNotifyWindow = 0,  // window handle, message number, second parameter value
    kNotifyEvent = 1,   // event handle, pointer to a 32-bit result word
    kNotifyWorker = 2,  // worker pointer (not counted)
};
struct NotificationTarget {
    uint32_t kind;
    uintptr_t values[3];
};
#if defined(__i386__)
static_assert(sizeof(NotificationTarget) == 16);
#endif

// "T WORK  ": a thread that executes commands one at a time through a
// dispatcher. Posting returns at once; sending waits for the result.
// PostCommand and SendCommand on a worker without a running thread throw
// CTarnException with kFail: the worker's only slots that throw, so a caller
// built with another compiler, which cannot catch it (krs/export.h), calls
// them only on a worker whose thread it started and has not stopped.
//
// Posted commands of one message number that pile up back to back merge into
// the latest of them (never across another command); a sent command is never
// merged, and any number of threads may send at once. A send answers
// kFail without executing when it comes from the worker's own thread, when
// the thread has already ended by a stop command, or when it is still queued
// behind the stop command that ends the thread. Targets and event messages
// may be changed while the thread runs.
class CTarnWorker : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnWorker);

public:
    // Priority as Windows numbers it; flags as thread creation takes them
    // (platform::kCreateSuspended).
    virtual int32_t Start(int32_t priority, uint32_t flags) noexcept = 0;         // 5
    virtual void Stop() noexcept = 0;                                             // 6
    // The previous suspend count; suspension holds the thread between
    // commands.
    virtual uint32_t Suspend() noexcept = 0;                                      // 7
    virtual uint32_t Resume() noexcept = 0;                                       // 8
    // Non-zero when the system took the priority.
    virtual int32_t SetPriority(int32_t priority) noexcept = 0;                   // 9
    virtual int32_t IsRunning() noexcept = 0;                                     // 10
    virtual void SetTimeout(uint32_t milliseconds) noexcept = 0;                  // 11
    virtual uint32_t GetTimeout() noexcept = 0;                                   // 12
    // Not counted: its owner keeps it alive while the thread runs.
    virtual void SetDispatcher(CTarnCommandDispatcher* dispatcher) noexcept = 0;  // 13
    virtual int32_t AddWindowTarget(platform::WindowHandle window, uint32_t message,
                                    uintptr_t value) noexcept = 0;                // 14
    virtual int32_t AddEventTarget(platform::EventHandle event, int32_t* result) noexcept = 0; // 15
    virtual int32_t AddWorkerTarget(CTarnWorker* worker) noexcept = 0;            // 16
    virtual int32_t RemoveWindowTarget(platform::WindowHandle window) noexcept = 0; // 17
    virtual int32_t RemoveEventTarget(platform::EventHandle event) noexcept = 0;  // 18
    virtual int32_t RemoveWorkerTarget(CTarnWorker* worker) noexcept = 0;         // 19
    virtual int32_t PostCommand(uint32_t message, uint32_t first, uint32_t second) = 0;  // 20
    virtual int32_t SendCommand(uint32_t message, uint32_t first, uint32_t second) = 0;  // 21
    virtual void SetEventMessage(platform::EventHandle event, uint32_t message) noexcept = 0; // 22
    virtual void RemoveEventMessage(platform::EventHandle event) noexcept = 0;    // 23
};

// "T WORK2 ": a worker whose thread also dispatches the message registered
// for an event whenever that event is signalled.
class CTarnWorker2 : public CTarnWorker {
    KRS_INHERITED_DESTRUCTOR(CTarnWorker2);

public:
    // Not implemented: kNotImplemented.
    virtual int32_t Reserved24(uint32_t a, uint32_t b) noexcept = 0;              // 24
    virtual int32_t Reserved25(uint32_t a, uint32_t b) noexcept = 0;              // 25
};

inline constexpr Id8 kClassWorker = Id8("T WORK  ");
inline constexpr Id8 kClassWorker2 = Id8("T WORK2 ");

}  // namespace krs
