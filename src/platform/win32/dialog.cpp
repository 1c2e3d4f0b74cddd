#include <krs/platform/dialog.h>

#include "win32/module_handle.h"
#include "win32/wide.h"

#include <krs/platform/resource.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace krs::platform {

namespace {

HWND native(WindowHandle window) { return reinterpret_cast<HWND>(window); }
WindowHandle ours(HWND window) { return reinterpret_cast<WindowHandle>(window); }

// What a modal dialog of the layer carries beside its system window: the
// layer's procedure (cdecl, the layer's types), whether endDialog was called
// (the system keeps no such flag to ask), and the driver picked at its start.
struct DialogState {
    DialogProc procedure;
    LParam param;
    DialogDriver driver;
    void* driverContext;
    std::span<const uint8_t> templateBytes;  // what the dialog was made from
    bool ended = false;
};

constexpr wchar_t kStateProperty[] = L"KrsDialogState";

DialogState* stateOf(HWND dialog)
{
    return dialog ? static_cast<DialogState*>(GetPropW(dialog, kStateProperty)) : nullptr;
}

std::mutex g_driverLock;
DialogDriver g_driver = nullptr;
void* g_driverContext = nullptr;

// The driver runs from a message the dialog posts to itself once it is
// initialised, so that it acts inside the dialog's own modal loop, as a
// person's clicks would.
UINT driveMessage()
{
    static const UINT message = RegisterWindowMessageW(L"KrsDriveDialog");
    return message;
}

// What the modal loop would run before the person's next action.
void runPosted(HWND dialog)
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (!IsWindow(dialog) || !IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

void drive(HWND dialog, DialogState& state)
{
    state.driver(state.driverContext, ours(dialog));
    if (state.ended || !IsWindow(dialog))
        return;
    // Left open: the close box, then, for a dialog that refuses even that,
    // the end with 0.
    closeDialog(ours(dialog));
    if (!state.ended && IsWindow(dialog)) {
        state.ended = true;
        EndDialog(dialog, 0);
    }
}

INT_PTR CALLBACK dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* state = reinterpret_cast<DialogState*>(lParam);
        SetPropW(dialog, kStateProperty, state);
        state->procedure(ours(dialog), message, wParam, state->param);
        if (state->driver)
            PostMessageW(dialog, driveMessage(), 0, 0);
        return TRUE;
    }
    DialogState* state = stateOf(dialog);
    if (!state)
        return FALSE;
    if (message == driveMessage() && state->driver) {
        drive(dialog, *state);
        return TRUE;
    }
    const INT_PTR answer = state->procedure(ours(dialog), message, wParam, lParam);
    if (message == WM_NCDESTROY)
        RemovePropW(dialog, kStateProperty);
    return answer;
}

DialogState startState(DialogProc procedure, LParam param)
{
    const std::lock_guard guard(g_driverLock);
    return {procedure, param, g_driver, g_driverContext, {}};
}

std::u16string textOf(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    return win32::narrowWide(text.data(), static_cast<size_t>(got > 0 ? got : 0));
}

ControlKind kindOf(HWND control)
{
    wchar_t name[64] = {};
    GetClassNameW(control, name, 64);
    if (lstrcmpiW(name, L"Button") == 0)
        return ControlKind::Button;
    if (lstrcmpiW(name, L"ComboBox") == 0)
        return ControlKind::ComboBox;
    return ControlKind::Static;
}

// Where a window lies in its dialog's client area.
DialogRect pixelsOf(HWND window, HWND dialog)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

DialogRect unitsOf(const DialogRect& pixels, int baseX, int baseY)
{
    auto scale = [](int32_t value, int units, int base) { return base ? MulDiv(value, units, base) : 0; };
    return {scale(pixels.x, 4, baseX), scale(pixels.y, 8, baseY), scale(pixels.width, 4, baseX),
            scale(pixels.height, 8, baseY)};
}

// The rectangles, in dialog units, of the dialog and its controls in the
// template (the classic layout), which the view reports as the template has
// them; empty when the bytes are not a whole template.
std::vector<DialogRect> templateRects(std::span<const uint8_t> bytes)
{
    size_t at = 0;
    auto u16 = [&](uint16_t& out) {
        if (at + 2 > bytes.size())
            return false;
        out = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
        at += 2;
        return true;
    };
    auto rect = [&](DialogRect& out) {
        uint16_t v[4];
        for (uint16_t& value : v)
            if (!u16(value))
                return false;
        out = {static_cast<int16_t>(v[0]), static_cast<int16_t>(v[1]), static_cast<int16_t>(v[2]),
               static_cast<int16_t>(v[3])};
        return true;
    };
    // An ordinal (0xFFFF and a number), nothing (0) or a zero-terminated text.
    auto skipName = [&]() {
        uint16_t first = 0;
        if (!u16(first))
            return false;
        if (first == 0xFFFF)
            return u16(first);
        while (first != 0)
            if (!u16(first))
                return false;
        return true;
    };
    std::vector<DialogRect> rects;
    uint16_t word = 0;
    if (bytes.size() < 18)
        return {};
    const uint32_t style = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t{bytes[3]} << 24);
    at = 8;
    uint16_t count = 0;
    DialogRect dialog;
    if (!u16(count) || !rect(dialog) || !skipName() || !skipName() || !skipName())
        return {};
    if (style & DS_SETFONT) {
        if (!u16(word) || !skipName())
            return {};
    }
    rects.push_back(dialog);
    for (uint16_t i = 0; i < count; ++i) {
        at = (at + 3) & ~size_t{3};
        at += 8;  // style, extended style
        DialogRect control;
        if (!rect(control) || !u16(word) || !skipName() || !skipName() || !u16(word))
            return {};
        at += word;  // creation data
        rects.push_back(control);
    }
    return rects;
}

}  // namespace

