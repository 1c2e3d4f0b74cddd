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
// The library takes a use of its own of every module whose classes it keeps
// and releases it once at the shutdown, so this start gives its own load
// back: on success the module stays loaded for the classes it registered.
// When the module does not load, has no entry point, or its entry point fails
// or throws, the result is kFail; an exception is also shown to the person in
// a message box, as the library shows it. A module that registered classes
// before it failed stays loaded until the shutdown, since its classes point
// into it; one that registered nothing is unloaded. A module that started
// and registered nothing keeps the start's load, as its start may have set up
// what the host relies on.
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
    bool started = false;
    if (entry) {
        try {
            started = entry(system, module) >= 0;
        } catch (...) {
            const platform::FormatArg args[] = {path};
            const auto text = platform::formatText(u"%s の初期化中に例外が発生しました。", args);
            platform::messageBox(nullptr, text.value_or(std::u16string(path)),
                                 u"Korvel Stream Manager", platform::kMbOk | platform::kMbIconStop);
        }
    }
    bool holdsClasses = false;
    for (int32_t i = 0; i < system->GetClassCount() && !holdsClasses; ++i) {
        const KRSClassInfo* info = system->GetClass(static_cast<uint32_t>(i));
        holdsClasses = info && info->module == module;
    }
    if (!started || holdsClasses)
        platform::releaseModule(module);
    return started ? kOk : kFail;
}

}  // namespace krs
