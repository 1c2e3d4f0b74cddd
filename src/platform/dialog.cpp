/*
 * Runs modal dialogs from classic template bytes, with an installed driver acting in place of a
 * person at the screen. dialogBoxParam finds the template, parseTemplate turns it into plain
 * records, and runModal creates the windows, sends the init message and hands the dialog to the
 * driver. The driver looks at it through viewDialog and requestControlColors and acts through
 * chooseComboItem, pressButton and closeDialog, which send the dialog procedure the messages that
 * real input would cause. endDialog only records the result, and runModal destroys the window
 * afterwards. setDialogDriver has to be called first, or no dialog opens.
 */
#include <krs/platform/dialog.h>

#include <krs/platform/error.h>
#include <krs/platform/resource.h>
#include <krs/platform/text.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

// The dialog engine sits on the window layer: dialogs and controls are
// windows, and what makes them dialogs (templates, controls' contents,
// enabled state, the modal loop) is kept here. Its state sits behind one
// mutex that is never held while a dialog procedure or the driver runs.

namespace krs::platform {

namespace {

// The class name that Windows itself gives to dialog windows.
constexpr char16_t kDialogClass[] = u"#32770";
constexpr char16_t kButtonClass[] = u"Button";
constexpr char16_t kStaticClass[] = u"Static";
constexpr char16_t kComboBoxClass[] = u"ComboBox";

// The colours a control starts with in requestControlColors, before the dialog procedure changes
// them.
constexpr uint32_t kSystemText = 0x000000;
constexpr uint32_t kSystemGrayText = 0x6D6D6D;
constexpr uint32_t kSystemFace = 0xF0F0F0;
constexpr uint32_t kSystemWindow = 0xFFFFFF;

// ---- Templates -------------------------------------------------------------

struct ItemTemplate {
    // Position and size are in dialog units here; createDialog turns them into pixels.
    uint32_t style = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint16_t id = 0;
    ControlKind kind = ControlKind::Static;
    std::u16string text;
};

struct DialogTemplate {
    uint32_t style = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::u16string caption;
    // Filled from the template only when the style has kDsSetFont. Zero points make baseUnits fall
    // back to its fixed size.
    uint16_t points = 0;
    std::u16string face;
    std::vector<ItemTemplate> items;
};

struct TextOrOrdinal {
    std::u16string text;
    bool isOrdinal = false;
    uint16_t ordinal = 0;
};

// Reads the classic template layout; every field is checked against the
// bytes that are really there.
class TemplateReader {
public:
    // Keeps a view, not a copy, so the bytes must outlive the reader. After a failed read the
    // numbers come back as 0, which lets a caller read a run of fields and test ok() once at the
    // end.
    explicit TemplateReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    bool ok() const { return m_ok; }

    uint16_t u16()
    {
        uint16_t value = 0;
        take(&value, sizeof value);
        return value;
    }
    uint32_t u32()
    {
        uint32_t value = 0;
        take(&value, sizeof value);
        return value;
    }
    int16_t i16() { return static_cast<int16_t>(u16()); }

    std::u16string text()
    {
        std::u16string out;
        while (m_ok) {
            const char16_t c = u16();
            // A failed read also returns 0, so both cases end the loop. A text whose terminator is
            // missing leaves ok() false.
            if (!m_ok || c == 0)
                break;
            out.push_back(c);
        }
        return out;
    }
    // A text, or 0xFFFF and a 16-bit number.
    TextOrOrdinal textOrOrdinal()
    {
        // Only looked at, not consumed: an ordinary text must still begin with this unit.
        if (peek16() == 0xFFFF) {
            u16();
            return {{}, true, u16()};
        }
        return {text(), false, 0};
    }
    void alignTo4()
    {
        // Counted from the start of the bytes: position 18 moves to 20, and 20 stays. Padding that
        // would reach past the end counts as a truncated template.
        const size_t aligned = (m_pos + 3) & ~size_t{3};
        if (aligned > m_bytes.size()) {
            m_ok = false;
            return;
        }
        m_pos = aligned;
    }
    void skip(size_t count)
    {
        // Compared with what is left rather than added to the position, so a large count cannot
        // overflow.
        if (count > m_bytes.size() - m_pos) {
            m_ok = false;
            return;
        }
        m_pos += count;
    }

private:
    uint16_t peek16() const
    {
        // Too few bytes give 0 without marking a failure; the read that follows reports it.
        if (!m_ok || m_bytes.size() - m_pos < 2)
            return 0;
        uint16_t value = 0;
        std::memcpy(&value, m_bytes.data() + m_pos, 2);
        return value;
    }
    void take(void* out, size_t size)
    {
        if (!m_ok || m_bytes.size() - m_pos < size) {
            m_ok = false;
            return;
        }
        // Copied byte by byte, because a field need not lie at an aligned address.
        std::memcpy(out, m_bytes.data() + m_pos, size);
        m_pos += size;
    }

