#pragma once

#include <krs/platform/api.h>
#include <krs/platform/event.h>

#include <cstdint>

namespace krs::platform {

// Threads. A thread runs a procedure with one argument and ends with the
// procedure's result as its exit code. Its handle stays valid until
// closeThread, also after the thread has ended.
using ThreadHandle = struct ThreadTag*;
using ThreadProc = uint32_t (*)(void* argument);

// Creation flag: the thread does not run its procedure until resumeThread
// brings its suspend count to 0.
inline constexpr uint32_t kCreateSuspended = 0x4;

// Windows thread priorities.
inline constexpr int32_t kThreadPriorityIdle = -15;
inline constexpr int32_t kThreadPriorityLowest = -2;
inline constexpr int32_t kThreadPriorityBelowNormal = -1;
inline constexpr int32_t kThreadPriorityNormal = 0;
inline constexpr int32_t kThreadPriorityAboveNormal = 1;
inline constexpr int32_t kThreadPriorityHighest = 2;
inline constexpr int32_t kThreadPriorityTimeCritical = 15;
// What threadPriority answers for an invalid handle.
inline constexpr int32_t kThreadPriorityErrorReturn = 0x7FFFFFFF;
// What suspendThread and resumeThread answer on failure.
inline constexpr uint32_t kSuspendFailed = 0xFFFFFFFF;

// Null (kErrorNotEnoughMemory) when the system refuses another thread.
KRS_PLATFORM_API ThreadHandle createThread(ThreadProc procedure, void* argument, uint32_t flags);
KRS_PLATFORM_API bool closeThread(ThreadHandle thread);
// kWaitObject0 once the thread has ended, kWaitTimeout, or kWaitFailed.
KRS_PLATFORM_API uint32_t waitForThread(ThreadHandle thread, uint32_t milliseconds);
// The exit code once the thread has ended; false while it runs.
KRS_PLATFORM_API bool threadExitCode(ThreadHandle thread, uint32_t* code);
// The thread that the handle names is the calling one.
KRS_PLATFORM_API bool isCurrentThread(ThreadHandle thread);

// On Linux suspension is cooperative: a thread created suspended waits
// before its procedure until its count reaches 0; a running thread whose
// count is above 0 stops only where it calls honourSuspension. On Windows
// the system suspends a thread wherever it is. Both return the previous
// count.
KRS_PLATFORM_API uint32_t suspendThread(ThreadHandle thread);
KRS_PLATFORM_API uint32_t resumeThread(ThreadHandle thread);
// Called by a running thread at a point where it may be held: returns once
// the thread's suspend count is 0. A thread this layer did not create is
// never held.
KRS_PLATFORM_API void honourSuspension();

// Priorities are the Windows values above, the system's own on Windows and
// realised as niceness on Linux, where an ordinary process may lower but not
// raise them again: the answer says honestly
// whether the system took the change. threadPriority reports the value last
// taken (kThreadPriorityNormal at first).
KRS_PLATFORM_API bool setThreadPriority(ThreadHandle thread, int32_t priority);
KRS_PLATFORM_API int32_t threadPriority(ThreadHandle thread);
// The same for the calling thread, whoever created it.
KRS_PLATFORM_API bool setCurrentThreadPriority(int32_t priority);
KRS_PLATFORM_API int32_t currentThreadPriority();

// Gives the rest of the calling thread's time slice to others (Sleep 0), or
// sleeps for the milliseconds given.
KRS_PLATFORM_API void sleepMilliseconds(uint32_t milliseconds);

}  // namespace krs::platform
