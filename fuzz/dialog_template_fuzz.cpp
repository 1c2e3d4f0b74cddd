// Arbitrary bytes as a dialog template, as a language module could carry
// them: refused, or built into a dialog that a driver reads and closes.
// Random bytes rarely get past the header, so half of the inputs instead
// patch and cut a well-formed template.
#include <krs/platform/dialog.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using namespace krs::platform;

namespace {

intptr_t plainProc(WindowHandle dialog, uint32_t message, WParam, LParam)
{
    if (message == kWmInitDialog) {
        for (const char16_t* text : {u"one", u"two"})
            sendDlgItemMessage(dialog, 20, kCbAddString, 0, reinterpret_cast<LParam>(text));
    }
    return 0;
}

void look(void*, WindowHandle dialog)
{
    const auto view = viewDialog(dialog);
    if (!view)
        return;
    for (const DialogControl& control : view->controls) {
        requestControlColors(dialog, control.window);
        if (control.kind == ControlKind::ComboBox)
            chooseComboItem(dialog, control.id, 0);
    }
}

void u16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void text(std::vector<uint8_t>& out, std::u16string_view t)
{
    for (char16_t c : t)
        u16(out, c);
    u16(out, 0);
}

// A dialog with a label, a combo box and a button.
std::vector<uint8_t> wellFormed()
{
    std::vector<uint8_t> out;
    for (uint16_t v : {uint16_t(kDsSetFont), uint16_t(0x80C0), uint16_t(0), uint16_t(0), uint16_t(3),
                       uint16_t(0), uint16_t(0), uint16_t(100), uint16_t(60), uint16_t(0), uint16_t(0)})
        u16(out, v);
    text(out, u"Fuzz");
    u16(out, 9);
    text(out, u"Face");
    const struct {
        uint16_t ordinal;
        uint16_t id;
        std::u16string_view caption;
    } items[] = {{kClassStatic, kIdStatic, u"&Label"}, {kClassComboBox, 20, u""}, {kClassButton, 1, u"OK"}};
    for (const auto& item : items) {
        while (out.size() % 4)
            out.push_back(0);
        for (uint16_t v : {uint16_t(0), uint16_t(0x5000), uint16_t(0), uint16_t(0), uint16_t(4), uint16_t(4),
                           uint16_t(40), uint16_t(12), item.id, uint16_t(0xFFFF), item.ordinal})
            u16(out, v);
        text(out, item.caption);
        u16(out, 0);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool driven = (setDialogDriver(&look, nullptr), true);
    static const std::vector<uint8_t> base = wellFormed();
    (void)driven;
    if (size == 0 || data[0] % 2 == 0) {
        dialogBoxIndirectParam(std::span<const uint8_t>(data, size), nullptr, &plainProc, 0);
        return 0;
    }
    // Byte 1 cuts the template short; then pairs of (offset, value) patch it.
    std::vector<uint8_t> bytes = base;
    if (size > 1 && data[1] < bytes.size())
        bytes.resize(data[1]);
    for (size_t i = 2; i + 1 < size; i += 2) {
        if (!bytes.empty())
            bytes[data[i] % bytes.size()] = data[i + 1];
    }
    dialogBoxIndirectParam(bytes, nullptr, &plainProc, 0);
    return 0;
}
