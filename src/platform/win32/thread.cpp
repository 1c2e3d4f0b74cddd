#include <krs/platform/thread.h>

#include <windows.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_set>

namespace krs::platform {

// The threads are the runtime's threads (its pthread_create runs on
// _beginthreadex), not bare ones: a bare thread that touched thread-local
// storage of ours, ending while a runtime thread ran the destructors of its
// own, deadlocked in the runtime's thread-exit code. A thread that the
// runtime made itself it tears down in order.

namespace {

// Shared by the handle and the thread itself: whichever lets go last frees
// it, so the handle stays good after the thread has ended and the thread
// may end after the handle was closed.
struct ThreadRecord {
    ThreadProc procedure;
    void* argument;
    HANDLE handle = nullptr;  // our own duplicate, signalled when the thread ends
    std::atomic<uint32_t> exitCode{0};
    std::atomic<int> holders{2};
    bool startSuspended = false;
};

void letGo(ThreadRecord* record)
{
    if (record->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (record->handle)
            CloseHandle(record->handle);
        delete record;
    }
}

// Handles are looked up, never followed.
std::mutex g_threadsLock;
std::unordered_set<ThreadRecord*> g_threads;

ThreadRecord* recordOf(ThreadHandle thread)
{
    const std::lock_guard guard(g_threadsLock);
    const auto found = g_threads.find(reinterpret_cast<ThreadRecord*>(thread));
    if (found == g_threads.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return *found;
}

HANDLE nativeOf(ThreadHandle thread)
{
    ThreadRecord* const record = recordOf(thread);
    return record ? record->handle : nullptr;
}

void* threadStart(void* raw)
{
    auto* record = static_cast<ThreadRecord*>(raw);
    // Created suspended: the thread holds itself before the procedure, and
    // the creator waits until it does (see createThread).
    if (record->startSuspended)
        SuspendThread(GetCurrentThread());
    record->exitCode.store(record->procedure(record->argument), std::memory_order_release);
    letGo(record);
    return nullptr;
}

// Waits until the new thread has suspended itself: a probe that finds the
// count already above 0 did so. A probe that finds it running stops it for
// a moment only.
void awaitSelfSuspension(HANDLE thread)
{
    for (;;) {
        const DWORD previous = SuspendThread(thread);
        if (previous == static_cast<DWORD>(-1))
            return;
        ResumeThread(thread);
        if (previous > 0)
            return;
        Sleep(0);
    }
}

}  // namespace

ThreadHandle createThread(ThreadProc procedure, void* argument, uint32_t flags)
{
    auto* record = new (std::nothrow) ThreadRecord{procedure, argument};
    if (!record) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    record->startSuspended = (flags & kCreateSuspended) != 0;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &threadStart, record) != 0) {
        delete record;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Our own handle, valid until closeThread whatever the runtime does with
    // its own once the thread is detached.
    HANDLE own = nullptr;
    DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(pthread_gethandle(thread)),
                    GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS);
    record->handle = own;
    pthread_detach(thread);
    if (record->startSuspended && own)
        awaitSelfSuspension(own);
    const std::lock_guard guard(g_threadsLock);
    g_threads.insert(record);
    return reinterpret_cast<ThreadHandle>(record);
}

bool closeThread(ThreadHandle thread)
{
    auto* record = reinterpret_cast<ThreadRecord*>(thread);
    {
        const std::lock_guard guard(g_threadsLock);
        if (g_threads.erase(record) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
    }
    letGo(record);
    return true;
}

uint32_t waitForThread(ThreadHandle thread, uint32_t milliseconds)
{
    HANDLE handle = nativeOf(thread);
    return handle ? WaitForSingleObject(handle, milliseconds) : kWaitFailed;
}

bool threadExitCode(ThreadHandle thread, uint32_t* code)
{
    ThreadRecord* const record = recordOf(thread);
    if (!record)
        return false;
    if (WaitForSingleObject(record->handle, 0) != WAIT_OBJECT_0)
        return false;
    *code = record->exitCode.load(std::memory_order_acquire);
    return true;
}

bool isCurrentThread(ThreadHandle thread)
{
    HANDLE handle = nativeOf(thread);
    return handle && GetThreadId(handle) == GetCurrentThreadId();
}

uint32_t suspendThread(ThreadHandle thread)
{
    HANDLE handle = nativeOf(thread);
    return handle ? SuspendThread(handle) : kSuspendFailed;
}

uint32_t resumeThread(ThreadHandle thread)
{
    HANDLE handle = nativeOf(thread);
    return handle ? ResumeThread(handle) : kSuspendFailed;
}

// The system suspends threads wherever they are, so there is nothing to wait
// for here.
void honourSuspension() {}

bool setThreadPriority(ThreadHandle thread, int32_t priority)
{
    HANDLE handle = nativeOf(thread);
    return handle && SetThreadPriority(handle, priority);
}

int32_t threadPriority(ThreadHandle thread)
{
    HANDLE handle = nativeOf(thread);
    return handle ? GetThreadPriority(handle) : kThreadPriorityErrorReturn;
}

bool setCurrentThreadPriority(int32_t priority)
{
    return SetThreadPriority(GetCurrentThread(), priority);
}

int32_t currentThreadPriority() { return GetThreadPriority(GetCurrentThread()); }

void sleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace krs::platform
