/*
 * Runs modal dialogs from templates built in memory, with a driver callback playing the person at
 * the screen. Template writes the bytes and run() opens the dialog; recordingProc logs each
 * message in m_procedure and lets the test's answer reply, while drive() runs m_act on the open
 * dialog. Checks inside m_act see the live windows, and checks after run() see the result and the
 * log. The procedure finds its record through a global, so dialogs must run between SetUp and
 * TearDown. The last test reads string tables from loaded modules instead.
 */
#include <krs/platform/dialog.h>

#include <krs/platform/error.h>
#include <krs/platform/module.h>
#include <krs/platform/text.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace krs::platform {
namespace {

// Template bytes in the classic layout, written field by field.
class Template {
public:
    Template(uint32_t style, int16_t cx, int16_t cy, std::u16string_view caption,
             uint16_t points = 0, std::u16string_view face = u"")
    {
        // The font fields come after the caption only if the style has kDsSetFont, so this bit and
        // the fields written below must both depend on points.
        u32(style | (points ? kDsSetFont : 0));
        u32(0);
        // Two 32-bit fields come first, so the control count lies at offset 8;
        // DamagedTemplatesAreRefused overwrites it by that number.
        m_countAt = m_bytes.size();
        u16(0);
        u16(0);
        u16(0);
        u16(static_cast<uint16_t>(cx));
        u16(static_cast<uint16_t>(cy));
        // No menu and no window class of its own: a single zero unit stands for each.
        u16(0);
        u16(0);
        text(caption);
        if (points) {
            u16(points);
            text(face);
        }
    }
    Template& control(uint16_t classOrdinal, uint32_t style, int16_t x, int16_t y, int16_t cx,
                      int16_t cy, uint16_t id, std::u16string_view caption)
    {
        // Control records start on a 4-byte boundary counted from the start of the template, and
        // the captions before them vary in length.
        while (m_bytes.size() % 4)
            m_bytes.push_back(0);
        u32(style | kWsChild | kWsVisible);
        u32(0);
        for (int16_t v : {x, y, cx, cy})
            u16(static_cast<uint16_t>(v));
        u16(id);
        // 0xFFFF says that a class ordinal follows instead of a class name.
        u16(0xFFFF);
        u16(classOrdinal);
        text(caption);
        u16(0);
        // Raises only the low byte of the count, which is enough for up to 255 controls.
        ++m_bytes[m_countAt];
        return *this;
    }
    std::vector<uint8_t> bytes() const { return m_bytes; }

private:
    void u16(uint16_t v)
    {
        // Low byte first, as the template format has it, whatever the byte order of the host.
        m_bytes.push_back(static_cast<uint8_t>(v));
        m_bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v)
    {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    // Writes the units and a closing zero, so an empty text is the zero alone.
    void text(std::u16string_view t)
    {
        for (char16_t c : t)
            u16(c);
        u16(0);
    }
    std::vector<uint8_t> m_bytes;
    size_t m_countAt = 0;
};

constexpr uint16_t kName = 10;
constexpr uint16_t kChoice = 20;

// Tests reach these controls by position as well as by id: 0 is the label, 1 the combo box, 2 the
// disabled text, 3 the OK button with id 1, and 4 Cancel. A change of order or number also changes
// what the damaged templates cut off.
std::vector<uint8_t> sample()
{
    return Template(kWsPopup | kWsCaption, 100, 60, u"Sample", 9, u"Face")
        .control(kClassStatic, 0, 4, 6, 40, 8, kIdStatic, u"&Name")
        .control(kClassComboBox, kCbsDropDownList, 48, 4, 48, 50, kChoice, u"")
        .control(kClassStatic, kWsDisabled, 4, 20, 40, 8, kName, u"Off")
        .control(kClassButton, kBsDefPushButton, 10, 40, 40, 14, 1, u"OK")
        .control(kClassButton, kBsPushButton, 54, 40, 40, 14, kIdCancel, u"Cancel")
        .bytes();
}

struct Seen {
    uint32_t message;
    uint16_t id;
    uint16_t code;
    LParam lParam;
};

// A dialog procedure that records what it gets and lets a test answer.
struct Procedure {
    std::vector<Seen> seen;
    std::function<intptr_t(WindowHandle, uint32_t, WParam, LParam)> answer;
};
// The procedure is a plain function without a context of its own, so it reaches the running test's
// record through this pointer, which must be set before a dialog opens.
Procedure* g_procedure = nullptr;

intptr_t recordingProc(WindowHandle dialog, uint32_t message, WParam wParam, LParam lParam)
{
    // Recorded before the answer runs, so the log keeps the order of arrival even when the answer
    // itself causes further messages.
    g_procedure->seen.push_back({message, lowWord(wParam), highWord(wParam), lParam});
    return g_procedure->answer ? g_procedure->answer(dialog, message, wParam, lParam) : 0;
}

// Installs the procedure and a driver that runs the test's actions.
class Dialogs : public testing::Test {
protected:
    void SetUp() override
    {
        g_procedure = &m_procedure;
        setDialogDriver(&drive, this);
    }
    void TearDown() override
    {
        // The driver's context and g_procedure both point at the fixture, which is about to be
        // destroyed.
        setDialogDriver(nullptr, nullptr);
        g_procedure = nullptr;
    }
    intptr_t run(const std::vector<uint8_t>& bytes, LParam param = 0)
    {
        return dialogBoxIndirectParam(bytes, nullptr, &recordingProc, param);
    }
    std::vector<uint32_t> messages() const
    {
        std::vector<uint32_t> out;
        for (const Seen& s : m_procedure.seen)
            out.push_back(s.message);
        return out;
    }

