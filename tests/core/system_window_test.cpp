/*
 * Follows the library's own window from start to shutdown through the platform layer. Each test
 * opens a LibrarySession, takes the window handle from its system object and then sends messages,
 * closes the window, swaps in another or ends the session. After each step two things are
 * compared: whether the platform still knows the window, and which handle GetWindow reports.
 * Windows made by makeHostWindow play the part of one supplied by a host.
 */
#include "support/library_session.h"

#include <krs/krs.h>
#include <krs/platform/window.h>

#include <gtest/gtest.h>

using namespace krs;
using krs::test::LibrarySession;
namespace pf = krs::platform;

namespace {

pf::LResult hostProcedure(pf::WindowHandle window, uint32_t message, pf::WParam wParam,
                          pf::LParam lParam)
{
    return pf::defWindowProc(window, message, wParam, lParam);
}

pf::WindowHandle makeHostWindow()
{
    pf::WindowClassInfo info;
    info.name = u"Test Host Window";
    info.procedure = hostProcedure;
    pf::registerWindowClass(info);  // a second test in this process finds it
    return pf::createWindow(0, u"Test Host Window", u"host", 0, 0, 0, 10, 10, nullptr, 0, nullptr,
                            nullptr);
}

TEST(SystemWindow, IsHiddenAndCarriesTheSystemObject)
{
    LibrarySession session;
    const pf::WindowHandle window = session.system().GetWindow();
    ASSERT_TRUE(pf::isWindow(window));
    EXPECT_FALSE(pf::isWindowVisible(window));
    EXPECT_EQ(pf::windowClassName(window), u"TarnSystem Window");
    EXPECT_EQ(pf::windowTitle(window), u"TarnSystem Dmmy");
    // The user data slot holds the address of the system object, which ties the window to the
    // object that GetWindow was called on.
    EXPECT_EQ(pf::windowUserData(window), reinterpret_cast<intptr_t>(&session.system()));

    pf::WindowClassInfo info;
    ASSERT_TRUE(pf::windowClassInfo(u"TarnSystem Window", &info));
    EXPECT_EQ(info.style, 3u);
    EXPECT_EQ(info.background, 6u);
}

TEST(SystemWindow, AnswersItsMessagesWithZero)
{
    LibrarySession session;
    const pf::WindowHandle window = session.system().GetWindow();
    // The close command would destroy a window left to the default procedure.
    EXPECT_EQ(pf::sendMessage(window, pf::kWmSysCommand, pf::kScClose, 0), 0);
    EXPECT_EQ(pf::sendMessage(window, pf::kWmCommand, 1, 0), 0);
    // The default procedure answers 1 here.
    EXPECT_EQ(pf::sendMessage(window, pf::kWmQueryOpen, 0, 0), 0);
    for (uint32_t message : {pf::kWmActivateApp, pf::kWmTimer, pf::kWmInitMenuPopup})
        EXPECT_EQ(pf::sendMessage(window, message, 0, 0), 0);
    // None of the messages above may destroy the window or make the system object drop its handle.
    EXPECT_TRUE(pf::isWindow(window));
    EXPECT_EQ(session.system().GetWindow(), window);
}

TEST(SystemWindow, CloseFromOutsideDestroysItAndTheHandleIsForgotten)
{
    LibrarySession session;
    const pf::WindowHandle window = session.system().GetWindow();
    EXPECT_EQ(pf::sendMessage(window, pf::kWmClose, 0, 0), 0);
    EXPECT_FALSE(pf::isWindow(window));
    // GetWindow must turn null here rather than keep returning a handle to a destroyed window.
    EXPECT_EQ(session.system().GetWindow(), nullptr);
}

TEST(SystemWindow, TheHostsWindowTakesItsPlace)
{
    LibrarySession session;
    CTarnSystem& system = session.system();
    // Taken before SetWindow, because afterwards GetWindow no longer returns this handle and its
    // destruction could not be checked.
    const pf::WindowHandle hidden = system.GetWindow();
    const pf::WindowHandle host = makeHostWindow();
    ASSERT_NE(host, nullptr);

    system.SetWindow(host);
    EXPECT_FALSE(pf::isWindow(hidden));
    EXPECT_EQ(system.GetWindow(), host);
    const pf::WindowHandle other = makeHostWindow();
    system.SetWindow(other);
    EXPECT_TRUE(pf::isWindow(host));  // only the kept handle changes
    EXPECT_EQ(system.GetWindow(), other);
    system.SetWindow(nullptr);
    EXPECT_EQ(system.GetWindow(), nullptr);  // the hidden window is not made again
    // SetWindow only let go of this window, so the test that made it has to destroy it.
    pf::destroyWindow(host);
    pf::destroyWindow(other);
}

TEST(SystemWindow, SetWindowWithNullDestroysIt)
{
    LibrarySession session;
    const pf::WindowHandle hidden = session.system().GetWindow();
    session.system().SetWindow(nullptr);
    EXPECT_FALSE(pf::isWindow(hidden));
    EXPECT_EQ(session.system().GetWindow(), nullptr);
}

TEST(SystemWindow, ASecondStartMakesANewWindowOfTheSameClass)
{
    // Declared outside the inner block so that the handle value can still be checked once the
    // first session has ended.
    pf::WindowHandle first = nullptr;
    {
        LibrarySession session;
        first = session.system().GetWindow();
        ASSERT_TRUE(pf::isWindow(first));
    }
    EXPECT_FALSE(pf::isWindow(first));  // gone with its system object
    LibrarySession session;
    const pf::WindowHandle second = session.system().GetWindow();
    ASSERT_TRUE(pf::isWindow(second));
    EXPECT_NE(second, first);
    EXPECT_EQ(pf::windowClassName(second), u"TarnSystem Window");
}

}  // namespace
