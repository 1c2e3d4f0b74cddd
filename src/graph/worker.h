#pragma once

#include "core/object.h"

#include <krs/platform/event.h>
#include <krs/platform/sync.h>
#include <krs/platform/thread.h>
#include <krs/worker.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

namespace krs {

// The engine of both worker classes; `Interface` is CTarnWorker or
// CTarnWorker2, and only the second waits on registered events.
//
// Locks: the queue lock guards the command queue and the thread's running
// state; the registration lock guards the notification targets and the event
// messages, so a host may change them while the thread runs. Neither is held
// while the dispatcher runs; the registration lock is held while notifying,
// which only posts (to windows, events and other workers' queues).
template <class Interface>
class WorkerImpl : public Implements<Interface> {
public:
    WorkerImpl(Id8 classId, bool waitsOnEvents);
    ~WorkerImpl() override;
    WorkerImpl(const WorkerImpl&) = delete;
    WorkerImpl& operator=(const WorkerImpl&) = delete;

    uint32_t AddRef() noexcept override;
    uint32_t Release() noexcept override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override;

    int32_t Start(int32_t priority, uint32_t flags) noexcept override;
    void Stop() noexcept override;
    uint32_t Suspend() noexcept override;
    uint32_t Resume() noexcept override;
    int32_t SetPriority(int32_t priority) noexcept override;
    int32_t IsRunning() noexcept override;
    void SetTimeout(uint32_t milliseconds) noexcept override;
    uint32_t GetTimeout() noexcept override;
    void SetDispatcher(CTarnCommandDispatcher* dispatcher) noexcept override;
    int32_t AddWindowTarget(platform::WindowHandle window, uint32_t message,
                            uintptr_t value) noexcept override;
    int32_t AddEventTarget(platform::EventHandle event, int32_t* result) noexcept override;
    int32_t AddWorkerTarget(CTarnWorker* worker) noexcept override;
    int32_t RemoveWindowTarget(platform::WindowHandle window) noexcept override;
    int32_t RemoveEventTarget(platform::EventHandle event) noexcept override;
    int32_t RemoveWorkerTarget(CTarnWorker* worker) noexcept override;
    int32_t PostCommand(uint32_t message, uint32_t first, uint32_t second) override;
    int32_t SendCommand(uint32_t message, uint32_t first, uint32_t second) override;
    void SetEventMessage(platform::EventHandle event, uint32_t message) noexcept override;
    void RemoveEventMessage(platform::EventHandle event) noexcept override;

    // Queues a command; with a wait of platform::kInfinite the caller waits
    // for the command's result (any other non-zero wait is not supported).
    int32_t QueueCommand(uint32_t message, uint32_t first, uint32_t second, uint32_t wait);

private:
    struct Command {
        uint16_t message = 0;
        uint32_t first = 0;
        uint32_t second = 0;
        int32_t* result = nullptr;            // the waiter's word
        platform::EventHandle reply = nullptr;  // the waiter's event
    };
    struct EventMessage {
        platform::EventHandle event;
        uint32_t message;
    };

    static uint32_t threadMain(void* self);
    void run();
    // Takes the next command, merged with the posted ones of its number
    // directly behind it; false when the queue is empty.
    bool take(Command* command);
    int32_t dispatch(uint32_t message, uint32_t first, uint32_t second);
    void notify(int32_t result);
    void postToWindow(const NotificationTarget& target, int32_t result);
    // A handle has one target of a kind: a new registration replaces the old.
    int32_t addTarget(const NotificationTarget& target);
    int32_t removeTargets(uint32_t kind, uintptr_t first);
    // Waiters whose commands the ending thread will never execute.
    void answerAbandonedWaiters();
    platform::ThreadHandle thread();

    RefCount m_refs;
    const Id8 m_classId;
    const bool m_waitsOnEvents;
    std::vector<NotificationTarget> m_targets;      // registration lock
    std::vector<EventMessage> m_eventMessages;      // registration lock
    platform::CriticalSection m_registrationLock;
    platform::ThreadHandle m_thread = nullptr;      // queue lock
    std::atomic<uint32_t> m_timeout{kNoTicks};
    std::atomic<CTarnCommandDispatcher*> m_dispatcher{nullptr};
    // Where the thread stands, as the queue lock guards it: none held, one
    // that takes commands, or one that executed a stop command and ended.
    enum class ThreadState { kNone, kRunning, kEnded };
    std::deque<Command> m_queue;                    // queue lock
    ThreadState m_state = ThreadState::kNone;       // queue lock
    platform::CriticalSection m_queueLock;
    platform::EventHandle m_commandEvent = nullptr;
};

class CTarnWorkerImpl final : public WorkerImpl<CTarnWorker> {
public:
    CTarnWorkerImpl() : WorkerImpl(kClassWorker, false) {}
};

class CTarnWorker2Impl final : public WorkerImpl<CTarnWorker2> {
public:
    CTarnWorker2Impl() : WorkerImpl(kClassWorker2, true) {}
    int32_t Reserved24(uint32_t, uint32_t) noexcept override { return kNotImplemented; }
    int32_t Reserved25(uint32_t, uint32_t) noexcept override { return kNotImplemented; }
};

// The factories of "T WORK  " and "T WORK2 ".
int32_t createWorker(uint32_t first, uint32_t second, void** out);
int32_t createWorker2(uint32_t first, uint32_t second, void** out);

}  // namespace krs
