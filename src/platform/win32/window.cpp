#include <krs/platform/window.h>

#include "win32/wide.h"

#include <krs/platform/text.h>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace krs::platform {

namespace {

HWND native(WindowHandle window) { return reinterpret_cast<HWND>(window); }
WindowHandle ours(HWND window) { return reinterpret_cast<WindowHandle>(window); }

struct ClassRecord {
    std::u16string name;
    WindowClassInfo info;
};

// The layer's procedures are cdecl functions of the layer's types; the
// system calls stdcall ones. Every class of the layer has the one system
// procedure below, which finds the class's own procedure by the class atom.
std::shared_mutex g_classLock;
std::unordered_map<ATOM, WindowProc> g_procedures;
std::map<std::u16string, ClassRecord> g_classes;  // by lower-case name

std::u16string lowerAscii(std::u16string_view text)
{
    std::u16string lower(text);
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return lower;
}

WindowProc procedureOf(HWND window)
{
    const ATOM atom = static_cast<ATOM>(GetClassWord(window, GCW_ATOM));
    const std::shared_lock guard(g_classLock);
    const auto found = g_procedures.find(atom);
    return found == g_procedures.end() ? nullptr : found->second;
}

LRESULT CALLBACK classProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const WindowProc procedure = procedureOf(window);
    // The non-client creation belongs to the system; the layer's procedures
    // start at kWmCreate, as they do on every system.
    if (!procedure || message == WM_NCCREATE)
        return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        const std::u16string title = HIWORD(create->lpszName) ? win32::narrowWide(create->lpszName) : u"";
        const std::u16string className =
            HIWORD(create->lpszClass) ? win32::narrowWide(create->lpszClass) : u"";
        CreateInfo info{create->lpCreateParams,
                        reinterpret_cast<ModuleHandle>(create->hInstance),
                        reinterpret_cast<uintptr_t>(create->hMenu),
                        ours(create->hwndParent),
                        create->x,
                        create->y,
                        create->cx,
                        create->cy,
                        static_cast<uint32_t>(create->style),
                        create->dwExStyle,
                        title,
                        className};
        return procedure(ours(window), message, wParam, reinterpret_cast<LParam>(&info));
    }
    return procedure(ours(window), message, wParam, lParam);
}

Message fromNative(const MSG& msg)
{
    return {ours(msg.hwnd), msg.message, msg.wParam, msg.lParam};
}

}  // namespace

uint16_t registerWindowClass(const WindowClassInfo& info)
{
    if (info.name.empty() || !info.procedure) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::wstring name = win32::wide(info.name);
    WNDCLASSEXW native{};
    native.cbSize = sizeof native;
    // Global, so that the class is found whichever module creates the
    // window, as the layer's classes are process-wide.
    native.style = info.style | CS_GLOBALCLASS;
    native.lpfnWndProc = &classProcedure;
    native.hInstance = info.instance ? reinterpret_cast<HINSTANCE>(info.instance)
                                     : GetModuleHandleW(nullptr);
    native.hCursor = reinterpret_cast<HCURSOR>(info.cursor);
    native.hbrBackground = reinterpret_cast<HBRUSH>(info.background);
    native.lpszClassName = name.c_str();
    const std::unique_lock guard(g_classLock);
    const ATOM atom = RegisterClassExW(&native);
    if (atom == 0)
        return 0;
    g_procedures[atom] = info.procedure;
    ClassRecord& record = g_classes[lowerAscii(info.name)];
    record.name = std::u16string(info.name);
    record.info = info;
    record.info.name = record.name;
    return atom;
}

bool windowClassInfo(std::u16string_view name, WindowClassInfo* out)
{
    const std::shared_lock guard(g_classLock);
    const auto found = g_classes.find(lowerAscii(name));
    if (found == g_classes.end()) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return false;
    }
    *out = found->second.info;
    return true;
}

