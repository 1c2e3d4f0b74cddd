#include <krs/platform/thread.h>

#include <windows.h>
#include <process.h>

#include <new>

namespace krs::platform {

namespace {

HANDLE native(ThreadHandle thread) { return reinterpret_cast<HANDLE>(thread); }

struct Start {
    ThreadProc procedure;
    void* argument;
};

// The runtime's thread start, so that the C runtime's per-thread state is
// set up for the procedure; the layer's procedures are cdecl, the runtime
// calls stdcall.
unsigned __stdcall threadStart(void* raw)
{
    const Start start = *static_cast<Start*>(raw);
    delete static_cast<Start*>(raw);
    return start.procedure(start.argument);
}

}  // namespace

ThreadHandle createThread(ThreadProc procedure, void* argument, uint32_t flags)
{
    auto* start = new (std::nothrow) Start{procedure, argument};
    if (!start) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const uintptr_t handle = _beginthreadex(nullptr, 0, &threadStart, start,
                                            flags & kCreateSuspended ? CREATE_SUSPENDED : 0, nullptr);
    if (handle == 0) {
        delete start;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<ThreadHandle>(handle);
}

bool closeThread(ThreadHandle thread) { return thread && CloseHandle(native(thread)); }

uint32_t waitForThread(ThreadHandle thread, uint32_t milliseconds)
{
    return WaitForSingleObject(native(thread), milliseconds);
}

bool threadExitCode(ThreadHandle thread, uint32_t* code)
{
    // STILL_ACTIVE is also a possible exit code, so ask whether it ended.
    if (WaitForSingleObject(native(thread), 0) != WAIT_OBJECT_0)
        return false;
    DWORD value = 0;
    if (!GetExitCodeThread(native(thread), &value))
        return false;
    *code = value;
    return true;
}

bool isCurrentThread(ThreadHandle thread) { return GetThreadId(native(thread)) == GetCurrentThreadId(); }

uint32_t suspendThread(ThreadHandle thread) { return SuspendThread(native(thread)); }
uint32_t resumeThread(ThreadHandle thread) { return ResumeThread(native(thread)); }

// The system suspends threads wherever they are, so there is nothing to wait
// for here.
void honourSuspension() {}

bool setThreadPriority(ThreadHandle thread, int32_t priority)
{
    return SetThreadPriority(native(thread), priority);
}

int32_t threadPriority(ThreadHandle thread) { return GetThreadPriority(native(thread)); }

bool setCurrentThreadPriority(int32_t priority)
{
    return SetThreadPriority(GetCurrentThread(), priority);
}

int32_t currentThreadPriority() { return GetThreadPriority(GetCurrentThread()); }

void sleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace krs::platform
