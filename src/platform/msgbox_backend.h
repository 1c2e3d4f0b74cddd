#pragma once

// How the system shows a message box when no hook is installed.

#include <krs/platform/types.h>

#include <cstdint>
#include <string_view>

namespace krs::platform::detail {

int32_t showSystemMessageBox(WindowHandle owner, std::u16string_view text,
                             std::u16string_view caption, uint32_t flags);

}  // namespace krs::platform::detail
