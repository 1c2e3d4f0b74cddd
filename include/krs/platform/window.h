#pragma once

#include <krs/platform/api.h>
#include <krs/platform/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krs::platform {

// Windows and per-thread message queues, with the Windows numbers and rules
// that the library and its hosts were written against. On Windows they are
// the system's windows (the layer's procedures behind a system procedure of
// its own). On Linux nothing is drawn: a window is a record with a class, a
// title, a style, a visibility flag, a user-data value and a procedure, owned
// by the thread that created it; the rules below describe that realisation.
//
// Every call that fails sets lastError(); calls that succeed leave it alone.
//
// A thread's queue comes into being when the thread first creates a window,
// looks at its queue, posts to itself or sends to another thread. When the
// thread ends, its windows are retired and its queue goes with them: posts
// to them fail from then on, and senders still waiting get 0. No procedure
// runs at that point (the thread is already tearing down its own state), so
// kWmDestroy reaches only windows destroyed with destroyWindow.

// A window procedure. It runs on the window's own thread, and the layer holds
// none of its locks while it runs, so it may call anything here (create or
// destroy windows, post, send, pump messages).
using WindowProc = LResult (*)(WindowHandle window, uint32_t message, WParam wParam,
                               LParam lParam);

// Messages the library and its hosts use.
inline constexpr uint32_t kWmNull = 0x0000;
inline constexpr uint32_t kWmCreate = 0x0001;
inline constexpr uint32_t kWmDestroy = 0x0002;
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmQuit = 0x0012;
inline constexpr uint32_t kWmQueryOpen = 0x0013;
inline constexpr uint32_t kWmActivateApp = 0x001C;
inline constexpr uint32_t kWmCommand = 0x0111;
inline constexpr uint32_t kWmSysCommand = 0x0112;
inline constexpr uint32_t kWmTimer = 0x0113;
inline constexpr uint32_t kWmInitMenuPopup = 0x0117;
inline constexpr uint32_t kWmUser = 0x0400;
inline constexpr uint32_t kWmApp = 0x8000;

// The close command of kWmSysCommand (the low four bits of wParam are the
// system's own and ignored).
inline constexpr WParam kScClose = 0xF060;

// Window styles.
inline constexpr uint32_t kWsVisible = 0x10000000;
inline constexpr uint32_t kWsOverlappedWindow = 0x00CF0000;
// "Let the system choose" for a position or size.
inline constexpr int32_t kCwUseDefault = INT32_MIN;  // 0x80000000

// showWindow commands. Every command but kSwHide (up to kSwForceMinimize)
// makes the window visible; size and minimised state are not modelled.
inline constexpr int32_t kSwHide = 0;
inline constexpr int32_t kSwShowNormal = 1;
inline constexpr int32_t kSwShow = 5;
inline constexpr int32_t kSwForceMinimize = 11;

// peekMessage flags.
inline constexpr uint32_t kPmNoRemove = 0;
inline constexpr uint32_t kPmRemove = 1;

// queueStatus bits.
inline constexpr uint32_t kQsPostMessage = 0x0008;
inline constexpr uint32_t kQsSendMessage = 0x0040;

// Posting to a queue that already holds this many posted messages fails with
// kErrorNotEnoughQuota, as it does on Windows with its default quota.
inline constexpr uint32_t kPostedMessageLimit = 10000;

// Error numbers that only windows and queues report (the shared ones are in
// types.h).
inline constexpr uint32_t kErrorCancelled = 1223;  // a procedure refused creation
inline constexpr uint32_t kErrorInvalidThreadId = 1444;

// A window class. Classes are process-wide, found by name without regard to
// ASCII case, and live as long as the process. The cursor and background are
// kept as given; nothing is drawn with them.
struct WindowClassInfo {
    std::u16string_view name;
    uint32_t style = 0;
    WindowProc procedure = nullptr;
    ModuleHandle instance = nullptr;
    uintptr_t cursor = 0;
    uintptr_t background = 0;
};

// Registers a class and returns its atom (0xC000..0xFFFF), or 0: with
// kErrorClassAlreadyExists when the name is taken, kErrorInvalidParameter
// for an empty name or a missing procedure.
KRS_PLATFORM_API uint16_t registerWindowClass(const WindowClassInfo& info);
// The class as registered (its name viewing the layer's own copy, which lives
// as long as the process); false with kErrorClassDoesNotExist.
KRS_PLATFORM_API bool windowClassInfo(std::u16string_view name, WindowClassInfo* out);

// What kWmCreate's lParam points to during createWindow. The creation
// parameter comes first, so a procedure may read it as the first pointer.
struct CreateInfo {
    void* createParam;
    ModuleHandle instance;
    uintptr_t menu;
    WindowHandle parent;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    uint32_t style;
    uint32_t exStyle;
    std::u16string_view title;
    std::u16string_view className;
};

// Creates a window owned by the calling thread. The procedure gets kWmCreate
// before this returns; if it answers -1, the window gets kWmDestroy and the
// result is null with kErrorCancelled. kWsVisible in style makes the window
// visible once kWmCreate has been answered. An unknown class gives null with
// kErrorClassDoesNotExist. A parent must be a window of the calling thread
// (kErrorInvalidWindowHandle, kErrorAccessDenied); it is destroyed with its
// children and hides them when hidden.
KRS_PLATFORM_API WindowHandle createWindow(uint32_t exStyle, std::u16string_view className,
                                           std::u16string_view title, uint32_t style,
                                           int32_t x, int32_t y, int32_t width, int32_t height,
                                           WindowHandle parent, uintptr_t menu,
                                           ModuleHandle instance, void* createParam);