WindowHandle createWindow(uint32_t exStyle, std::u16string_view className, std::u16string_view title,
                          uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                          WindowHandle parent, uintptr_t menu, ModuleHandle instance,
                          void* createParam)
{
    SetLastError(0);
    HWND window = CreateWindowExW(exStyle, win32::wide(className).c_str(), win32::wide(title).c_str(),
                                  style, x, y, width, height, native(parent),
                                  reinterpret_cast<HMENU>(menu),
                                  reinterpret_cast<HINSTANCE>(instance), createParam);
    // A procedure that refuses kWmCreate leaves no error of the system's.
    if (!window && GetLastError() == 0)
        SetLastError(kErrorCancelled);
    return ours(window);
}

bool destroyWindow(WindowHandle window) { return DestroyWindow(native(window)); }
bool isWindow(WindowHandle window) { return IsWindow(native(window)); }

bool showWindow(WindowHandle window, int32_t command)
{
    if (!IsWindow(native(window))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return ShowWindow(native(window), command);
}

bool isWindowVisible(WindowHandle window) { return IsWindowVisible(native(window)); }

intptr_t windowUserData(WindowHandle window) { return GetWindowLongPtrW(native(window), GWLP_USERDATA); }

intptr_t setWindowUserData(WindowHandle window, intptr_t value)
{
    return SetWindowLongPtrW(native(window), GWLP_USERDATA, value);
}

std::optional<std::u16string> windowClassName(WindowHandle window)
{
    wchar_t name[257];
    const int length = GetClassNameW(native(window), name, 257);
    if (length <= 0)
        return std::nullopt;
    return win32::narrowWide(name, static_cast<size_t>(length));
}

std::optional<std::u16string> windowTitle(WindowHandle window)
{
    if (!IsWindow(native(window))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return std::nullopt;
    }
    const int length = GetWindowTextLengthW(native(window));
    std::wstring title(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(native(window), title.data(), length + 1);
    return win32::narrowWide(title.data(), static_cast<size_t>(got > 0 ? got : 0));
}

LResult defWindowProc(WindowHandle window, uint32_t message, WParam wParam, LParam lParam)
{
    return DefWindowProcW(native(window), message, wParam, lParam);
}

bool postMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam)
{
    return PostMessageW(native(window), message, wParam, lParam);
}

bool postThreadMessage(uint32_t threadId, uint32_t message, WParam wParam, LParam lParam)
{
    return PostThreadMessageW(threadId, message, wParam, lParam);
}

void postQuitMessage(int32_t code) { PostQuitMessage(code); }

LResult sendMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam)
{
    return SendMessageW(native(window), message, wParam, lParam);
}

bool peekMessage(Message* out, WindowHandle window, uint32_t first, uint32_t last, uint32_t flags)
{
    MSG msg{};
    if (!PeekMessageW(&msg, native(window), first, last, flags))
        return false;
    *out = fromNative(msg);
    return true;
}

int32_t getMessage(Message* out, WindowHandle window, uint32_t first, uint32_t last)
{
    MSG msg{};
    const BOOL got = GetMessageW(&msg, native(window), first, last);
    if (got != -1)
        *out = fromNative(msg);
    return got;
}

void waitMessage() { WaitMessage(); }

uint32_t queueStatus() { return HIWORD(GetQueueStatus(QS_POSTMESSAGE | QS_SENDMESSAGE)); }

LResult dispatchMessage(const Message& message)
{
    MSG msg{};
    msg.hwnd = native(message.window);
    msg.message = message.message;
    msg.wParam = message.wParam;
    msg.lParam = message.lParam;
    return DispatchMessageW(&msg);
}

uint32_t registerWindowMessage(std::u16string_view name)
{
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return RegisterWindowMessageW(win32::wide(name).c_str());
}

uint32_t currentThreadId() { return GetCurrentThreadId(); }

uint32_t windowThreadId(WindowHandle window) { return GetWindowThreadProcessId(native(window), nullptr); }

}  // namespace krs::platform
