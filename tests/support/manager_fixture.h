#pragma once

#include "support/library_session.h"
#include "support/manager_plugins.h"
#include "support/test_streams.h"

#include <krs/krs.h>
#include <krs/platform/window.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace krs::test {

// Holds one reference and releases it at the end of the scope.
template <class T>
class Owned {
public:
    explicit Owned(T* p = nullptr) : m_p(p) {}
    Owned(void* p) : m_p(static_cast<T*>(p)) {}  // NOLINT: from an out parameter
    ~Owned()
    {
        if (m_p)
            m_p->Release();
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }

private:
    T* m_p;
};

// The interface `id` of an object (one reference, the caller's).
template <class T>
T* interfaceOf(CTarnBase* object, Id8 id)
{
    void* out = nullptr;
    EXPECT_EQ(object->QueryInterface(id.first(), id.second(), &out), kOk) << id.toString();
    return static_cast<T*>(out);
}

// The manager's worker; empty when the manager has none.
inline Owned<CTarnWorker> workerOf(CTarnManager* manager)
{
    void* out = nullptr;
    const Id8 id("T WORK  ");
    if (manager->QueryInterface(id.first(), id.second(), &out) != kOk)
        return Owned<CTarnWorker>();
    return Owned<CTarnWorker>(static_cast<CTarnWorker*>(out));
}

// A running library with the manager plug-ins registered and one manager.
class ManagerTest : public testing::Test {
protected:
    ManagerTest();
    ~ManagerTest() override;

    CTarnManager* manager() { return m_manager; }
    CTarnManagerAdvanced* advanced() { return m_advanced; }
    // A manager of its own (one reference, the caller's).
    static CTarnManager* newManager();

    // The class identifiers of the list, in order.
    std::vector<std::string> objectClasses();
    // The interface of the list's entry i, as the identifier it answers
    // first among the roles a graph holds.
    std::string roleOf(int index);

    LibrarySession m_session;
    ManagerPlugins m_plugins;

private:
    CTarnManager* m_manager = nullptr;
    CTarnManagerAdvanced* m_advanced = nullptr;
};

// A window of the calling thread that the worker posts notifications to, and
// the message loop that reads them.
class HostWindow {
public:
    HostWindow();
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    platform::WindowHandle handle() const { return m_window; }
    // Runs the thread's message loop until a message with this number for
    // the window arrives, or the time-out passes; other messages are
    // dispatched.
    std::optional<platform::Message> waitFor(
        uint32_t message, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Every message with this number for the window now in the queue.
    std::vector<platform::Message> take(uint32_t message);

private:
    platform::WindowHandle m_window = nullptr;
};

inline constexpr uint32_t kNotifyMessage = platform::kWmApp + 7;
inline constexpr uint32_t kNotifyValue = 0x5151;

}  // namespace krs::test
