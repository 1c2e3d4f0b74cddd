#pragma once

#include <krs/platform/api.h>
#include <krs/platform/types.h>

#include <cstdint>
#include <string_view>

namespace krs::platform {

// Message boxes. A host (or a test) may install a hook that shows the box its
// own way and gives the answer. Without a hook the system shows it: on
// Windows as a real message box (which waits for a person), on Linux, where
// there is no desktop to draw on, as the caption and text on standard error
// with the answer OK.
inline constexpr uint32_t kMbOk = 0x0;
inline constexpr uint32_t kMbIconStop = 0x10;
inline constexpr int32_t kIdOk = 1;

using MessageBoxHook = int32_t (*)(void* context, WindowHandle owner, std::u16string_view text,
                                   std::u16string_view caption, uint32_t flags);
// Installs the hook for the whole process (null restores the default) and
// returns the previous one. The hook runs on the thread that shows the box,
// with the context given here, and may be called from several threads at once;
// a call that has already picked the previous hook may still run it.
KRS_PLATFORM_API MessageBoxHook setMessageBoxHook(MessageBoxHook hook, void* context);
// Shows the box and returns the hook's answer. Without a hook: on Windows
// the system's box and its answer (-1 or 0 when it cannot be shown); on
// Linux "caption: text" and a line break (UTF-8, in one write) on standard
// error, answering kIdOk.
KRS_PLATFORM_API int32_t messageBox(WindowHandle owner, std::u16string_view text,
                                    std::u16string_view caption, uint32_t flags);

}  // namespace krs::platform
