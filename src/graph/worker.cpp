#include "graph/worker.h"

#include <krs/guard.h>
#include <krs/platform/error.h>
#include <krs/platform/types.h>
#include <krs/platform/window.h>

#include <array>
#include <chrono>
#include <type_traits>

namespace krs {

namespace {

// Scoped entry of a platform critical section.
class Hold {
public:
    // Blocks until the section is free. Leaving is tied to the scope, so it also happens when a
    // method throws under the lock, as QueueCommand does for a worker that was not started.
    explicit Hold(platform::CriticalSection& section) : m_section(section) { m_section.enter(); }
    ~Hold() { m_section.leave(); }
    // A copy would leave the section a second time.
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    platform::CriticalSection& m_section;
};

// Each thread that waits in SendCommand waits on its own event, so several
// threads may wait on one worker at once and each gets its own answer. The
// event is made on the first send and lives as long as the thread.
class ReplyEvent {
public:
    ~ReplyEvent()
    {
        if (m_event)
            platform::closeEvent(m_event);
    }
    platform::EventHandle get()
    {
        // A failed creation leaves null here, so the next send tries again; QueueCommand turns the
        // null into kFail.
        if (!m_event)
            m_event = platform::createEvent(false, false);
        return m_event;
    }

private:
    platform::EventHandle m_event = nullptr;
};
thread_local ReplyEvent t_reply;

// The worker whose thread is the calling one, if any.
thread_local const void* t_worker = nullptr;

// How long a notification keeps trying a window whose queue is full.
constexpr auto kWindowRetryLimit = std::chrono::milliseconds(100);

}  // namespace

template <class Interface>
WorkerImpl<Interface>::WorkerImpl(Id8 classId, bool waitsOnEvents)
    : m_classId(classId), m_waitsOnEvents(waitsOnEvents)
{
    m_commandEvent = platform::createEvent(false, false);
    // Throwing here leaves nothing to undo: the destructor does not run for an unfinished object,
    // and there is no event to close.
    if (!m_commandEvent)
        throwCode(kFail);
}

template <class Interface>
WorkerImpl<Interface>::~WorkerImpl()
{
    Stop();
    // Closed after Stop, because run waits on this event until its thread ends.
    platform::closeEvent(m_commandEvent);
}

template <class Interface>
uint32_t WorkerImpl<Interface>::AddRef() noexcept
{
    return m_refs.add();
}

template <class Interface>
uint32_t WorkerImpl<Interface>::Release() noexcept { return m_refs.releaseOf(this); }

template <class Interface>
int32_t WorkerImpl<Interface>::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    bool answered = id == kIidBase || id == kClassWorker;
    if constexpr (std::is_same_v<Interface, CTarnWorker2>)
        answered = answered || id == kClassWorker2;
    if (!answered)
        return kNoInterface;
    *out = static_cast<Interface*>(this);
    AddRef();
    return kOk;
}

template <class Interface>
uint64_t WorkerImpl<Interface>::GetClassId() noexcept
{
    return m_classId.value();
}

template <class Interface>
platform::ThreadHandle WorkerImpl<Interface>::thread()
{
    const Hold hold(m_queueLock);
    return m_thread;
}

template <class Interface>
int32_t WorkerImpl<Interface>::Start(int32_t priority, uint32_t flags) noexcept
{
    return guarded([&]() -> int32_t {
        if (!m_dispatcher.load())
            return kFail;
        platform::ThreadHandle ended = nullptr;
        {
            const Hold hold(m_queueLock);
            if (m_state == ThreadState::kRunning)
                return kFail;
            m_queue.push_back(Command{kWorkerStart, 0, 0, nullptr, nullptr});
            // A thread that ended by a stop command of its own is done with;
            // its handle goes before a new one is made.
            ended = m_thread;
            m_thread = nullptr;
            m_state = ThreadState::kRunning;
        }
        if (ended) {
            platform::waitForThread(ended, platform::kInfinite);
            platform::closeThread(ended);
        }
        platform::setEvent(m_commandEvent);
        platform::ThreadHandle created =
            platform::createThread(threadMain, this, flags & platform::kCreateSuspended);
        {
            const Hold hold(m_queueLock);
            if (!created) {
                // Take back the start command, so a later Start does not find two.
                for (auto it = m_queue.end(); it != m_queue.begin();) {
                    --it;
                    if (it->message == kWorkerStart && !it->reply) {
                        m_queue.erase(it);
                        break;
                    }
                }
                m_state = ThreadState::kNone;
                return kFail;
            }
            m_thread = created;
        }
        SetPriority(priority);
        return kOk;
    });
}