    Procedure m_procedure;
    std::function<void(WindowHandle)> m_act;
    int m_drives = 0;

private:
    // Static so that it fits the driver's function pointer; context is the fixture that SetUp
    // passed. The count rises even without an action, so m_drives == 0 shows that the driver was
    // not called.
    static void drive(void* context, WindowHandle dialog)
    {
        auto* self = static_cast<Dialogs*>(context);
        ++self->m_drives;
        if (self->m_act)
            self->m_act(dialog);
    }
};

TEST_F(Dialogs, WithoutADriverNoDialogIsCreated)
{
    setDialogDriver(nullptr, nullptr);
    EXPECT_EQ(run(sample()), -1);
    EXPECT_EQ(lastError(), kErrorNotSupported);
    EXPECT_TRUE(m_procedure.seen.empty());
}

TEST_F(Dialogs, TemplateBecomesWindowsInPixels)
{
    // Kept past the action to check that the handle is dead once run() has returned.
    WindowHandle seenDialog = nullptr;
    m_act = [&](WindowHandle dialog) {
        seenDialog = dialog;
        const auto view = viewDialog(dialog);
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(view->caption, u"Sample");
        EXPECT_EQ(view->fontFace, u"Face");
        EXPECT_EQ(view->fontPoints, 9);
        // 9 points: cells of 12 x 6 pixels; 100 x 60 units.
        EXPECT_EQ(view->pixels.width, 150);
        // Horizontal units are quarters of the cell width and vertical ones eighths of its height:
        // 100 * 6 / 4 = 150 and 60 * 12 / 8 = 90. In the same way the label at (4, 6) with 40 x 8
        // units lands at (6, 9) with 60 x 12 pixels.
        EXPECT_EQ(view->pixels.height, 90);
        ASSERT_EQ(view->controls.size(), 5u);
        const DialogControl& label = view->controls[0];
        EXPECT_EQ(label.id, -1);
        EXPECT_EQ(label.kind, ControlKind::Static);
        EXPECT_EQ(label.text, u"&Name");
        EXPECT_EQ(std::tie(label.pixels.x, label.pixels.y, label.pixels.width, label.pixels.height),
                  std::make_tuple(6, 9, 60, 12));
        const DialogControl& combo = view->controls[1];
        EXPECT_EQ(combo.kind, ControlKind::ComboBox);
        EXPECT_EQ(combo.units.height, 50);
        EXPECT_EQ(combo.pixels.height, 20);  // the closed field, not the dropped list
        EXPECT_FALSE(view->controls[2].enabled);
        EXPECT_EQ(view->controls[3].kind, ControlKind::Button);
        EXPECT_EQ(view->controls[3].style & 0xF, kBsDefPushButton);

        // Controls are child windows of the dialog, found by id.
        EXPECT_EQ(dialogItem(dialog, kChoice), combo.window);
        EXPECT_EQ(windowClassName(combo.window), u"ComboBox");
        EXPECT_EQ(windowTitle(dialog), u"Sample");
        EXPECT_TRUE(isWindowVisible(combo.window));
        EXPECT_EQ(dialogItem(dialog, 99), nullptr);
        EXPECT_EQ(lastError(), kErrorControlIdNotFound);
        // The click reaches the answer below, which ends the dialog with 42.
        EXPECT_TRUE(pressButton(dialog, 1));
    };
    m_procedure.answer = [](WindowHandle dialog, uint32_t message, WParam wParam, LParam) -> intptr_t {
        if (message == kWmCommand && lowWord(wParam) == 1)
            return endDialog(dialog, 42);
        return 0;
    };
    EXPECT_EQ(run(sample(), 0x5150), 42);
    ASSERT_GE(m_procedure.seen.size(), 2u);
    EXPECT_EQ(m_procedure.seen[0].message, kWmInitDialog);
    // The parameter given to run() arrives with the very first message.
    EXPECT_EQ(m_procedure.seen[0].lParam, 0x5150);
    EXPECT_EQ(m_procedure.seen[1].message, kWmCommand);
    EXPECT_EQ(m_procedure.seen[1].id, 1);
    EXPECT_EQ(m_procedure.seen[1].code, kBnClicked);
    EXPECT_EQ(messages().back(), kWmDestroy);
    EXPECT_FALSE(isWindow(seenDialog));
    EXPECT_FALSE(viewDialog(seenDialog).has_value());
}

TEST_F(Dialogs, ComboBoxHoldsItemsAndNotifiesChoices)
{
    m_procedure.answer = [](WindowHandle dialog, uint32_t message, WParam, LParam) -> intptr_t {
        if (message != kWmInitDialog)
            return 0;
        for (const char16_t* text : {u"one", u"two", u"three"}) {
            // The new items get the indexes 0, 1 and 2, and so the data 100, 101 and 102.
            const LResult index =
                sendDlgItemMessage(dialog, kChoice, kCbAddString, 0, reinterpret_cast<LParam>(text));
            sendDlgItemMessage(dialog, kChoice, kCbSetItemData, index, 100 + index);
        }
        return 1;
    };
    m_act = [&](WindowHandle dialog) {
        const WindowHandle combo = dialogItem(dialog, kChoice);
        EXPECT_EQ(sendMessage(combo, kCbGetCount, 0, 0), 3);
        EXPECT_EQ(sendMessage(combo, kCbGetCurSel, 0, 0), kCbErr);
        EXPECT_EQ(sendMessage(combo, kCbGetItemData, 2, 0), 102);
        EXPECT_EQ(sendMessage(combo, kCbGetItemData, 3, 0), kCbErr);
        char16_t buffer[8] = {};
        EXPECT_EQ(sendMessage(combo, kCbGetLbTextLen, 1, 0), 3);
        // The returned length leaves out the closing zero: "two" gives 3 but takes four units of
        // the buffer.
        EXPECT_EQ(sendMessage(combo, kCbGetLbText, 1, reinterpret_cast<LParam>(buffer)), 3);
        EXPECT_EQ(std::u16string(buffer), u"two");

        EXPECT_TRUE(chooseComboItem(dialog, kChoice, 1));
        EXPECT_EQ(sendMessage(combo, kCbGetCurSel, 0, 0), 1);
        EXPECT_FALSE(chooseComboItem(dialog, kChoice, 3));  // no such item
        EXPECT_FALSE(chooseComboItem(dialog, kName, 0));    // not a combo box
        // An index out of range does more than fail: it also clears the selection, which was item
        // 1 until now.
        EXPECT_EQ(sendMessage(combo, kCbSetCurSel, 7, 0), kCbErr);
        EXPECT_EQ(sendMessage(combo, kCbGetCurSel, 0, 0), kCbErr);

        // A disabled control takes no action from a person.
        EXPECT_TRUE(enableWindow(combo, false) == false);
        EXPECT_FALSE(isWindowEnabled(combo));
        EXPECT_FALSE(chooseComboItem(dialog, kChoice, 0));
        // enableWindow returns whether the window was disabled before, so the first call gave
        // false and this one gives true.
        EXPECT_TRUE(enableWindow(combo, true));
        EXPECT_EQ(sendMessage(combo, kCbResetContent, 0, 0), 0);
        EXPECT_TRUE(viewDialog(dialog)->controls[1].items.empty());
    };
    // The procedure never calls endDialog, so the result is 0.
    EXPECT_EQ(run(sample()), 0);
    int notifications = 0;
    for (const Seen& s : m_procedure.seen) {
        if (s.message != kWmCommand || s.id != kChoice)
            continue;
        ++notifications;
        EXPECT_EQ(s.code, kCbnSelChange);
    }
    // Only the successful chooseComboItem notifies. Setting the selection by message does not, and
    // neither do the refused choices.
    EXPECT_EQ(notifications, 1);
}

TEST_F(Dialogs, ClosingStandsForCancel)
{
    struct Case {
        const char* what;
        bool endsOnCancel;
        bool cancelDisabled;
        intptr_t result;
    };
    // With Cancel enabled, closing reaches the procedure as a kIdCancel command, and the result
    // depends on whether it calls endDialog. With Cancel disabled no command arrives, so the third
    // case gives 0 although its procedure would have ended the dialog.
    const Case cases[] = {
        {"cancel ends it", true, false, kIdCancel},
        {"the procedure ignores cancel", false, false, 0},
        {"cancel is disabled", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_procedure.seen.clear();
        m_procedure.answer = [&](WindowHandle dialog, uint32_t message, WParam wParam, LParam) -> intptr_t {
            if (message == kWmInitDialog && c.cancelDisabled)
                enableWindow(dialogItem(dialog, kIdCancel), false);
            if (message == kWmCommand && lowWord(wParam) == kIdCancel && c.endsOnCancel)
                return endDialog(dialog, kIdCancel);
            return 0;
        };
        m_act = nullptr;  // the person walks away
        EXPECT_EQ(run(sample()), c.result);
        const auto seen = messages();
        EXPECT_NE(std::find(seen.begin(), seen.end(), kWmClose), seen.end());
        // Nobody presses a button here, so a command in the log can only come from the closing.
        const bool cancelled = std::any_of(m_procedure.seen.begin(), m_procedure.seen.end(),
                                           [](const Seen& s) { return s.message == kWmCommand; });
        EXPECT_EQ(cancelled, !c.cancelDisabled);
        EXPECT_EQ(seen.back(), kWmDestroy);
    }
}

TEST_F(Dialogs, EndedInInitialisationNeverReachesTheDriver)
{
    m_procedure.answer = [](WindowHandle dialog, uint32_t message, WParam, LParam) -> intptr_t {
        if (message == kWmInitDialog)
            endDialog(dialog, 7);
        return 0;
    };
    EXPECT_EQ(run(sample()), 7);
    EXPECT_EQ(m_drives, 0);
}

TEST_F(Dialogs, PostedMessagesRunBetweenActions)
{
    m_procedure.answer = [](WindowHandle dialog, uint32_t message, WParam, LParam) -> intptr_t {
        if (message == kWmCommand)
            postMessage(dialog, kWmUser + 5, 0, 0);
        if (message == kWmUser + 5)
            endDialog(dialog, 5);
        return 0;
    };
    m_act = [](WindowHandle dialog) {
        // pressButton also runs what the click posted: the command posts kWmUser + 5, whose
        // handler ends the dialog, so it is over by the time the call returns.
        EXPECT_TRUE(pressButton(dialog, 1));
        EXPECT_TRUE(dialogEnded(dialog));
        EXPECT_FALSE(pressButton(dialog, 1));  // nobody can press a closed dialog
    };
    EXPECT_EQ(run(sample()), 5);
}

TEST_F(Dialogs, AQuitEndsTheDialogAndReachesTheLoopOutside)
{
    m_procedure.answer = [](WindowHandle, uint32_t message, WParam, LParam) -> intptr_t {
        if (message == kWmCommand)
            postQuitMessage(3);
        return 0;
    };
    m_act = [](WindowHandle dialog) {
        EXPECT_TRUE(pressButton(dialog, 1));
        EXPECT_TRUE(dialogEnded(dialog));
    };
    EXPECT_EQ(run(sample()), 0);
    // The dialog returns 0 but leaves the quit for the caller's loop, with the exit code 3 in
    // wParam. Removing it here also keeps it out of the queue for later tests.
    Message message;
    ASSERT_TRUE(peekMessage(&message, nullptr, 0, 0, kPmRemove));
    EXPECT_EQ(message.message, kWmQuit);
    EXPECT_EQ(message.wParam, 3u);
}

TEST_F(Dialogs, ColourRequestsTakeTheProcedureBrush)
{
    BrushHandle brush = createSolidBrush(0x123456);
    m_procedure.answer = [&](WindowHandle, uint32_t message, WParam wParam, LParam) -> intptr_t {
        const auto dc = reinterpret_cast<DcHandle>(wParam);
        if (message == kWmCtlColorDlg) {
            // setTextColor returns the colour it replaces, here the black that the request starts
            // with.
            EXPECT_EQ(setTextColor(dc, 0x0000FF), 0x000000u);
            setBkColor(dc, 0x123456);
            return reinterpret_cast<intptr_t>(brush);
        }
        if (message == kWmCtlColorListBox) {
            setTextColor(dc, 0x00FF00);
            // No brush leaves the fill to the system, but the text colour set just above still
            // counts.
            return 0;
        }
        return 0;
    };
    m_act = [&](WindowHandle dialog) {
        const auto own = requestControlColors(dialog, nullptr);
        ASSERT_TRUE(own.has_value());
        EXPECT_EQ(own->text, 0x0000FFu);
        EXPECT_EQ(own->textBackground, 0x123456u);
        EXPECT_EQ(own->fill, 0x123456u);
        EXPECT_EQ(own->brush, brush);
        const auto combo = requestControlColors(dialog, dialogItem(dialog, kChoice));
        ASSERT_TRUE(combo.has_value());
        EXPECT_EQ(combo->text, 0x00FF00u);  // kept although the system fills
        EXPECT_EQ(combo->fill, 0xFFFFFFu);
        EXPECT_EQ(combo->brush, nullptr);
        const auto off = requestControlColors(dialog, dialogItem(dialog, kName));
        ASSERT_TRUE(off.has_value());
        // The procedure sets nothing for this static, so the system colours show: grey text
        // because the control is disabled, on the dialog's own fill.
        EXPECT_EQ(off->text, 0x6D6D6Du);
        EXPECT_EQ(off->fill, 0xF0F0F0u);
        EXPECT_FALSE(requestControlColors(dialog, reinterpret_cast<WindowHandle>(0x1)).has_value());
    };
    run(sample());
    std::vector<uint32_t> requests;
    for (const Seen& s : m_procedure.seen)
        if (s.message >= kWmCtlColorMsgBox && s.message <= kWmCtlColorStatic)
            requests.push_back(s.message);
    // One message for each valid request, in the order made; the request for the bogus handle
    // sends none.
    EXPECT_EQ(requests, (std::vector<uint32_t>{kWmCtlColorDlg, kWmCtlColorListBox, kWmCtlColorStatic}));
    EXPECT_TRUE(deleteObject(brush));
    // The first call has already freed the handle, so a second one fails.
    EXPECT_FALSE(deleteObject(brush));
    EXPECT_FALSE(brushColor(brush).has_value());
    EXPECT_EQ(setTextColor(reinterpret_cast<DcHandle>(0x1), 0), kClrInvalid);
}

TEST_F(Dialogs, DamagedTemplatesAreRefused)
{
    const std::vector<uint8_t> good = sample();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t error;
    };
    // Ten bytes end right after the control count. Dropping the last 3 takes the creation data
    // size of the Cancel button and half of its caption's closing zero. 01 00 FF FF is how an
    // extended template begins.
    std::vector<Case> cases = {
        {"empty", {}, kErrorInvalidParameter},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 10), kErrorInvalidParameter},
        {"last control cut", std::vector<uint8_t>(good.begin(), good.end() - 3), kErrorInvalidParameter},
        {"extended layout", {0x01, 0x00, 0xFF, 0xFF, 0, 0, 0, 0}, kErrorInvalidParameter},
        {"an edit control", Template(kWsPopup, 10, 10, u"x").control(0x81, 0, 0, 0, 5, 5, 3, u"").bytes(),
         kErrorClassDoesNotExist},
    };
    // A control count larger than the items there.
    std::vector<uint8_t> counted = good;
    // sample() has 5 controls, so the sixth would have to be read past the end of the bytes.
    counted[8] = 9;
    cases.push_back({"count too high", counted, kErrorInvalidParameter});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so that a code left by the previous case cannot pass for this one's.
        setLastError(0);
        EXPECT_EQ(run(c.bytes), -1);
        EXPECT_EQ(lastError(), c.error);
    }
    // Each refusal comes before the procedure has received a message or the driver has been
    // called.
    EXPECT_TRUE(m_procedure.seen.empty());
    EXPECT_EQ(m_drives, 0);
    // No template of that id in the program.
    EXPECT_EQ(dialogBoxParam(nullptr, 101, nullptr, &recordingProc, 0), -1);
}

