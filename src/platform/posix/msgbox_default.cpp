#include "msgbox_backend.h"

#include <krs/platform/msgbox.h>
#include <krs/platform/text.h>

#include <cstdio>
#include <string>

namespace krs::platform::detail {

// There is no desktop to draw on. One write per box, so boxes shown by
// several threads do not mix their text.
int32_t showSystemMessageBox(WindowHandle, std::u16string_view text, std::u16string_view caption,
                             uint32_t)
{
    std::string line = toUtf8(caption);
    if (!line.empty())
        line += ": ";
    line += toUtf8(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return kIdOk;
}

}  // namespace krs::platform::detail
