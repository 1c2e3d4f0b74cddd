#pragma once

#include <krs/platform/api.h>
#include <krs/platform/msgbox.h>
#include <krs/platform/types.h>
#include <krs/platform/window.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace krs::platform {

// Modal dialogs. On Windows they are the system's dialogs, made from the
// module's dialog resources; a driver (below) plays the person through the
// dialog's own messages, and without one the dialog waits for a real person.
// The rest of this note describes Linux, which has no desktop for them.
//
// Modal dialogs without a desktop. A dialog is built from a template (the
// classic Windows layout: a header, then one item per control, each aligned
// to 4 bytes) kept as a resource of type kRtDialog in a module. Its window
// and its controls are ordinary windows of window.h, children of the dialog;
// the dialog procedure receives the usual messages: kWmInitDialog, kWmCommand
// with the control id in the low word of wParam and a notification code in
// the high word, the colour requests kWmCtlColor*, kWmClose and kWmDestroy.
//
// Nobody sits in front of the screen, so the modal loop hands the open
// dialog to a driver (a host's own front end, or a test) that reads its
// controls, selects items and presses buttons through the calls at the end
// of this header. Without a driver a dialog cannot be created.
//
// Dialog units become pixels through the font's base units: the cell height
// h = round(points x 96 / 72) and the average width (h + 1) / 2 (the system
// font, 8 x 16, when the template names none); x and widths are du x width / 4,
// y and heights du x h / 8, rounded to nearest. A drop-down combo box's height
// in the template is its dropped list; its field is one cell high plus 8 px.

// Resource type of dialog templates and of string tables.
inline constexpr uint32_t kRtDialog = 5;
inline constexpr uint32_t kRtString = 6;

// Styles that templates use.
inline constexpr uint32_t kWsPopup = 0x80000000;
inline constexpr uint32_t kWsChild = 0x40000000;
inline constexpr uint32_t kWsDisabled = 0x08000000;
inline constexpr uint32_t kWsCaption = 0x00C00000;
inline constexpr uint32_t kWsVScroll = 0x00200000;
inline constexpr uint32_t kWsSysMenu = 0x00080000;
inline constexpr uint32_t kWsTabStop = 0x00010000;
inline constexpr uint32_t kDsSetFont = 0x40;
inline constexpr uint32_t kDsModalFrame = 0x80;
inline constexpr uint32_t kSsSunken = 0x1000;
inline constexpr uint32_t kCbsDropDownList = 0x3;
inline constexpr uint32_t kBsPushButton = 0x0;
inline constexpr uint32_t kBsDefPushButton = 0x1;

// Predefined control classes, as template items name them (0xFFFF, then this).
inline constexpr uint16_t kClassButton = 0x0080;
inline constexpr uint16_t kClassStatic = 0x0082;
inline constexpr uint16_t kClassComboBox = 0x0085;

// The id of a control that nobody addresses (a label).
inline constexpr uint16_t kIdStatic = 0xFFFF;
inline constexpr int32_t kIdCancel = 2;

// Dialog messages.
inline constexpr uint32_t kWmInitDialog = 0x0110;
inline constexpr uint32_t kWmCtlColorMsgBox = 0x0132;
inline constexpr uint32_t kWmCtlColorEdit = 0x0133;
inline constexpr uint32_t kWmCtlColorListBox = 0x0134;
inline constexpr uint32_t kWmCtlColorBtn = 0x0135;
inline constexpr uint32_t kWmCtlColorDlg = 0x0136;
inline constexpr uint32_t kWmCtlColorScrollBar = 0x0137;
inline constexpr uint32_t kWmCtlColorStatic = 0x0138;

// Notification codes of kWmCommand.
inline constexpr uint16_t kBnClicked = 0;
inline constexpr uint16_t kCbnSelChange = 1;