template <class Interface>
void WorkerImpl<Interface>::Stop() noexcept
{
    guarded([&] {
        platform::ThreadHandle running;
        {
            const Hold hold(m_queueLock);
            running = m_thread;
            if (!running)
                return;
            if (m_state == ThreadState::kRunning)
                m_queue.push_back(Command{kWorkerStop, 0, 0, nullptr, nullptr});
        }
        platform::setEvent(m_commandEvent);
        // The thread cannot wait for its own end: asked from inside Dispatch,
        // the stop is only queued.
        if (t_worker == this)
            return;
        platform::waitForThread(running, platform::kInfinite);
        platform::closeThread(running);
        const Hold hold(m_queueLock);
        m_thread = nullptr;
        m_state = ThreadState::kNone;
    });
}

template <class Interface>
uint32_t WorkerImpl<Interface>::Suspend() noexcept
{
    platform::ThreadHandle running = thread();
    return running ? platform::suspendThread(running) : platform::kSuspendFailed;
}

template <class Interface>
uint32_t WorkerImpl<Interface>::Resume() noexcept
{
    platform::ThreadHandle running = thread();
    return running ? platform::resumeThread(running) : platform::kSuspendFailed;
}

template <class Interface>
int32_t WorkerImpl<Interface>::SetPriority(int32_t priority) noexcept
{
    platform::ThreadHandle running = thread();
    return running && platform::setThreadPriority(running, priority) ? 1 : 0;
}

template <class Interface>
int32_t WorkerImpl<Interface>::IsRunning() noexcept
{
    return thread() ? 1 : 0;
}

template <class Interface>
void WorkerImpl<Interface>::SetTimeout(uint32_t milliseconds) noexcept
{
    m_timeout.store(milliseconds);
    // A thread already waiting picks the new time-out up at once.
    platform::setEvent(m_commandEvent);
}

template <class Interface>
uint32_t WorkerImpl<Interface>::GetTimeout() noexcept
{
    return m_timeout.load();
}

template <class Interface>
void WorkerImpl<Interface>::SetDispatcher(CTarnCommandDispatcher* dispatcher) noexcept
{
    m_dispatcher.store(dispatcher);
}

template <class Interface>
int32_t WorkerImpl<Interface>::addTarget(const NotificationTarget& target)
{
    const Hold hold(m_registrationLock);
    // This enters the lock already held, so the section has to admit its owner again. Doing both
    // steps under one lock keeps notify from finding the handle missing or listed twice. A renewed
    // target moves to the end of the list.
    removeTargets(target.kind, target.values[0]);
    m_targets.push_back(target);
    return kOk;
}

template <class Interface>
int32_t WorkerImpl<Interface>::removeTargets(uint32_t kind, uintptr_t first)
{
    // notify holds this lock throughout, so once a removal from another thread returns, the target
    // is no longer touched. Removing a handle that was not registered also gives kOk.
    const Hold hold(m_registrationLock);
    std::erase_if(m_targets, [&](const NotificationTarget& target) {
        return target.kind == kind && target.values[0] == first;
    });
    return kOk;
}

template <class Interface>
int32_t WorkerImpl<Interface>::AddWindowTarget(platform::WindowHandle window, uint32_t message,
                                               uintptr_t value) noexcept
{
    return guarded([&]() -> int32_t {
        return addTarget({kNotifyWindow, {reinterpret_cast<uintptr_t>(window), message, value}});
    });
}

