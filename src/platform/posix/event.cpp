#include <krs/platform/event.h>

#include <krs/platform/error.h>
#include <krs/platform/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

// Events live in one table behind one mutex. A wait registers itself with
// every event it waits for, so that a signal wakes exactly the waiters that
// care; a waiter that finds its auto-reset event already taken by another
// waits again.

namespace krs::platform {

namespace {

struct Waiter {
    std::condition_variable cv;
};

struct Event {
    bool manualReset;
    bool signalled;
    std::vector<Waiter*> waiters;
};

constexpr uintptr_t kFirstHandle = 0x20000;
constexpr uintptr_t kLastHandle = 0x7FFFFFF0;

struct State {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<Event>> events;
    uintptr_t nextHandle = kFirstHandle;
};

// Never destroyed: threads still waiting when the process exits must find it.
State& state()
{
    static State* const s = new State;
    return *s;
}

using Lock = std::unique_lock<std::mutex>;

Event* findEvent(State& s, EventHandle handle)
{
    const auto it = s.events.find(reinterpret_cast<uintptr_t>(handle));
    return it == s.events.end() ? nullptr : it->second.get();
}

void removeWaiter(Event& event, Waiter* waiter)
{
    for (size_t i = 0; i < event.waiters.size(); ++i) {
        if (event.waiters[i] == waiter) {
            event.waiters[i] = event.waiters.back();
            event.waiters.pop_back();
            return;
        }
    }
}

// A signal wakes the event's waiters; a reset has nobody to tell.
bool changeEvent(EventHandle handle, bool signalled)
{
    State& s = state();
    const Lock lock(s.mutex);
    Event* event = findEvent(s, handle);
    if (!event) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    event->signalled = signalled;
    if (signalled) {
        for (Waiter* waiter : event->waiters)
            waiter->cv.notify_one();
    }
    return true;
}

}  // namespace

EventHandle createEvent(bool manualReset, bool initiallySignalled)
{
    State& s = state();
    auto event = std::make_shared<Event>(Event{manualReset, initiallySignalled, {}});
    const Lock lock(s.mutex);
    for (uintptr_t tries = 0; tries < (kLastHandle - kFirstHandle) / 4; ++tries) {
        const uintptr_t value = s.nextHandle;
        s.nextHandle = value >= kLastHandle ? kFirstHandle : value + 4;
        if (s.events.contains(value))
            continue;
        s.events.emplace(value, std::move(event));
        return reinterpret_cast<EventHandle>(value);
    }
    setLastError(kErrorNotEnoughMemory);
    return nullptr;
}

bool closeEvent(EventHandle handle)
{
    State& s = state();
    std::shared_ptr<Event> event;
    const Lock lock(s.mutex);
    const auto it = s.events.find(reinterpret_cast<uintptr_t>(handle));
    if (it == s.events.end()) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    // A wait still running holds its own reference and times out or is
    // woken by another of its events; this one can no longer be signalled.
    event = std::move(it->second);
    s.events.erase(it);
    return true;
}

bool setEvent(EventHandle handle)
{
    return changeEvent(handle, true);
}

bool resetEvent(EventHandle handle)
{
    return changeEvent(handle, false);
}

uint32_t waitForEvent(EventHandle event, uint32_t milliseconds)
{
    return waitForAnyEvent(&event, 1, milliseconds);
}

uint32_t waitForAnyEvent(const EventHandle* handles, uint32_t count, uint32_t milliseconds)
{
    if (count == 0 || count > kMaximumWaitObjects || !handles) {
        setLastError(kErrorInvalidParameter);
        return kWaitFailed;
    }
    State& s = state();
    std::array<std::shared_ptr<Event>, kMaximumWaitObjects> events;
    Lock lock(s.mutex);
    for (uint32_t i = 0; i < count; ++i) {
        const auto it = s.events.find(reinterpret_cast<uintptr_t>(handles[i]));
        if (it == s.events.end()) {
            setLastError(kErrorInvalidHandle);
            return kWaitFailed;
        }
        events[i] = it->second;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The lowest signalled event is taken, as a Windows wait does.
    const auto take = [&]() -> uint32_t {
        for (uint32_t i = 0; i < count; ++i) {
            Event& event = *events[i];
            if (!event.signalled)
                continue;
            if (!event.manualReset)
                event.signalled = false;
            return kWaitObject0 + i;
        }
        return kWaitTimeout;
    };
    Waiter waiter;
    bool registered = false;
    bool timedOut = false;
    uint32_t result = take();
    while (result == kWaitTimeout && milliseconds != 0 && !timedOut) {
        if (!registered) {
            for (uint32_t i = 0; i < count; ++i)
                events[i]->waiters.push_back(&waiter);
            registered = true;
        }
        if (milliseconds == kInfinite)
            waiter.cv.wait(lock);
        else
            timedOut = waiter.cv.wait_until(lock, deadline) == std::cv_status::timeout;
        result = take();  // after a timeout too: a signal may have come with the deadline
    }
    if (registered) {
        for (uint32_t i = 0; i < count; ++i)
            removeWaiter(*events[i], &waiter);
    }
    return result;
}

}  // namespace krs::platform
