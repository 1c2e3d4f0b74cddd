#pragma once

#include <krs/platform/types.h>

#include <atomic>

namespace krs {

class CTarnSystem;

// The system object's hidden top-level window: a window handle that belongs
// to the library, for plug-in modules and the host. It does no work of its
// own, and nothing in the library posts or sends to it.
class SystemWindow {
public:
    // Registers the window class once per process (a second start finds it
    // registered) and makes the window, hidden, with the system object in
    // its user data. Runs on the thread that starts the library, which then
    // owns the window.
    void create(CTarnSystem* system);
    // Destroys the window if it still exists.
    void destroy();
    // Null once the window is gone.
    platform::WindowHandle handle() const { return m_handle.load(); }

    static platform::LResult procedure(platform::WindowHandle window, uint32_t message,
                                       platform::WParam wParam, platform::LParam lParam);

private:
    std::atomic<platform::WindowHandle> m_handle{nullptr};
};

}  // namespace krs