template <class Interface>
int32_t WorkerImpl<Interface>::AddEventTarget(platform::EventHandle event, int32_t* result) noexcept
{
    return guarded([&]() -> int32_t {
        return addTarget({kNotifyEvent,
                          {reinterpret_cast<uintptr_t>(event), reinterpret_cast<uintptr_t>(result), 0}});
    });
}

template <class Interface>
int32_t WorkerImpl<Interface>::AddWorkerTarget(CTarnWorker* worker) noexcept
{
    return guarded([&]() -> int32_t {
        return addTarget({kNotifyWorker, {reinterpret_cast<uintptr_t>(worker), 0, 0}});
    });
}

template <class Interface>
int32_t WorkerImpl<Interface>::RemoveWindowTarget(platform::WindowHandle window) noexcept
{
    return removeTargets(kNotifyWindow, reinterpret_cast<uintptr_t>(window));
}

template <class Interface>
int32_t WorkerImpl<Interface>::RemoveEventTarget(platform::EventHandle event) noexcept
{
    return removeTargets(kNotifyEvent, reinterpret_cast<uintptr_t>(event));
}

template <class Interface>
int32_t WorkerImpl<Interface>::RemoveWorkerTarget(CTarnWorker* worker) noexcept
{
    return removeTargets(kNotifyWorker, reinterpret_cast<uintptr_t>(worker));
}

template <class Interface>
int32_t WorkerImpl<Interface>::PostCommand(uint32_t message, uint32_t first, uint32_t second)
{
    // No reply event travels with the command, so take may merge it with others of its number.
    return QueueCommand(message, first, second, 0);
}

template <class Interface>
int32_t WorkerImpl<Interface>::SendCommand(uint32_t message, uint32_t first, uint32_t second)
{
    // Returns once run has executed the command, or with kFail when the thread ends before
    // reaching it.
    return QueueCommand(message, first, second, platform::kInfinite);
}

template <class Interface>
int32_t WorkerImpl<Interface>::QueueCommand(uint32_t message, uint32_t first, uint32_t second,
                                            uint32_t wait)
{
    // Only the low 16 bits of the number are kept: 0x10005 is queued as 5.
    Command command{static_cast<uint16_t>(message), first, second, nullptr, nullptr};
    int32_t answer = static_cast<int32_t>(first);
    if (wait != 0) {
        // Sent from the worker's own thread the command would wait for itself.
        if (t_worker == this)
            return kFail;
        // The thread writes straight into this stack variable, which works because the call does
        // not return before the reply event is set.
        command.result = &answer;
        command.reply = t_reply.get();
        if (!command.reply)
            return kFail;
    }
    {
        const Hold hold(m_queueLock);
        // Checked under the same lock as the push, so the thread cannot end between the two and
        // leave a waiter in the queue.
        if (m_state == ThreadState::kNone)
            throwCode(kFail);
        // A thread that ended keeps posted commands for a later Start, but
        // nobody would ever answer a waiter.
        if (command.reply && m_state == ThreadState::kEnded)
            return kFail;
        // Clears an old signal before the command becomes visible. After the push the thread could
        // answer at any moment, and a reset would wipe out that answer.
        if (command.reply)
            platform::resetEvent(command.reply);
        m_queue.push_back(command);
    }
    platform::setEvent(m_commandEvent);
    if (!command.reply)
        return kOk;
    platform::waitForEvent(command.reply, platform::kInfinite);
    return answer;
}

template <class Interface>
void WorkerImpl<Interface>::SetEventMessage(platform::EventHandle event, uint32_t message) noexcept
{
    guarded([&] {
        {
            const Hold hold(m_registrationLock);
            bool found = false;
            for (EventMessage& pair : m_eventMessages) {
                if (pair.event == event) {
                    pair.message = message;
                    found = true;
                }
            }
            if (!found)
                m_eventMessages.push_back(EventMessage{event, message});
        }
        // The thread builds its wait list afresh each time it waits; waking it
        // makes it wait on the new list now.
        if (m_waitsOnEvents)
            platform::setEvent(m_commandEvent);
    });
}