// Combo box messages. Items hold a text and a pointer-sized data value;
// indexes start at 0; kCbErr answers an index that is not there.
inline constexpr uint32_t kCbAddString = 0x0143;     // lParam: zero-terminated text → index
inline constexpr uint32_t kCbGetCount = 0x0146;
inline constexpr uint32_t kCbGetCurSel = 0x0147;     // → index, or kCbErr for none
inline constexpr uint32_t kCbGetLbText = 0x0148;     // wParam index, lParam buffer → length
inline constexpr uint32_t kCbGetLbTextLen = 0x0149;
inline constexpr uint32_t kCbResetContent = 0x014B;
inline constexpr uint32_t kCbSetCurSel = 0x014E;     // wParam index (-1: none) → index or kCbErr
inline constexpr uint32_t kCbGetItemData = 0x0150;
inline constexpr uint32_t kCbSetItemData = 0x0151;
inline constexpr LResult kCbErr = -1;

// Error numbers of dialogs: one that nobody could see, and a control id
// that the dialog does not have.
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorControlIdNotFound = 1421;

constexpr WParam makeWParam(uint16_t low, uint16_t high)
{
    return static_cast<WParam>(low) | (static_cast<WParam>(high) << 16);
}
constexpr uint16_t lowWord(WParam value) { return static_cast<uint16_t>(value & 0xFFFF); }
constexpr uint16_t highWord(WParam value) { return static_cast<uint16_t>((value >> 16) & 0xFFFF); }

// A dialog procedure answers non-zero for a message it handled and 0 to
// leave it to the default handling; for kWmInitDialog the answer is not
// used, and for a colour request it is the brush (0: the system's colours).
using DialogProc = intptr_t (*)(WindowHandle dialog, uint32_t message, WParam wParam,
                                LParam lParam);

// Runs a modal dialog from template id of the module (null: the program)
// with the parent (null, or a window of the calling thread) and gives
// param to kWmInitDialog as lParam. Returns the value given to endDialog,
// 0 when the dialog was closed some other way, or -1 when it could not be
// created: no driver (kErrorNotSupported), no such template (the resource
// errors), a damaged template or a control class other than button, static
// and combo box (kErrorInvalidParameter, kErrorClassDoesNotExist), or a
// parent that is not the calling thread's (the createWindow errors).
KRS_PLATFORM_API intptr_t dialogBoxParam(ModuleHandle module, uint32_t templateId,
                                         WindowHandle parent, DialogProc procedure,
                                         LParam param);
// The same from template bytes held by the caller.
KRS_PLATFORM_API intptr_t dialogBoxIndirectParam(std::span<const uint8_t> templateBytes,
                                                 WindowHandle parent, DialogProc procedure,
                                                 LParam param);

// Ends the modal loop once the current message has been handled; the dialog
// stays usable until then. False for a window that is no open dialog.
KRS_PLATFORM_API bool endDialog(WindowHandle dialog, intptr_t result);
// The control with the id, or null (kErrorInvalidWindowHandle when the
// dialog is none, kErrorControlIdNotFound when it has no such control).
KRS_PLATFORM_API WindowHandle dialogItem(WindowHandle dialog, int32_t id);
KRS_PLATFORM_API LResult sendDlgItemMessage(WindowHandle dialog, int32_t id, uint32_t message,
                                            WParam wParam, LParam lParam);

// Enabled state of a dialog or one of its controls (other windows are not
// modelled: false with kErrorInvalidWindowHandle). enableWindow returns
// whether the window was disabled before.
KRS_PLATFORM_API bool enableWindow(WindowHandle window, bool enable);
KRS_PLATFORM_API bool isWindowEnabled(WindowHandle window);

// Colours are Windows colour values, 0x00BBGGRR.
using BrushHandle = struct BrushTag*;
using DcHandle = struct DcTag*;
inline constexpr uint32_t kClrInvalid = 0xFFFFFFFF;

// Solid brushes, process-wide. A deleted brush is gone: its colour is
// nothing from then on.
KRS_PLATFORM_API BrushHandle createSolidBrush(uint32_t colour);
KRS_PLATFORM_API bool deleteObject(BrushHandle brush);
KRS_PLATFORM_API std::optional<uint32_t> brushColor(BrushHandle brush);
// The device context that a colour request passes in wParam. Both return
// the previous colour, or kClrInvalid for a context that is not live.
KRS_PLATFORM_API uint32_t setTextColor(DcHandle dc, uint32_t colour);
KRS_PLATFORM_API uint32_t setBkColor(DcHandle dc, uint32_t colour);