// Sends kWmDestroy, destroys the window's children, drops the messages posted
// to it, releases senders still waiting on it (they get 0), and retires the
// handle for good: handle values are not reused. Only the owner thread may
// destroy a window (else kErrorAccessDenied). Destroying a window that is
// already being destroyed (from its own kWmDestroy) succeeds and does nothing.
KRS_PLATFORM_API bool destroyWindow(WindowHandle window);

// Any value may be asked about: handles are looked up, never followed.
KRS_PLATFORM_API bool isWindow(WindowHandle window);

// Returns whether the window was visible before; false with an error for an
// invalid window or command.
KRS_PLATFORM_API bool showWindow(WindowHandle window, int32_t command);
// Visible, and every parent visible too.
KRS_PLATFORM_API bool isWindowVisible(WindowHandle window);

// The window's user-data value (0 when never set). Setting returns the
// previous value. Both return 0 with an error for an invalid window; as on
// Windows, a caller that must tell a 0 value from a failure clears the last
// error first.
KRS_PLATFORM_API intptr_t windowUserData(WindowHandle window);
KRS_PLATFORM_API intptr_t setWindowUserData(WindowHandle window, intptr_t value);

// The class name as registered, and the title; nothing for an invalid window.
KRS_PLATFORM_API std::optional<std::u16string> windowClassName(WindowHandle window);
KRS_PLATFORM_API std::optional<std::u16string> windowTitle(WindowHandle window);

// What a procedure does with a message it leaves alone: kWmClose destroys
// the window, kWmSysCommand with kScClose sends kWmClose, kWmQueryOpen
// answers 1 (may be restored); everything else answers 0.
KRS_PLATFORM_API LResult defWindowProc(WindowHandle window, uint32_t message, WParam wParam,
                                       LParam lParam);

// A queued message.
struct Message {
    WindowHandle window = nullptr;
    uint32_t message = 0;
    WParam wParam = 0;
    LParam lParam = 0;
};

// Queues a message for the window's owner thread, or for the calling thread
// when window is null. False with kErrorInvalidWindowHandle, or with
// kErrorNotEnoughQuota when that queue holds kPostedMessageLimit messages.
KRS_PLATFORM_API bool postMessage(WindowHandle window, uint32_t message, WParam wParam,
                                  LParam lParam);
// The same for a thread's queue (window null); kErrorInvalidThreadId when
// that thread has no queue (it never used one, or it has ended).
KRS_PLATFORM_API bool postThreadMessage(uint32_t threadId, uint32_t message, WParam wParam,
                                        LParam lParam);
// Asks the calling thread's loop to end: kWmQuit (wParam = code, no window)
// is retrieved once no posted message that the filter takes is left, and
// whatever the filter.
KRS_PLATFORM_API void postQuitMessage(int32_t code);

// Calls the window's procedure and returns its answer. On the owner thread
// the call is direct. From another thread the message waits in the owner's
// queue until the owner runs it inside getMessage, peekMessage, waitMessage
// or its own sendMessage, and the sender, blocked until then, runs messages
// sent to its own windows meanwhile (so two threads sending to each other do
// not deadlock). If the window is destroyed or its thread ends first, the
// sender gets 0. Invalid window: 0 with kErrorInvalidWindowHandle.
KRS_PLATFORM_API LResult sendMessage(WindowHandle window, uint32_t message, WParam wParam,
                                     LParam lParam);

// Runs the messages sent to the calling thread, then takes the first posted
// message that passes the filters: window (null for any, including messages
// without a window) and the message range first..last (both 0 for all).
// kWmQuit from postQuitMessage comes last and passes every filter. With
// kPmRemove the message leaves the queue. False when nothing passes, or
// with kErrorInvalidWindowHandle for an invalid filter window.
KRS_PLATFORM_API bool peekMessage(Message* out, WindowHandle window, uint32_t first,
                                  uint32_t last, uint32_t flags);
// peekMessage with kPmRemove that blocks until a message passes: 1 for a
// message, 0 for kWmQuit, -1 (kErrorInvalidWindowHandle) for an invalid
// filter window.
KRS_PLATFORM_API int32_t getMessage(Message* out, WindowHandle window, uint32_t first,
                                    uint32_t last);
// Blocks until something new reaches the calling thread's queue since it last
// looked (peekMessage, getMessage, waitMessage): a posted message, a quit, or
// a sent message, which it runs before returning.
KRS_PLATFORM_API void waitMessage();
// What the calling thread's queue holds now: kQsPostMessage, kQsSendMessage.
KRS_PLATFORM_API uint32_t queueStatus();

// Calls the procedure of the message's window (on its owner thread only,
// else kErrorAccessDenied) and returns its answer; 0 for a message without
// a window, or with kErrorInvalidWindowHandle for a window that is gone.
KRS_PLATFORM_API LResult dispatchMessage(const Message& message);

// A message number in 0xC000..0xFFFF for a name, the same for the same name
// (ASCII case ignored) for the life of the process; 0 with
// kErrorInvalidParameter for an empty name. Names share the numbers of
// window classes, as on Windows.
KRS_PLATFORM_API uint32_t registerWindowMessage(std::u16string_view name);

// The calling thread's id: non-zero, the same for the thread's whole life.
KRS_PLATFORM_API uint32_t currentThreadId();
// The id of the thread that owns the window; 0 with an error.
KRS_PLATFORM_API uint32_t windowThreadId(WindowHandle window);

}  // namespace krs::platform