template <class Interface>
void WorkerImpl<Interface>::RemoveEventMessage(platform::EventHandle event) noexcept
{
    {
        const Hold hold(m_registrationLock);
        std::erase_if(m_eventMessages, [&](const EventMessage& pair) { return pair.event == event; });
    }
    if (m_waitsOnEvents)
        platform::setEvent(m_commandEvent);
}

template <class Interface>
uint32_t WorkerImpl<Interface>::threadMain(void* self)
{
    static_cast<WorkerImpl*>(self)->run();
    return 0;
}

template <class Interface>
bool WorkerImpl<Interface>::take(Command* command)
{
    const Hold hold(m_queueLock);
    if (m_queue.empty())
        return false;
    *command = m_queue.front();
    m_queue.pop_front();
    // A burst of posted commands of one number costs one execution, the
    // latest one's parameters winning. Only the run directly behind it is
    // absorbed: reaching across another command would reorder what the host
    // asked for (Play, Pause, Play would end paused). A waited-for command is
    // never dropped, nor does it swallow posted ones: its waiter must get the
    // answer to exactly what it sent; it also ends the run.
    if (command->reply)
        return true;
    while (!m_queue.empty() && m_queue.front().message == command->message && !m_queue.front().reply) {
        *command = m_queue.front();
        m_queue.pop_front();
    }
    return true;
}

template <class Interface>
int32_t WorkerImpl<Interface>::dispatch(uint32_t message, uint32_t first, uint32_t second)
{
    CTarnCommandDispatcher* dispatcher = m_dispatcher.load();
    return dispatcher ? dispatcher->Dispatch(message, first, second) : kOk;
}

template <class Interface>
void WorkerImpl<Interface>::postToWindow(const NotificationTarget& target, int32_t result)
{
    const auto window = reinterpret_cast<platform::WindowHandle>(target.values[0]);
    const auto message = static_cast<uint32_t>(target.values[1]);
    // Goes through uint32_t to avoid sign extension: -1 arrives as 0xFFFFFFFF even where the
    // parameter has 64 bits.
    const auto wParam = static_cast<platform::WParam>(static_cast<uint32_t>(result));
    const auto lParam = static_cast<platform::LParam>(target.values[2]);
    // notify calls this with the registration lock held, so the limit also bounds how long one
    // full window queue holds up registrations.
    const auto giveUp = std::chrono::steady_clock::now() + kWindowRetryLimit;
    while (!platform::postMessage(window, message, wParam, lParam)) {
        // Only a full queue may empty again; a window that is gone never
        // comes back, and a host that keeps its queue full loses the message.
        if (platform::lastError() != platform::kErrorNotEnoughQuota ||
            std::chrono::steady_clock::now() >= giveUp)
            return;
        platform::sleepMilliseconds(1);
    }
}

template <class Interface>
void WorkerImpl<Interface>::notify(int32_t result)
{
    const Hold hold(m_registrationLock);
    for (const NotificationTarget& target : m_targets) {
        switch (target.kind) {
        case kNotifyWindow: postToWindow(target, result); break;
        case kNotifyEvent:
            if (auto* word = reinterpret_cast<int32_t*>(target.values[1]))
                *word = result;
            platform::setEvent(reinterpret_cast<platform::EventHandle>(target.values[0]));
            break;
        case kNotifyWorker:
            try {
                reinterpret_cast<CTarnWorker*>(target.values[0])
                    ->PostCommand(kWorkerResult, static_cast<uint32_t>(result), 0);
            } catch (...) {
                // That worker has no thread: nobody to tell.
            }
            break;
        default: break;
        }
    }
}

template <class Interface>
void WorkerImpl<Interface>::answerAbandonedWaiters()
{
    const Hold hold(m_queueLock);
    // QueueCommand checks the state under this same lock, so no new waiter can enter once those
    // below are answered.
    m_state = ThreadState::kEnded;
    std::erase_if(m_queue, [](const Command& command) {
        if (!command.reply)
            return false;
        *command.result = kFail;
        platform::setEvent(command.reply);
        return true;
    });
}

