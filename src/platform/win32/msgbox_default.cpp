#include "msgbox_backend.h"

#include "win32/wide.h"

namespace krs::platform::detail {

int32_t showSystemMessageBox(WindowHandle owner, std::u16string_view text, std::u16string_view caption,
                             uint32_t flags)
{
    return MessageBoxW(reinterpret_cast<HWND>(owner), win32::wide(text).c_str(),
                       win32::wide(caption).c_str(), flags);
}

}  // namespace krs::platform::detail