intptr_t dialogBoxParam(ModuleHandle module, uint32_t templateId, WindowHandle parent,
                        DialogProc procedure, LParam param)
{
    HMODULE handle = win32::checkedModule(module);
    if (!handle)
        return -1;
    DialogState state = startState(procedure, param);
    state.templateBytes = findResource(module, kRtDialog, templateId);
    return DialogBoxParamW(handle, MAKEINTRESOURCEW(templateId), native(parent), &dialogProcedure,
                           reinterpret_cast<LPARAM>(&state));
}

intptr_t dialogBoxIndirectParam(std::span<const uint8_t> templateBytes, WindowHandle parent,
                                DialogProc procedure, LParam param)
{
    // The system reads the template in place and wants it aligned to 4.
    std::vector<DWORD> aligned((templateBytes.size() + 3) / 4 + 1, 0);
    std::memcpy(aligned.data(), templateBytes.data(), templateBytes.size());
    DialogState state = startState(procedure, param);
    state.templateBytes = templateBytes;
    return DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                                   reinterpret_cast<LPCDLGTEMPLATEW>(aligned.data()),
                                   native(parent), &dialogProcedure,
                                   reinterpret_cast<LPARAM>(&state));
}

bool endDialog(WindowHandle dialog, intptr_t result)
{
    DialogState* state = stateOf(native(dialog));
    if (!state) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    state->ended = true;
    return EndDialog(native(dialog), result);
}

WindowHandle dialogItem(WindowHandle dialog, int32_t id) { return ours(GetDlgItem(native(dialog), id)); }

LResult sendDlgItemMessage(WindowHandle dialog, int32_t id, uint32_t message, WParam wParam,
                           LParam lParam)
{
    return SendDlgItemMessageW(native(dialog), id, message, wParam, lParam);
}

bool enableWindow(WindowHandle window, bool enable) { return EnableWindow(native(window), enable); }
bool isWindowEnabled(WindowHandle window) { return IsWindowEnabled(native(window)); }

BrushHandle createSolidBrush(uint32_t colour)
{
    return reinterpret_cast<BrushHandle>(CreateSolidBrush(colour));
}

bool deleteObject(BrushHandle brush) { return DeleteObject(reinterpret_cast<HGDIOBJ>(brush)); }

std::optional<uint32_t> brushColor(BrushHandle brush)
{
    LOGBRUSH info{};
    if (!brush || GetObjectW(reinterpret_cast<HGDIOBJ>(brush), sizeof info, &info) != sizeof info)
        return std::nullopt;
    return info.lbColor;
}

uint32_t setTextColor(DcHandle dc, uint32_t colour)
{
    return SetTextColor(reinterpret_cast<HDC>(dc), colour);
}

uint32_t setBkColor(DcHandle dc, uint32_t colour) { return SetBkColor(reinterpret_cast<HDC>(dc), colour); }

std::optional<std::u16string> loadString(ModuleHandle module, uint32_t id)
{
    HMODULE handle = win32::checkedModule(module);
    if (!handle)
        return std::nullopt;
    // With no buffer the system hands out the resource's own characters.
    const wchar_t* text = nullptr;
    const int length = LoadStringW(handle, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || !text)
        return std::nullopt;
    return win32::narrowWide(text, static_cast<size_t>(length));
}

DialogDriver setDialogDriver(DialogDriver driver, void* context)
{
    const std::lock_guard guard(g_driverLock);
    const DialogDriver previous = g_driver;
    g_driver = driver;
    g_driverContext = driver ? context : nullptr;
    return previous;
}