TEST(DialogStrings, StringTablesAreReadByBlock)
{
    // The library's neutral language module lies beside it; the test modules
    // folder is a sibling of the library folder.
    const std::string lib = std::string(KRS_TEST_MODULE_DIR) + "/../lib/";
    const ModuleHandle english = loadModule(fromUtf8(lib + "KRSTRMRS.DLL"));
    ASSERT_NE(english, nullptr);
    // A block holds 16 strings and has the number id / 16 + 1, so 130 is slot 2 of block 9, 131 is
    // slot 3 and 129 is slot 1. 4000 would need block 251.
    const auto text = loadString(english, 130);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->rfind(u"The speaker assignment is incomplete", 0), 0u);
    EXPECT_TRUE(loadString(english, 131).has_value());
    EXPECT_FALSE(loadString(english, 129).has_value());  // an empty slot of the same block
    EXPECT_FALSE(loadString(english, 4000).has_value());
    releaseModule(english);

    // A block whose first length runs past its bytes.
    const ModuleHandle damaged =
        loadModule(fromUtf8(std::string(KRS_TEST_MODULE_DIR) + "/platform/resources.so"));
    ASSERT_NE(damaged, nullptr);
    // 96 is slot 0 of block 7. That record holds the bare text "Hello", so its 'H' is read as a
    // length of 72 units while only 4 follow.
    EXPECT_FALSE(loadString(damaged, 96).has_value());
    releaseModule(damaged);
}

}  // namespace
}  // namespace krs::platform
