/*
 * Runs threads behind handles, with Windows-style waiting, exit codes, suspension and priorities.
 * One table maps handle values to shared records; createThread adds an entry and closeThread
 * removes it, while the running thread keeps its own reference, so a record can outlive its
 * handle. A record's condition variable carries three events: thread id known, suspension lifted,
 * procedure ended. The table's mutex and a record's mutex are never held together. Suspension is
 * cooperative: a thread stops only before its procedure starts or where it calls honourSuspension.
 */
#include <krs/platform/thread.h>

#include <krs/platform/error.h>
#include <krs/platform/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace krs::platform {

namespace {

struct Thread {
    ThreadProc procedure;
    void* argument;
    std::thread thread;
    // Guarded by the thread's own mutex.
    std::mutex mutex;
    // Waiters with different conditions share this variable, so wake-ups use notify_all and each
    // waiter rechecks its own condition.
    std::condition_variable cv;
    // Suspensions not yet undone; the thread may go on only at 0.
    uint32_t suspendCount = 0;
    pid_t tid = 0;  // known once the thread has started
    bool ended = false;
    uint32_t exitCode = 0;
    int32_t priority = kThreadPriorityNormal;
};
using ThreadPtr = std::shared_ptr<Thread>;

// Values go up in steps of four, 0x30000, 0x30004 and so on, and stay below 2^31.
constexpr uintptr_t kFirstHandle = 0x30000;
constexpr uintptr_t kLastHandle = 0x7FFFFFF0;

struct State {
    std::mutex mutex;
    std::unordered_map<uintptr_t, ThreadPtr> threads;
    uintptr_t nextHandle = kFirstHandle;
};

State& state()
{
    // Never freed, so that threads still running while the process exits find the table and its
    // mutex intact.
    static State* const s = new State;
    return *s;
}

// The layer's record of the calling thread, when the layer created it, and
// the priority last given to the calling thread through this layer.
thread_local Thread* t_self = nullptr;
thread_local int32_t t_priority = kThreadPriorityNormal;

// The returned reference keeps the record alive after the table's lock is released, even if
// another thread closes the handle meanwhile.
ThreadPtr findThread(ThreadHandle handle)
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    const auto it = s.threads.find(reinterpret_cast<uintptr_t>(handle));
    if (it == s.threads.end()) {
        setLastError(kErrorInvalidHandle);
        return nullptr;
    }
    return it->second;
}

// Niceness for a Windows priority; values between the named ones take the
// nearer named one's.
int niceFor(int32_t priority)
{
    // The two ends are tested as ranges, so values beyond the named extremes still get the
    // strongest or weakest niceness.
    if (priority >= kThreadPriorityTimeCritical)
        return -20;
    if (priority <= kThreadPriorityIdle)
        return 19;
    switch (priority) {
    case kThreadPriorityHighest: return -10;
    case kThreadPriorityAboveNormal: return -5;
    case kThreadPriorityNormal: return 0;
    case kThreadPriorityBelowNormal: return 5;
    case kThreadPriorityLowest: return 10;
    default: return priority > 0 ? -10 : 10;
    }
}

bool applyPriority(pid_t tid, int32_t priority)
{
    // On Linux a thread id given here changes that one thread, not the whole process. Lowering
    // niceness usually needs a privilege, which is why refusal has an error of its own.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceFor(priority)) != 0) {
        setLastError(errno == EACCES || errno == EPERM ? kErrorAccessDenied : kErrorInvalidParameter);
        return false;
    }
    return true;
}

void run(const ThreadPtr& self)
{
    t_self = self.get();
    {
        std::unique_lock lock(self->mutex);
        // The id is published before the suspension wait. In the other order, createThread would
        // hang on a thread created suspended, since it waits for the id before returning the
        // handle needed to resume it.
        self->tid = gettid();
        self->cv.notify_all();
        self->cv.wait(lock, [&] { return self->suspendCount == 0; });
    }
    // Called without the record's mutex, so that other threads can suspend, query or wait with a
    // timeout while the procedure runs.
    const uint32_t code = self->procedure(self->argument);
    const std::lock_guard lock(self->mutex);
    self->exitCode = code;
    self->ended = true;
    self->cv.notify_all();
}

}  // namespace