    std::span<const uint8_t> m_bytes;
    // Stays at or below the size of the bytes, which keeps the subtractions above from wrapping.
    size_t m_pos = 0;
    bool m_ok = true;
};

std::optional<ControlKind> kindOf(const TextOrOrdinal& name)
{
    // A class may be given by number or by name. Anything but these three kinds yields nothing,
    // and parseTemplate then refuses the whole template.
    if (name.isOrdinal) {
        switch (name.ordinal) {
        case kClassButton: return ControlKind::Button;
        case kClassStatic: return ControlKind::Static;
        case kClassComboBox: return ControlKind::ComboBox;
        default: return std::nullopt;
        }
    }
    if (equalsIgnoringCase(name.text, kButtonClass))
        return ControlKind::Button;
    if (equalsIgnoringCase(name.text, kStaticClass))
        return ControlKind::Static;
    if (equalsIgnoringCase(name.text, kComboBoxClass))
        return ControlKind::ComboBox;
    return std::nullopt;
}

// Sets the last error on failure.
std::optional<DialogTemplate> parseTemplate(std::span<const uint8_t> bytes)
{
    TemplateReader in(bytes);
    DialogTemplate out;
    out.style = in.u32();
    // The extended layout starts with version 1 and 0xFFFF where the style is.
    if (in.ok() && out.style == 0xFFFF0001u) {
        setLastError(kErrorInvalidParameter);
        return std::nullopt;
    }
    // Fields that are not used are still read, because the position of each later field depends on
    // them.
    in.u32();  // extended style
    const uint16_t count = in.u16();
    out.x = in.i16();
    out.y = in.i16();
    out.cx = in.i16();
    out.cy = in.i16();
    in.textOrOrdinal();  // menu: dialogs here have none
    in.textOrOrdinal();  // window class: always the dialog class here
    out.caption = in.text();
    // The font fields are there only with this style bit; reading them without it would swallow
    // the start of the first item.
    if (out.style & kDsSetFont) {
        out.points = in.u16();
        out.face = in.text();
    }
    // The ok() test ends the loop on truncated data, whatever count the header claims.
    for (uint16_t i = 0; i < count && in.ok(); ++i) {
        in.alignTo4();
        ItemTemplate item;
        item.style = in.u32();
        in.u32();  // extended style
        item.x = in.i16();
        item.y = in.i16();
        item.cx = in.i16();
        item.cy = in.i16();
        item.id = in.u16();
        const TextOrOrdinal className = in.textOrOrdinal();
        // Tested before the class is looked up, so a template cut off here is reported as a bad
        // parameter and not as an unknown class.
        if (!in.ok())
            break;
        const auto kind = kindOf(className);
        if (!kind) {
            setLastError(kErrorClassDoesNotExist);
            return std::nullopt;
        }
        item.kind = *kind;
        item.text = in.textOrOrdinal().text;  // an ordinal names an image: no text
        in.skip(in.u16());                         // creation data
        out.items.push_back(std::move(item));
    }
    if (!in.ok()) {
        setLastError(kErrorInvalidParameter);
        return std::nullopt;
    }
    return out;
}

// ---- Dialog units ----------------------------------------------------------

struct BaseUnits {
    // The pixels that 4 horizontal and 8 vertical dialog units cover.
    int32_t width;
    int32_t height;
};

BaseUnits baseUnits(const DialogTemplate& t)
{
    if (!(t.style & kDsSetFont) || t.points == 0)
        return {8, 16};
    // Points to pixels at 96 per inch, rounded to nearest, with the width taken as half the
    // height, rounded up. For 8 points: (768 + 36) / 72 = 11 high and (11 + 1) / 2 = 6 wide.
    const int32_t height = (static_cast<int32_t>(t.points) * 96 + 36) / 72;
    return {(height + 1) / 2, height};
}

// MulDiv's rounding: to nearest, halves away from zero.
int32_t scale(int32_t units, int32_t base, int32_t divisor)
{
    // For 7 units at base 6 and divisor 4, 42 / 4 = 10.5 becomes (42 + 2) / 4 = 11. The negative
    // branch mirrors it, so -7 gives -11. The product is 64-bit so that large values cannot
    // overflow.
    const int64_t product = static_cast<int64_t>(units) * base;
    const int64_t half = divisor / 2;
    return static_cast<int32_t>(product >= 0 ? (product + half) / divisor
                                             : -((-product + half) / divisor));
}

DialogRect toPixels(const DialogRect& units, BaseUnits base)
{
    // With the fallback base of 8 by 16, a control of 50 by 14 units becomes 100 by 28 pixels.
    return {scale(units.x, base.width, 4), scale(units.y, base.height, 8),
            scale(units.width, base.width, 4), scale(units.height, base.height, 8)};
}

// ---- State -----------------------------------------------------------------

// What a person sees of a control, and the dialog it sits on.
struct Control : DialogControl {
    WindowHandle dialog = nullptr;
};

struct Dialog {
    DialogProc procedure = nullptr;
    std::u16string caption;
    uint32_t style = 0;
    std::u16string face;
    uint16_t points = 0;
    DialogRect units;
    DialogRect pixels;
    // Handles only. A destroyed control leaves the controls map but stays listed here, so users of
    // this list have to cope with a lookup that finds nothing.
    std::vector<WindowHandle> controls;  // template order
    bool enabled = true;
    // Set by endDialog while the window still exists. From then on chooseComboItem, pressButton
    // and closeDialog refuse the dialog.
    bool ended = false;
    intptr_t result = 0;
};

// No drawing surface, just the two colours a dialog procedure may change while it answers one
// colour request.
struct DeviceContext {
    uint32_t text;
    uint32_t background;
};

struct Driver {
    DialogDriver driver = nullptr;
    void* context = nullptr;
};

// Handles are used as plain numbers, for windows as well as for the invented brush and context
// values.
uintptr_t key(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

struct State {
    std::mutex mutex;
    std::map<uintptr_t, Dialog> dialogs;
    std::map<uintptr_t, Control> controls;
    std::map<uintptr_t, uint32_t> brushes;
    std::map<uintptr_t, DeviceContext> contexts;
    // Brushes and contexts are numbered apart from windows, never reused.
    uintptr_t nextObject = 0x100;
    Driver driver;
};

State& state()
{
    static State* const s = new State;  // outlives threads still ending at exit
    return *s;
}

using Lock = std::unique_lock<std::mutex>;

Dialog* findDialog(State& s, WindowHandle window)
{
    // The caller must hold the mutex, and the pointer is good only while it does: once it is
    // released, the entry may be erased.
    const auto it = s.dialogs.find(key(window));
    return it == s.dialogs.end() ? nullptr : &it->second;
}

Control* findControl(State& s, WindowHandle window)
{
    const auto it = s.controls.find(key(window));
    return it == s.controls.end() ? nullptr : &it->second;
}

WindowHandle controlWindow(State& s, WindowHandle dialog, int32_t id)
{
    const Dialog* const d = findDialog(s, dialog);
    if (!d)
        return nullptr;
    // With duplicate ids the first control in template order wins.
    for (WindowHandle window : d->controls) {
        const Control* const c = findControl(s, window);
        // Ids are 16-bit in templates: -1 and 0xFFFF name the same label.
        if (c && static_cast<uint16_t>(c->id) == static_cast<uint16_t>(id))
            return window;
    }
    return nullptr;
}

Control* findControlById(State& s, WindowHandle dialog, int32_t id)
{
    const WindowHandle window = controlWindow(s, dialog, id);
    return window ? findControl(s, window) : nullptr;
}

LResult comboMessage(Control& c, uint32_t message, WParam wParam, LParam lParam)
{
    // Runs with the mutex held, so it works on the control alone and calls nothing that could send
    // a message.
    const auto count = static_cast<int32_t>(c.items.size());
    const auto index = static_cast<int32_t>(static_cast<intptr_t>(wParam));
    const bool valid = index >= 0 && index < count;
    switch (message) {
    case kCbAddString: {
        const auto* text = reinterpret_cast<const char16_t*>(lParam);
        c.items.push_back({text ? std::u16string(text) : std::u16string(), 0});
        // The count taken before the insertion is the index of the new item: 0 for the first one.
        return count;
    }
    case kCbGetCount:
        return count;
    case kCbGetCurSel:
        return c.selection;
    case kCbSetCurSel:
        // An index out of range, -1 included, clears the selection and still answers kCbErr.
        c.selection = valid ? index : -1;
        return valid ? index : kCbErr;
    case kCbGetItemData:
        return valid ? c.items[static_cast<size_t>(index)].data : kCbErr;
    case kCbSetItemData:
        if (!valid)
            return kCbErr;
        c.items[static_cast<size_t>(index)].data = lParam;
        return 1;
    case kCbGetLbTextLen:
        return valid ? static_cast<LResult>(c.items[static_cast<size_t>(index)].text.size())
                     : kCbErr;
    // The buffer's size is not passed, so the caller must provide room for the length from
    // kCbGetLbTextLen plus one terminator.
    case kCbGetLbText: {
        auto* buffer = reinterpret_cast<char16_t*>(lParam);
        if (!valid || !buffer)
            return kCbErr;
        const std::u16string& text = c.items[static_cast<size_t>(index)].text;
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = 0;
        return static_cast<LResult>(text.size());
    }
    case kCbResetContent:
        c.items.clear();
        c.selection = -1;
        return 0;
    default:
        return 0;
    }
}

LResult controlProc(WindowHandle window, uint32_t message, WParam wParam, LParam lParam)
{
    // Serves all three control classes. The stored entry goes away with the window, and only combo
    // boxes have messages answered from it.
    State& s = state();
    Lock lock(s.mutex);
    Control* const c = findControl(s, window);
    if (message == kWmDestroy) {
        s.controls.erase(key(window));
        return 0;
    }
    if (c && c->kind == ControlKind::ComboBox && message >= kCbAddString &&
        message <= kCbSetItemData)
        return comboMessage(*c, message, wParam, lParam);
    // The default handling may send further messages back here, and the mutex cannot be locked
    // twice by the same thread.
    lock.unlock();
    return defWindowProc(window, message, wParam, lParam);
}

bool isColorRequest(uint32_t message)
{
    return message >= kWmCtlColorMsgBox && message <= kWmCtlColorStatic;
}

LResult dialogWindowProc(WindowHandle window, uint32_t message, WParam wParam, LParam lParam)
{
    State& s = state();
    Lock lock(s.mutex);
    const Dialog* const d = findDialog(s, window);
    // Reached for messages sent while the window is still being created, before createDialog
    // stores its entry, and after runModal has erased it.
    if (!d) {
        lock.unlock();
        return message == kWmClose ? 0 : defWindowProc(window, message, wParam, lParam);
    }
    // Copied before unlocking, because the entry may change or vanish while the procedure runs.
    const DialogProc procedure = d->procedure;
    lock.unlock();
    const intptr_t answer = procedure(window, message, wParam, lParam);
    // The answer to a colour request is a brush handle, so zero has a meaning too and is passed
    // on. For other messages nonzero means the procedure has dealt with it.
    if (isColorRequest(message) || answer != 0)
        return answer;
    switch (message) {
    case kWmClose: {
        // The close box stands for Cancel, unless Cancel is there and disabled.
        lock.lock();
        const Control* const cancel = findControlById(s, window, kIdCancel);
        if (cancel && !cancel->enabled)
            return 0;
        // The command is sent even when the dialog has no Cancel control; the handle is then null.
        const WindowHandle cancelWindow = controlWindow(s, window, kIdCancel);
        lock.unlock();
        sendMessage(window, kWmCommand, makeWParam(kIdCancel, kBnClicked),
                    reinterpret_cast<LParam>(cancelWindow));
        return 0;
    }
    case kWmSysCommand:
        // The system uses the low four bits of this value itself, so they are masked off before
        // the comparison.
        if ((wParam & 0xFFF0) == kScClose)
            sendMessage(window, kWmClose, 0, 0);
        return 0;
    default:
        return 0;  // a dialog is never destroyed by the default handling
    }
}

bool registerClasses()
{
    // Runs once in the process and keeps its answer, a failure included. Registration results are
    // not looked at; the lookup below tells whether each name leads to our procedure.
    static const bool registered = [] {
        for (const char16_t* name : {kButtonClass, kStaticClass, kComboBoxClass}) {
            WindowClassInfo info;
            info.name = name;
            info.procedure = controlProc;
            registerWindowClass(info);
        }
        WindowClassInfo info;
        info.name = kDialogClass;
        info.procedure = dialogWindowProc;
        registerWindowClass(info);
        // Someone else holding one of the names would get our messages wrong.
        WindowClassInfo found;
        return windowClassInfo(kDialogClass, &found) && found.procedure == dialogWindowProc &&
               windowClassInfo(kComboBoxClass, &found) && found.procedure == controlProc &&
               windowClassInfo(kStaticClass, &found) && found.procedure == controlProc &&
               windowClassInfo(kButtonClass, &found) && found.procedure == controlProc;
    }();
    if (!registered)
        setLastError(kErrorClassAlreadyExists);
    return registered;
}

const char16_t* classNameOf(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Button: return kButtonClass;
    case ControlKind::ComboBox: return kComboBoxClass;
    case ControlKind::Static: break;
    }
    return kStaticClass;
}

// The messages a modal loop would run between two actions of the person. A
// quit ends the dialog and is posted again for the loop outside.
void runPending(WindowHandle dialog)
{
    Message message;
    // The null filter takes messages for any window of the thread, not just the dialog's. After a
    // quit the method returns at once; staying in the loop would pick up the quit it has just
    // posted again.
    while (peekMessage(&message, nullptr, 0, 0, kPmRemove)) {
        if (message.message == kWmQuit) {
            endDialog(dialog, 0);
            postQuitMessage(static_cast<int32_t>(message.wParam));
            return;
        }
        dispatchMessage(message);
    }
}

// Creates the dialog window and its controls; null (with the last error) when
// any of them cannot be made.
WindowHandle createDialog(const DialogTemplate& t, WindowHandle parent, DialogProc procedure)
{
    const BaseUnits base = baseUnits(t);
    Dialog dialog;
    dialog.procedure = procedure;
    dialog.caption = t.caption;
    dialog.style = t.style;
    dialog.face = t.face;
    dialog.points = t.points;
    dialog.units = {t.x, t.y, t.cx, t.cy};
    dialog.pixels = toPixels(dialog.units, base);
    // The visible style is held back so that the window is not shown before the init message has
    // filled its controls; runModal shows it.
    const WindowHandle window =
        createWindow(0, kDialogClass, t.caption, t.style & ~kWsVisible, dialog.pixels.x,
                     dialog.pixels.y, dialog.pixels.width, dialog.pixels.height, parent, 0,
                     nullptr, nullptr);
    if (!window)
        return nullptr;
    {
        State& s = state();
        const Lock lock(s.mutex);
        dialog.enabled = !(t.style & kWsDisabled);
        s.dialogs.emplace(key(window), std::move(dialog));
    }
    for (const ItemTemplate& item : t.items) {
        Control control;
        control.dialog = window;
        // Made signed, so that 0xFFFF, the usual id of a label, reads as -1.
        control.id = static_cast<int16_t>(item.id);
        control.kind = item.kind;
        control.style = item.style;
        control.text = item.text;
        control.units = {item.x, item.y, item.cx, item.cy};
        control.pixels = toPixels(control.units, base);
        // The template's height for a combo box includes the dropped-down list. The pixel height
        // covers the closed box: with an 11-pixel base that is 19. The units keep the template's
        // value.
        if (item.kind == ControlKind::ComboBox)
            control.pixels.height = base.height + 8;
        control.enabled = !(item.style & kWsDisabled);
        const WindowHandle child = createWindow(
            0, classNameOf(item.kind), item.text, item.style | kWsChild, control.pixels.x,
            control.pixels.y, control.pixels.width, control.pixels.height, window, item.id,
            nullptr, nullptr);
        if (!child) {
            // Destroying the window may set another error, so the one that explains the failure is
            // put back.
            const uint32_t error = lastError();
            destroyWindow(window);
            setLastError(error);
            return nullptr;
        }
        State& s = state();
        const Lock lock(s.mutex);
        // Both records are made under one lock, so no other thread sees a control that its dialog
        // does not list.
        control.window = child;
        s.controls.emplace(key(child), std::move(control));
        if (Dialog* const d = findDialog(s, window))
            d->controls.push_back(child);
    }
    return window;
}

intptr_t runModal(const DialogTemplate& t, WindowHandle parent, DialogProc procedure,
                  LParam param)
{
    // Taken as a copy, so the driver runs without the mutex, and replacing it during a dialog
    // affects only later ones.
    Driver driver;
    {
        State& s = state();
        const Lock lock(s.mutex);
        driver = s.driver;
    }
    // With nobody to act, the dialog would have no one to end it, so it fails before any window is
    // made.
    if (!driver.driver) {
        setLastError(kErrorNotSupported);
        return -1;
    }
    if (!procedure) {
        setLastError(kErrorInvalidParameter);
        return -1;
    }
    if (!registerClasses())
        return -1;
    const WindowHandle dialog = createDialog(t, parent, procedure);
    if (!dialog)
        return -1;

    // The first control in the template goes along with the init message as the one to get the
    // focus, or null when there are no controls.
    WindowHandle focus = nullptr;
    {
        State& s = state();
        const Lock lock(s.mutex);
        const Dialog* const d = findDialog(s, dialog);
        if (d && !d->controls.empty())
            focus = d->controls.front();
    }
    procedure(dialog, kWmInitDialog, reinterpret_cast<WParam>(focus), param);
    // The init handler may already have destroyed the window.
    if (isWindow(dialog))
        showWindow(dialog, kSwShow);
    // Asked again before each step, since any of them may end the dialog. When the init handler
    // calls endDialog, the driver is not run at all.
    if (!dialogEnded(dialog))
        runPending(dialog);
    if (!dialogEnded(dialog))
        driver.driver(driver.context, dialog);
    // A driver that returns without ending the dialog counts as using the close box, so this
    // function does not wait for more input.
    if (!dialogEnded(dialog))
        closeDialog(dialog);

    // Stays 0 when the procedure declined even the close and no result was recorded.
    intptr_t result = 0;
    {
        State& s = state();
        const Lock lock(s.mutex);
        if (const Dialog* const d = findDialog(s, dialog); d && d->ended)
            result = d->result;
    }
    // Destroyed while its entry still exists, so that the dialog procedure receives the messages
    // of its own destruction.
    if (isWindow(dialog))
        destroyWindow(dialog);
    State& s = state();
    const Lock lock(s.mutex);
    s.dialogs.erase(key(dialog));
    return result;
}

// The caller must hold the mutex. The number serves as a handle and does not point to anything.
uintptr_t newObject(State& s) { return s.nextObject++; }

}  // namespace

intptr_t dialogBoxParam(ModuleHandle module, uint32_t templateId, WindowHandle parent,
                        DialogProc procedure, LParam param)
{
    const auto bytes = findResource(module, kRtDialog, templateId);
    if (bytes.empty())
        return -1;  // findResource said why
    return dialogBoxIndirectParam(bytes, parent, procedure, param);
}

intptr_t dialogBoxIndirectParam(std::span<const uint8_t> templateBytes, WindowHandle parent,
                                DialogProc procedure, LParam param)
{
    // Every failure before the dialog runs is answered with -1 and a last error.
    const auto parsed = parseTemplate(templateBytes);
    if (!parsed)
        return -1;
    return runModal(*parsed, parent, procedure, param);
}

bool endDialog(WindowHandle dialog, intptr_t result)
{
    State& s = state();
    const Lock lock(s.mutex);
    Dialog* const d = findDialog(s, dialog);
    if (!d) {
        setLastError(kErrorInvalidWindowHandle);
        return false;
    }
    // The first result stands: ending with 1 and then with 2 keeps 1, and both calls return true.
    // A quit that arrives later therefore cannot replace an answer already given.
    if (!d->ended) {
        d->ended = true;
        d->result = result;
    }
    return true;
}

WindowHandle dialogItem(WindowHandle dialog, int32_t id)
{
    State& s = state();
    const Lock lock(s.mutex);
    // Checked by itself so that an unknown dialog and an unknown id leave different errors.
    if (!findDialog(s, dialog)) {
        setLastError(kErrorInvalidWindowHandle);
        return nullptr;
    }
    const WindowHandle window = controlWindow(s, dialog, id);
    if (!window)
        setLastError(kErrorControlIdNotFound);
    return window;
}

LResult sendDlgItemMessage(WindowHandle dialog, int32_t id, uint32_t message, WParam wParam,
                           LParam lParam)
{
    // dialogItem has released the mutex by the time the message is sent, which the receiving
    // procedure needs. A missing control gives 0, so only the last error tells it from a real
    // answer of 0.
    const WindowHandle control = dialogItem(dialog, id);
    return control ? sendMessage(control, message, wParam, lParam) : 0;
}

bool enableWindow(WindowHandle window, bool enable)
{
    State& s = state();
    const Lock lock(s.mutex);
    bool* flag = nullptr;
    if (Dialog* const d = findDialog(s, window))
        flag = &d->enabled;
    else if (Control* const c = findControl(s, window))
        flag = &c->enabled;
    if (!flag) {
        setLastError(kErrorInvalidWindowHandle);
        return false;
    }
    // True when the window was disabled before the call, as on Windows; it does not tell whether
    // the call succeeded.
    return !std::exchange(*flag, enable);
}

bool isWindowEnabled(WindowHandle window)
{
    State& s = state();
    const Lock lock(s.mutex);
    if (const Dialog* const d = findDialog(s, window))
        return d->enabled;
    if (const Control* const c = findControl(s, window))
        return c->enabled;
    // An unknown window also reads as disabled; the last error tells the two apart.
    setLastError(kErrorInvalidWindowHandle);
    return false;
}

BrushHandle createSolidBrush(uint32_t colour)
{
    State& s = state();
    const Lock lock(s.mutex);
    const uintptr_t value = newObject(s);
    // A colour uses the low 24 bits, so the top byte is dropped. Equal colours still get separate
    // handles, each to be deleted once.
    s.brushes.emplace(value, colour & 0x00FFFFFF);
    return reinterpret_cast<BrushHandle>(value);
}

bool deleteObject(BrushHandle brush)
{
    State& s = state();
    const Lock lock(s.mutex);
    if (s.brushes.erase(key(brush)) == 0) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    return true;
}

std::optional<uint32_t> brushColor(BrushHandle brush)
{
    State& s = state();
    const Lock lock(s.mutex);
    const auto it = s.brushes.find(key(brush));
    if (it == s.brushes.end())
        return std::nullopt;
    return it->second;
}

uint32_t setTextColor(DcHandle dc, uint32_t colour)
{
    State& s = state();
    const Lock lock(s.mutex);
    const auto it = s.contexts.find(key(dc));
    // Returns the colour that was set before. A context exists only while requestControlColors
    // waits for its answer, so at other times the result is kClrInvalid.
    return it == s.contexts.end() ? kClrInvalid : std::exchange(it->second.text, colour);
}

uint32_t setBkColor(DcHandle dc, uint32_t colour)
{
    State& s = state();
    const Lock lock(s.mutex);
    const auto it = s.contexts.find(key(dc));
    return it == s.contexts.end() ? kClrInvalid : std::exchange(it->second.background, colour);
}

std::optional<std::u16string> loadString(ModuleHandle module, uint32_t id)
{
    // Strings are stored in blocks of 16, numbered from 1. Id 37 is in block 37 / 16 + 1 = 3,
    // behind 37 % 16 = 5 other strings.
    const auto block = findResource(module, kRtString, id / 16 + 1);
    if (block.empty())
        return std::nullopt;
    TemplateReader in(block);
    for (uint32_t i = 0; i < id % 16; ++i)
        in.skip(size_t{in.u16()} * 2);
    const uint16_t length = in.u16();
    std::u16string text(length, u'\0');
    for (char16_t& c : text)
        c = in.u16();
    // An empty place in a block cannot be told from an empty string, so both are reported as
    // missing.
    if (!in.ok() || length == 0)
        return std::nullopt;
    return text;
}

DialogDriver setDialogDriver(DialogDriver driver, void* context)
{
    State& s = state();
    const Lock lock(s.mutex);
    const DialogDriver previous = s.driver.driver;
    // A context is dropped when the driver is removed, so no stale pointer is kept.
    s.driver = {driver, driver ? context : nullptr};
    return previous;
}

std::optional<DialogView> viewDialog(WindowHandle dialog)
{
    State& s = state();
    const Lock lock(s.mutex);
    const Dialog* const d = findDialog(s, dialog);
    if (!d)
        return std::nullopt;
    // The view is a copy taken under one lock, so it does not follow later changes. The dialog
    // handle is left out of the copied controls, and destroyed controls are skipped.
    DialogView view{d->caption, d->style, d->face, d->points, d->units, d->pixels, {}};
    for (WindowHandle window : d->controls) {
        if (const Control* const c = findControl(s, window))
            view.controls.push_back(*c);
    }
    return view;
}

bool dialogEnded(WindowHandle dialog)
{
    State& s = state();
    const Lock lock(s.mutex);
    const Dialog* const d = findDialog(s, dialog);
    // A dialog that is not known counts as ended, which stops runModal from going on with one that
    // is gone.
    return !d || d->ended;
}

namespace {

// The control, when a person could use it now: the dialog open and enabled,
// the control of the kind and enabled.
WindowHandle usableControl(WindowHandle dialog, int32_t id, ControlKind kind)
{
    // The mutex is released on return, so the answer describes that moment; a caller that goes on
    // to change the control has to look it up again.
    State& s = state();
    const Lock lock(s.mutex);
    const Dialog* const d = findDialog(s, dialog);
    if (!d || d->ended || !d->enabled)
        return nullptr;
    const Control* const c = findControlById(s, dialog, id);
    if (!c || c->kind != kind || !c->enabled)
        return nullptr;
    return controlWindow(s, dialog, id);
}

}  // namespace

bool chooseComboItem(WindowHandle dialog, int32_t id, int32_t index)
{
    const WindowHandle control = usableControl(dialog, id, ControlKind::ComboBox);
    if (!control)
        return false;
    {
        State& s = state();
        const Lock lock(s.mutex);
        // Looked up once more because the lock was given up in between and the control may be
        // gone.
        Control* const c = findControl(s, control);
        if (!c || index < 0 || index >= static_cast<int32_t>(c->items.size()))
            return false;
        // Stored before the command is sent, so a procedure that asks for the selection while
        // handling the change sees the new item. The block then ends and frees the mutex for it.
        c->selection = index;
    }
    sendMessage(dialog, kWmCommand, makeWParam(static_cast<uint16_t>(id), kCbnSelChange),
                reinterpret_cast<LParam>(control));
    runPending(dialog);
    return true;
}

bool pressButton(WindowHandle dialog, int32_t id)
{
    const WindowHandle control = usableControl(dialog, id, ControlKind::Button);
    if (!control)
        return false;
    sendMessage(dialog, kWmCommand, makeWParam(static_cast<uint16_t>(id), kBnClicked),
                reinterpret_cast<LParam>(control));
    // Messages the procedure posted while handling the click are dispatched now, so their effects
    // are there when the driver looks next. True means the click was delivered, whatever the
    // dialog did with it.
    runPending(dialog);
    return true;
}

bool closeDialog(WindowHandle dialog)
{
    {
        State& s = state();
        const Lock lock(s.mutex);
        const Dialog* const d = findDialog(s, dialog);
        if (!d || d->ended)
            return false;
    }
    // This only asks: the procedure may refuse, or Cancel may be disabled, and the dialog then
    // stays open although true is returned.
    sendMessage(dialog, kWmClose, 0, 0);
    runPending(dialog);
    return true;
}

std::optional<ControlColors> requestControlColors(WindowHandle dialog, WindowHandle control)
{
    State& s = state();
    Lock lock(s.mutex);
    if (!findDialog(s, dialog))
        return std::nullopt;
    // A null control asks about the dialog's own surface.
    uint32_t message = kWmCtlColorDlg;
    uint32_t text = kSystemText;
    uint32_t background = kSystemFace;
    if (control) {
        const Control* const c = findControl(s, control);
        // A control of another dialog is refused, since the request goes to the procedure of this
        // one.
        if (!c || c->dialog != dialog)
            return std::nullopt;
        if (!c->enabled)
            text = kSystemGrayText;
        switch (c->kind) {
        case ControlKind::Static: message = kWmCtlColorStatic; break;
        case ControlKind::Button: message = kWmCtlColorBtn; break;
        case ControlKind::ComboBox:
            message = kWmCtlColorListBox;
            background = kSystemWindow;
            break;
        }
    }
    // The context has to be stored before the mutex is released: the procedure calls setTextColor
    // and setBkColor with this handle while it handles the message.
    const uintptr_t dc = newObject(s);
    s.contexts.emplace(dc, DeviceContext{text, background});
    lock.unlock();
    const LResult answer =
        sendMessage(dialog, message, dc, reinterpret_cast<LParam>(control ? control : dialog));
    lock.lock();
    // Read after the answer, so it holds the colours the procedure chose, or the defaults it left
    // alone. The context is then erased, and its number is not given out again.
    const DeviceContext seen = s.contexts[dc];
    s.contexts.erase(dc);
    ControlColors colours{seen.text, seen.background, background, nullptr};
    // Zero or a brush already deleted is not found here; the fill then stays the default
    // background and the brush stays null.
    if (const auto it = s.brushes.find(static_cast<uintptr_t>(answer)); it != s.brushes.end()) {
        colours.fill = it->second;
        colours.brush = reinterpret_cast<BrushHandle>(it->first);
    }
    return colours;
}

}  // namespace krs::platform
