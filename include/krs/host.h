#pragma once

#include <krs/result.h>
#include <krs/system.h>
#include <krs/platform/module.h>
#include <krs/platform/msgbox.h>
#include <krs/platform/text.h>

#include <cstdint>
#include <string_view>

namespace krs {

// Starts a plug-in module that the host loads itself, the way the library
// starts one for a class it knows by its module's path: load the module, call
// its KRSInitializeModuleW with the system object and the module's handle.
// On success the module stays loaded; its load passes to the library with the
// classes it registered, and the library releases it once at the shutdown.
// When the module does not load, has no entry point, or its entry point fails
// or throws, the result is kFail and the module is released; an exception is
// also shown to the person in a message box, as the library shows it. A
// module that registered classes before it failed has handed its load to the
// library already: it stays loaded, and the library releases it at the
// shutdown, since its classes point into it.
// Like every registration, a start must not overlap other use of the class
// table from another thread.
inline int32_t startPluginModule(CTarnSystem* system, std::u16string_view path)
{
    if (!system)
        return kFail;
    const platform::ModuleHandle module = platform::loadModule(path);
    if (!module)
        return kFail;
    auto entry = reinterpret_cast<KRSInitializeModuleProc>(
        platform::moduleSymbol(module, kModuleEntryPointName));
    if (entry) {
        try {
            if (entry(system, module) >= 0)
                return kOk;
        } catch (...) {
            const platform::FormatArg args[] = {path};
            const auto text = platform::formatText(u"%s の初期化中に例外が発生しました。", args);
            platform::messageBox(nullptr, text.value_or(std::u16string(path)),
                                 u"Korvel Stream Manager", platform::kMbOk | platform::kMbIconStop);
        }
    }
    for (int32_t i = 0; i < system->GetClassCount(); ++i) {
        const KRSClassInfo* info = system->GetClass(static_cast<uint32_t>(i));
        if (info && info->module == module)
            return kFail;
    }
    platform::releaseModule(module);
    return kFail;
}

}  // namespace krs