std::optional<DialogView> viewDialog(WindowHandle dialog)
{
    HWND window = native(dialog);
    const DialogState* state = stateOf(window);
    if (!state)
        return std::nullopt;
    const std::vector<DialogRect> rects = templateRects(state->templateBytes);
    DialogView view;
    view.caption = textOf(window);
    view.style = static_cast<uint32_t>(GetWindowLongW(window, GWL_STYLE));
    if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0))) {
        LOGFONTW info{};
        if (GetObjectW(font, sizeof info, &info) == sizeof info) {
            view.fontFace = win32::narrowWide(info.lfFaceName);
            HDC screen = GetDC(nullptr);
            const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
            if (screen)
                ReleaseDC(nullptr, screen);
            const LONG height = info.lfHeight < 0 ? -info.lfHeight : info.lfHeight;
            view.fontPoints = static_cast<uint16_t>(MulDiv(height, 72, dpi ? dpi : 96));
        }
    }
    RECT base{0, 0, 4, 8};
    MapDialogRect(window, &base);
    RECT client{};
    GetClientRect(window, &client);
    RECT outer{};
    GetWindowRect(window, &outer);
    view.pixels = {outer.left, outer.top, client.right, client.bottom};
    view.units = rects.empty() ? unitsOf(view.pixels, base.right, base.bottom) : rects[0];
    // Controls are made in template order, each below the ones before.
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        DialogControl control;
        control.window = ours(child);
        control.id = static_cast<int16_t>(GetDlgCtrlID(child));
        control.kind = kindOf(child);
        control.style = static_cast<uint32_t>(GetWindowLongW(child, GWL_STYLE));
        control.pixels = pixelsOf(child, window);
        control.units = unitsOf(control.pixels, base.right, base.bottom);
        control.enabled = IsWindowEnabled(child);
        // Controls are made in template order, so the n-th child is the
        // n-th item (a drop-down list's height there is its dropped list's).
        if (view.controls.size() + 1 < rects.size())
            control.units = rects[view.controls.size() + 1];
        if (control.kind == ControlKind::ComboBox) {
            const LRESULT count = SendMessageW(child, CB_GETCOUNT, 0, 0);
            for (LRESULT i = 0; i < count; ++i) {
                const LRESULT length = SendMessageW(child, CB_GETLBTEXTLEN, i, 0);
                std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
                const LRESULT got = SendMessageW(child, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
                ComboItem item;
                item.text = win32::narrowWide(text.data(), static_cast<size_t>(got > 0 ? got : 0));
                item.data = SendMessageW(child, CB_GETITEMDATA, i, 0);
                control.items.push_back(std::move(item));
            }
            control.selection = static_cast<int32_t>(SendMessageW(child, CB_GETCURSEL, 0, 0));
        } else {
            control.text = textOf(child);
        }
        view.controls.push_back(std::move(control));
    }
    return view;
}

bool dialogEnded(WindowHandle dialog)
{
    const DialogState* state = stateOf(native(dialog));
    return !state || state->ended;
}

bool chooseComboItem(WindowHandle dialog, int32_t id, int32_t index)
{
    HWND window = native(dialog);
    HWND control = GetDlgItem(window, id);
    if (!stateOf(window) || !control || !IsWindowEnabled(control) ||
        kindOf(control) != ControlKind::ComboBox)
        return false;
    if (SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0) == CB_ERR && index != -1)
        return false;
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(control));
    runPosted(window);
    return true;
}

bool pressButton(WindowHandle dialog, int32_t id)
{
    HWND window = native(dialog);
    HWND control = GetDlgItem(window, id);
    if (!stateOf(window) || !control || !IsWindowEnabled(control) ||
        kindOf(control) != ControlKind::Button)
        return false;
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    runPosted(window);
    return true;
}

bool closeDialog(WindowHandle dialog)
{
    HWND window = native(dialog);
    if (!stateOf(window))
        return false;
    SendMessageW(window, WM_CLOSE, 0, 0);
    runPosted(window);
    return true;
}

std::optional<ControlColors> requestControlColors(WindowHandle dialog, WindowHandle control)
{
    HWND window = native(dialog);
    DialogState* state = stateOf(window);
    if (!state)
        return std::nullopt;
    HWND target = control ? native(control) : window;
    UINT message = WM_CTLCOLORDLG;
    bool combo = false;
    if (control) {
        switch (kindOf(target)) {
        case ControlKind::Button:
            message = WM_CTLCOLORBTN;
            break;
        case ControlKind::ComboBox:
            message = WM_CTLCOLORLISTBOX;
            combo = true;
            break;
        case ControlKind::Static:
            message = WM_CTLCOLORSTATIC;
            break;
        }
    }
    HDC dc = GetDC(target);
    if (!dc)
        return std::nullopt;
    SetTextColor(dc, control && !IsWindowEnabled(target) ? 0x6D6D6D : 0x000000);
    SetBkColor(dc, combo ? 0xFFFFFF : 0xF0F0F0);
    // Straight to the dialog's procedure: the system's default handling
    // would answer its own brush where the procedure leaves the colours alone.
    const intptr_t answer = state->procedure(dialog, message, reinterpret_cast<WParam>(dc),
                                             reinterpret_cast<LParam>(control ? target : window));
    ControlColors colours;
    colours.text = GetTextColor(dc);
    colours.textBackground = GetBkColor(dc);
    colours.brush = reinterpret_cast<BrushHandle>(answer);
    colours.fill = brushColor(colours.brush).value_or(colours.textBackground);
    ReleaseDC(target, dc);
    return colours;
}

}  // namespace krs::platform
