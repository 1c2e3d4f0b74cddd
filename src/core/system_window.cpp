#include "core/system_window.h"

#include "core/library.h"
#include "core/system.h"

#include <krs/platform/window.h>

namespace krs {

namespace {

constexpr char16_t kClassName[] = u"TarnSystem Window";
constexpr char16_t kTitle[] = u"TarnSystem Dmmy";
constexpr uint32_t kRedrawOnResize = 0x3;     // horizontal and vertical redraw
constexpr uintptr_t kArrowCursor = 32512;     // the standard arrow
constexpr uintptr_t kWindowBackground = 6;    // the window colour, plus one

}  // namespace

void SystemWindow::create(CTarnSystem* system)
{
    platform::WindowClassInfo info;
    info.name = kClassName;
    info.style = kRedrawOnResize;
    info.procedure = procedure;
    info.instance = library::ownModule();
    info.cursor = kArrowCursor;
    info.background = kWindowBackground;
    // The class outlives a shutdown: a later start in the same process finds
    // it taken, which is what it wants.
    platform::registerWindowClass(info);

    const platform::WindowHandle window = platform::createWindow(
        0, kClassName, kTitle, platform::kWsOverlappedWindow, platform::kCwUseDefault,
        platform::kCwUseDefault, platform::kCwUseDefault, platform::kCwUseDefault, nullptr, 0,
        library::ownModule(), system);
    if (!window)
        return;
    m_handle.store(window);
    platform::setWindowUserData(window, reinterpret_cast<intptr_t>(system));
    platform::showWindow(window, platform::kSwHide);
}

void SystemWindow::destroy()
{
    if (const platform::WindowHandle window = m_handle.exchange(nullptr))
        platform::destroyWindow(window);
}

platform::LResult SystemWindow::procedure(platform::WindowHandle window, uint32_t message,
                                          platform::WParam wParam, platform::LParam lParam)
{
    const intptr_t userData = platform::windowUserData(window);
    if (userData == 0) {
        // Still being made: the system object is not in place yet.
        if (message == platform::kWmCreate)
            return 0;
        return platform::defWindowProc(window, message, wParam, lParam);
    }
    switch (message) {
    case platform::kWmDestroy: {
        // Destroyed from outside (a close sent to it): the system object
        // forgets the handle, so that GetWindow never hands out a window
        // that is gone.
        auto* system = static_cast<CTarnSystemImpl*>(reinterpret_cast<CTarnSystem*>(userData));
        platform::WindowHandle expected = window;
        system->hiddenWindow().m_handle.compare_exchange_strong(expected, nullptr);
        return 0;
    }
    case platform::kWmClose:
        platform::destroyWindow(window);
        return 0;
    case platform::kWmCreate:
    case platform::kWmQueryOpen:
    case platform::kWmActivateApp:
    case platform::kWmCommand:
    case platform::kWmSysCommand:
    case platform::kWmTimer:
    case platform::kWmInitMenuPopup:
        return 0;
    default:
        return platform::defWindowProc(window, message, wParam, lParam);
    }
}

}  // namespace krs
