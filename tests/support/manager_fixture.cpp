/*
 * Sets up the manager under test and gives tests a view of its graph and of the messages it posts.
 * The fixture creates a manager through the library instance and holds one reference to it and one
 * to its advanced interface. Objects in the list are classified by querying interfaces in a fixed
 * order. The host window belongs to the calling thread, whose message loop runs while a second
 * thread keeps the time.
 */
#include "support/manager_fixture.h"

#include <krs/platform/thread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace krs::test {

ManagerTest::ManagerTest()
{
    m_manager = newManager();
    void* out = nullptr;
    EXPECT_EQ(m_manager->QueryInterface(kIidManagerAdvanced.first(), kIidManagerAdvanced.second(),
                                        &out),
              kOk);
    m_advanced = static_cast<CTarnManagerAdvanced*>(out);
}

// The advanced reference goes first, so the manager's last Release must give 0; a reference leaked
// by a test shows up here. The plug-ins and the library session are members and end only after
// this body.
ManagerTest::~ManagerTest()
{
    if (m_advanced)
        m_advanced->Release();
    if (m_manager) {
        EXPECT_EQ(m_manager->Release(), 0u);
    }
}

CTarnManager* ManagerTest::newManager()
{
    void* out = nullptr;
    EXPECT_EQ(KRSGetInstanceW()->CreateObject(kClassManager.first(), kClassManager.second(), &out),
              kOk);
    return static_cast<CTarnManager*>(out);
}

std::vector<std::string> ManagerTest::objectClasses()
{
    std::vector<std::string> classes;
    for (int32_t i = 0; i < m_manager->GetObjectCount(); ++i)
        classes.push_back(Id8::fromValue(m_manager->GetObject(i)->GetClassId()).toString());
    return classes;
}

std::string ManagerTest::roleOf(int index)
{
    CTarnBase* object = m_manager->GetObject(index);
    // Interfaces first, then what every stream answers: a renderer's control
    // is the same object as the renderer, told apart only by its pointer.
    for (Id8 id : {Id8("T WORK  "), kIidRendererControl, kIidOutputProbe, kIidVolumeControl,
                   kIidGEQControl}) {
        void* out = nullptr;
        if (object->QueryInterface(id.first(), id.second(), &out) == kOk) {
            // The reference is returned at once, as only the pointer's value is compared below.
            static_cast<CTarnBase*>(out)->Release();
            if (out == static_cast<void*>(object) || id == Id8("T WORK  "))
                return id.toString();
        }
    }
    return "stream";
}

namespace {
platform::LResult hostProcedure(platform::WindowHandle window, uint32_t message,
                                platform::WParam wParam, platform::LParam lParam)
{
    return platform::defWindowProc(window, message, wParam, lParam);
}
}  // namespace

HostWindow::HostWindow()
{
    platform::WindowClassInfo info;
    info.name = u"KrsManagerTestHost";
    info.procedure = hostProcedure;
    platform::WindowClassInfo existing;
    // The window class stays registered after the window is gone, so a later HostWindow finds it
    // here.
    if (!platform::windowClassInfo(info.name, &existing))
        platform::registerWindowClass(info);
    m_window = platform::createWindow(0, info.name, u"host", 0, 0, 0, 10, 10, nullptr, 0, nullptr,
                                      nullptr);
    EXPECT_NE(m_window, nullptr);
}

HostWindow::~HostWindow()
{
    if (m_window)
        platform::destroyWindow(m_window);
}

std::optional<platform::Message> HostWindow::waitFor(uint32_t message,
                                                     std::chrono::milliseconds timeout)
{
    // A blocking loop, as a host runs it; a watchdog posts the give-up
    // message so that a notification that never comes fails the test.
    constexpr uint32_t kGiveUp = platform::kWmApp + 0x3FF;
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock hold(lock);
        // The wait returns true once finished is set, so the give-up message is posted only on a
        // real time-out.
        if (!done.wait_for(hold, timeout, [&] { return finished; }))
            platform::postMessage(m_window, kGiveUp, 0, 0);
    });
    std::optional<platform::Message> result;
    platform::Message m;
    // No window filter is given, so messages for the thread's other windows are dispatched too. A
    // quit message ends the loop with an empty result.
    while (platform::getMessage(&m, nullptr, 0, 0) > 0) {
        if (m.window == m_window && m.message == message) {
            result = m;
            break;
        }
        if (m.window == m_window && m.message == kGiveUp)
            break;
        platform::dispatchMessage(m);
    }
    {
        // Setting the flag under the lock keeps the watchdog from missing it between its check and
        // its sleep.
        std::lock_guard hold(lock);
        finished = true;
    }
    done.notify_all();
    watchdog.join();
    // The watchdog may have posted just as the awaited message came; a leftover would end the next
    // waitFor early.
    while (platform::peekMessage(&m, m_window, kGiveUp, kGiveUp, platform::kPmRemove)) {
    }
    return result;
}

std::vector<platform::Message> HostWindow::take(uint32_t message)
{
    std::vector<platform::Message> messages;
    platform::Message m;
    while (platform::peekMessage(&m, m_window, message, message, platform::kPmRemove))
        messages.push_back(m);
    return messages;
}

}  // namespace krs::test
