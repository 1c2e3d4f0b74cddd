#include <krs/platform/msgbox.h>

#include <krs/platform/text.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace krs::platform {

namespace {

struct InstalledHook {
    MessageBoxHook hook = nullptr;
    void* context = nullptr;
};

// Hook and context change together, so one lock guards the pair; it is never
// held while the hook runs.
std::mutex g_hookLock;
InstalledHook g_installed;

// One write per box, so boxes shown by several threads do not mix their text.
int32_t showOnStandardError(std::u16string_view text, std::u16string_view caption)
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

}  // namespace

MessageBoxHook setMessageBoxHook(MessageBoxHook hook, void* context)
{
    std::lock_guard lock(g_hookLock);
    const MessageBoxHook previous = g_installed.hook;
    g_installed = {hook, hook ? context : nullptr};
    return previous;
}

int32_t messageBox(WindowHandle owner, std::u16string_view text, std::u16string_view caption,
                   uint32_t flags)
{
    InstalledHook installed;
    {
        std::lock_guard lock(g_hookLock);
        installed = g_installed;
    }
    if (!installed.hook)
        return showOnStandardError(text, caption);
    return installed.hook(installed.context, owner, text, caption, flags);
}

}  // namespace krs::platform
