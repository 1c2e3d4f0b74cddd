#include <krs/platform/msgbox.h>

#include "msgbox_backend.h"

#include <mutex>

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
        return detail::showSystemMessageBox(owner, text, caption, flags);
    return installed.hook(installed.context, owner, text, caption, flags);
}

}  // namespace krs::platform
