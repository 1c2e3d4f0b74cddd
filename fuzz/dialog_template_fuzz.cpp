// Arbitrary bytes as a dialog template, as a language module could carry
// them: refused, or built into a dialog that a driver reads and closes.
#include <krs/platform/dialog.h>

#include <cstddef>
#include <cstdint>
#include <span>

using namespace krs::platform;

namespace {

intptr_t plainProc(WindowHandle, uint32_t, WParam, LParam) { return 0; }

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool driven = (setDialogDriver(&look, nullptr), true);
    (void)driven;
    dialogBoxIndirectParam(std::span<const uint8_t>(data, size), nullptr, &plainProc, 0);
    return 0;
}