// A string of a module's string table (kRtString blocks of 16 strings, the
// block of string id i being i / 16 + 1, each string a 16-bit length and its
// characters). Nothing when the module has no such string or its block is
// damaged.
KRS_PLATFORM_API std::optional<std::u16string> loadString(ModuleHandle module, uint32_t id);

// ---- Driving an open dialog ---------------------------------------------

enum class ControlKind { Static, Button, ComboBox };

struct DialogRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct ComboItem {
    std::u16string text;
    LParam data = 0;
};

// One control as a person would see it.
struct DialogControl {
    WindowHandle window = nullptr;
    int32_t id = 0;  // kIdStatic read as a signed 16-bit value gives -1
    ControlKind kind = ControlKind::Static;
    uint32_t style = 0;
    std::u16string text;  // '&' marks the mnemonic letter, "&&" a plain '&'
    DialogRect units;     // in dialog units, as the template has it
    DialogRect pixels;
    bool enabled = true;
    std::vector<ComboItem> items;  // combo boxes
    int32_t selection = -1;        // combo boxes: the current item, -1 for none
};

struct DialogView {
    std::u16string caption;
    uint32_t style = 0;
    std::u16string fontFace;
    uint16_t fontPoints = 0;
    DialogRect units;
    DialogRect pixels;
    std::vector<DialogControl> controls;  // in template order
};

// The driver plays the person in front of the dialog. It runs on the
// dialog's thread once the dialog has been initialised, and may keep the
// dialog as long as it likes, calling the functions below until
// dialogEnded. When it returns with the dialog still open, the dialog is
// closed as by its close box; a dialog that refuses even that is destroyed
// and gives 0. A driver may be called again for a dialog that the
// procedure opens in turn.
using DialogDriver = void (*)(void* context, WindowHandle dialog);
// Installs the driver for the whole process (null: none) and returns the
// previous one. Like the message-box hook, a dialog that has already picked
// the previous driver may still run it.
KRS_PLATFORM_API DialogDriver setDialogDriver(DialogDriver driver, void* context);

// What the open dialog shows now; nothing for a window that is no dialog.
KRS_PLATFORM_API std::optional<DialogView> viewDialog(WindowHandle dialog);
// True once endDialog has been called, or for a window that is no dialog.
KRS_PLATFORM_API bool dialogEnded(WindowHandle dialog);

// The person's actions. Each acts as the control would, then runs what the
// modal loop would run before the next action (messages posted to the
// thread). A disabled control, or one that is not there, takes no action:
// false.
//
// Selects item index in the combo box and notifies the dialog (kCbnSelChange).
KRS_PLATFORM_API bool chooseComboItem(WindowHandle dialog, int32_t id, int32_t index);
// Presses the button (kBnClicked).
KRS_PLATFORM_API bool pressButton(WindowHandle dialog, int32_t id);
// The close box: kWmClose, which the default handling turns into the
// Cancel button's command.
KRS_PLATFORM_API bool closeDialog(WindowHandle dialog);

// What a colour request of the control (null: the dialog's own background)
// leaves: the text colour, the text's background colour and the colour
// the area is filled with, the brush's when the procedure gave one.
struct ControlColors {
    uint32_t text = 0;
    uint32_t textBackground = 0;
    uint32_t fill = 0;
    BrushHandle brush = nullptr;  // null: the system's own
};
// Sends the request the control makes when it is drawn: kWmCtlColorDlg for
// the dialog, kWmCtlColorStatic for statics, kWmCtlColorBtn for buttons and
// kWmCtlColorListBox for combo boxes. The context starts with the system's
// colours (text 0x000000, disabled text 0x6D6D6D; background 0xF0F0F0, or
// 0xFFFFFF for combo boxes), and keeps what the procedure sets on it.
KRS_PLATFORM_API std::optional<ControlColors> requestControlColors(WindowHandle dialog,
                                                                   WindowHandle control);

}  // namespace krs::platform