template <class Interface>
void WorkerImpl<Interface>::run()
{
    // Lets QueueCommand and Stop recognise calls made from inside Dispatch, which must not wait
    // for this thread.
    t_worker = this;
    std::array<platform::EventHandle, platform::kMaximumWaitObjects> handles{};
    std::array<uint32_t, platform::kMaximumWaitObjects> messages{};
    bool eventsFailed = false;
    for (;;) {
        platform::honourSuspension();
        uint32_t count = 1;
        // Slot 0 belongs to the command event, so registered events start at 1 and at most
        // kMaximumWaitObjects - 1 of them fit.
        handles[0] = m_commandEvent;
        if (m_waitsOnEvents && !eventsFailed) {
            // The list is copied and the lock released before the wait, so the host can change
            // registrations while the thread sleeps.
            const Hold hold(m_registrationLock);
            for (const EventMessage& pair : m_eventMessages) {
                if (count == handles.size())
                    break;  // as many as one wait takes
                handles[count] = pair.event;
                messages[count] = pair.message;
                ++count;
            }
        }
        // The events are left out for one round only; the round after tries them again.
        eventsFailed = false;
        const uint32_t woke = platform::waitForAnyEvent(handles.data(), count, m_timeout.load());
        if (woke == platform::kWaitTimeout) {
            // The dispatcher gets a tick when nothing woke the thread for the whole time-out; any
            // wake-up starts the time-out afresh.
            if (const int32_t result = dispatch(kWorkerTick, 0, 0))
                notify(result);
            continue;
        }
        // The index that woke the thread also finds the message: 2 stands for the second event
        // copied. Slot 0 has no message.
        if (woke >= 1 && woke < count) {
            if (const int32_t result = dispatch(messages[woke], 0, 0))
                notify(result);
            continue;
        }
        // A registered event the host has closed makes every wait on the
        // list fail; the next round waits for commands alone, so the thread
        // never spins.
        if (woke == platform::kWaitFailed)
            eventsFailed = true;

        Command command;
        // Signals are not counted, so several commands may stand behind one wake-up. Registered
        // events have to wait until the queue is empty.
        while (take(&command)) {
            uint32_t message = command.message;
            int32_t result;
            // A result from another worker is dispatched only as a completion or a failure; other
            // values go straight to the targets. The dispatcher's return value is ignored here, so
            // the original result travels on along a chain of workers.
            if (message == kWorkerResult) {
                result = static_cast<int32_t>(command.first);
                if (result == kPlaybackFinished) {
                    dispatch(kWorkerCompletion, command.first, command.second);
                    message = kWorkerCompletion;
                } else if (result < 0) {
                    dispatch(kWorkerFailure, command.first, command.second);
                    message = kWorkerFailure;
                }
            } else {
                result = dispatch(message, command.first, command.second);
            }
            if (command.reply) {
                *command.result = result;
                // The last use of the waiter's memory: once the event is set, its call may return
                // and the result word is gone.
                platform::setEvent(command.reply);
            } else if (result != 0) {
                notify(result);
            }
            if (message == kWorkerStop) {
                // The queue still accepts commands during this dispatch, so the waiters are
                // answered after it, including those that came in meanwhile.
                dispatch(kWorkerEnd, command.first, command.second);
                answerAbandonedWaiters();
                t_worker = nullptr;
                return;
            }
            platform::honourSuspension();
        }
    }
}

// The member bodies are visible only in this source, so each interface needs its instantiation
// here to link.
template class WorkerImpl<CTarnWorker>;
template class WorkerImpl<CTarnWorker2>;

int32_t createWorker(uint32_t first, uint32_t second, void** out)
{
    if (Id8::fromWords(first, second) != kClassWorker)
        return kFail;
    return guarded([&] { *out = static_cast<CTarnWorker*>(new CTarnWorkerImpl); });
}

int32_t createWorker2(uint32_t first, uint32_t second, void** out)
{
    if (Id8::fromWords(first, second) != kClassWorker2)
        return kFail;
    return guarded([&] { *out = static_cast<CTarnWorker2*>(new CTarnWorker2Impl); });
}

}  // namespace krs