ThreadHandle createThread(ThreadProc procedure, void* argument, uint32_t flags)
{
    auto self = std::make_shared<Thread>();
    self->procedure = procedure;
    self->argument = argument;
    // Set before the thread exists, so that a suspended start cannot slip past the wait in run.
    self->suspendCount = (flags & kCreateSuspended) ? 1 : 0;
    try {
        self->thread = std::thread(run, self);
    } catch (const std::system_error&) {
        setLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    {
        // The thread's id is what priorities are set on, so the handle is
        // handed out only once it is known.
        std::unique_lock lock(self->mutex);
        self->cv.wait(lock, [&] { return self->tid != 0; });
    }
    State& s = state();
    const std::lock_guard lock(s.mutex);
    for (;;) {
        const uintptr_t value = s.nextHandle;
        // After the last value the count starts again at the first; handles still open from the
        // earlier round are then skipped by the lookup below.
        s.nextHandle = value >= kLastHandle ? kFirstHandle : value + 4;
        if (s.threads.contains(value))
            continue;
        s.threads.emplace(value, std::move(self));
        return reinterpret_cast<ThreadHandle>(value);
    }
}

bool closeThread(ThreadHandle handle)
{
    State& s = state();
    ThreadPtr thread;
    {
        const std::lock_guard lock(s.mutex);
        const auto it = s.threads.find(reinterpret_cast<uintptr_t>(handle));
        if (it == s.threads.end()) {
            setLastError(kErrorInvalidHandle);
            return false;
        }
        // The entry leaves the table under the lock, so of two callers closing the same handle
        // only one gets the record and the other gets an invalid handle error.
        thread = std::move(it->second);
        s.threads.erase(it);
    }
    bool ended;
    {
        const std::lock_guard lock(thread->mutex);
        ended = thread->ended;
    }
    // A thread that has ended is joined, so that nothing of it outlives its
    // handle; one that still runs goes on by itself, as on Windows.
    if (ended && thread->thread.get_id() != std::this_thread::get_id())
        thread->thread.join();
    else
        thread->thread.detach();
    return true;
}

// The local reference keeps the record valid if the handle is closed during the wait. A timeout of
// 0 just tests whether the thread has ended.
uint32_t waitForThread(ThreadHandle handle, uint32_t milliseconds)
{
    const ThreadPtr thread = findThread(handle);
    if (!thread)
        return kWaitFailed;
    std::unique_lock lock(thread->mutex);
    const auto ended = [&] { return thread->ended; };
    if (milliseconds == kInfinite)
        thread->cv.wait(lock, ended);
    else if (!thread->cv.wait_for(lock, std::chrono::milliseconds(milliseconds), ended))
        return kWaitTimeout;
    return kWaitObject0;
}

bool threadExitCode(ThreadHandle handle, uint32_t* code)
{
    const ThreadPtr thread = findThread(handle);
    if (!thread)
        return false;
    const std::lock_guard lock(thread->mutex);
    // While the thread runs there is no exit code, and the caller's variable is left untouched.
    if (!thread->ended)
        return false;
    *code = thread->exitCode;
    return true;
}

bool isCurrentThread(ThreadHandle handle)
{
    const ThreadPtr thread = findThread(handle);
    return thread && thread.get() == t_self;
}

// Raises the count and returns at once, without waiting for the thread to stop. Two calls from 0
// return 0 and 1; resumeThread then returns 2 and 1, and the second of these lets the thread go.
uint32_t suspendThread(ThreadHandle handle)
{
    const ThreadPtr thread = findThread(handle);
    if (!thread)
        return kSuspendFailed;
    const std::lock_guard lock(thread->mutex);
    return thread->suspendCount++;
}

uint32_t resumeThread(ThreadHandle handle)
{
    const ThreadPtr thread = findThread(handle);
    if (!thread)
        return kSuspendFailed;
    const std::lock_guard lock(thread->mutex);
    const uint32_t previous = thread->suspendCount;
    if (previous > 0 && --thread->suspendCount == 0)
        thread->cv.notify_all();
    return previous;
}

void honourSuspension()
{
    // Threads not created by this layer have no record and cannot be suspended, so they pass
    // straight through.
    Thread* self = t_self;
    if (!self)
        return;
    std::unique_lock lock(self->mutex);
    self->cv.wait(lock, [&] { return self->suspendCount == 0; });
}

bool setThreadPriority(ThreadHandle handle, int32_t priority)
{
    const ThreadPtr thread = findThread(handle);
    if (!thread)
        return false;
    const std::lock_guard lock(thread->mutex);
    // The system may reuse the id of a finished thread. Because run needs this mutex to mark the
    // end, a thread seen as not ended here stays alive until the priority is set.
    if (thread->ended) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    if (!applyPriority(thread->tid, priority))
        return false;
    thread->priority = priority;
    return true;
}

int32_t threadPriority(ThreadHandle handle)
{
    const ThreadPtr thread = findThread(handle);
    if (!thread)
        return kThreadPriorityErrorReturn;
    const std::lock_guard lock(thread->mutex);
    return thread->priority;
}

bool setCurrentThreadPriority(int32_t priority)
{
    if (!applyPriority(gettid(), priority))
        return false;
    t_priority = priority;
    // A thread with a record keeps the value there too, so that threadPriority sees it through the
    // handle.
    if (Thread* self = t_self) {
        const std::lock_guard lock(self->mutex);
        self->priority = priority;
    }
    return true;
}

int32_t currentThreadPriority()
{
    // The record comes first because another thread may have changed the priority through the
    // handle, which does not touch t_priority.
    if (Thread* self = t_self) {
        const std::lock_guard lock(self->mutex);
        return self->priority;
    }
    return t_priority;
}

void sleepMilliseconds(uint32_t milliseconds)
{
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace krs::platform
