#include "core/builtin_classes.h"
#include "core/functions.h"
#include "core/genre_manager.h"
#include "core/library.h"
#include "core/reg_profile.h"
#include "core/system.h"

#include <krs/platform/module.h>
#include <krs/platform/path.h>
#include <krs/platform/resource.h>
#include <krs/system.h>

#include <cstring>
#include <memory>

namespace krs {

namespace {

constexpr uint32_t kLanguageCheckType = 256;
constexpr uint32_t kLanguageCheckId = 101;
constexpr uint32_t kLanguagePathCapacity = 261;

int32_t g_initCount = 0;
CTarnSystemImpl* g_system = nullptr;
CTarnGenreManagerImpl* g_genres = nullptr;
// The accepted language module, loaded by the library and released at
// shutdown; without one the library is its own resource module.
platform::ModuleHandle g_languageModule = nullptr;

void chooseResourceModule(CTarnFunctions& functions)
{
    char16_t path[kLanguagePathCapacity] = {};
    if (functions.GetLanguageModulePath(path, kLanguagePathCapacity) < 0)
        return;
    platform::ModuleHandle module = platform::loadModule(path);
    if (!module)
        return;
    if (!acceptsLanguageModule(module)) {
        platform::releaseModule(module);
        return;
    }
    g_languageModule = module;
}

}  // namespace

namespace library {

CTarnSystemImpl* system() { return g_system; }
CTarnGenreManager* genreManager() { return g_genres; }

platform::ModuleHandle ownModule()
{
    // The library cannot be unloaded while its own code asks, so the answer
    // holds for the life of the process.
    static const platform::ModuleHandle own =
        platform::moduleFromAddress(reinterpret_cast<const void*>(&KRSInitializeW));
    return own;
}

std::u16string ownFolder()
{
    const auto name = platform::moduleFileName(ownModule());
    return name ? platform::folderOf(*name) : std::u16string();
}

platform::ModuleHandle resourceModule() { return g_languageModule ? g_languageModule : ownModule(); }

}  // namespace library

bool acceptsLanguageModule(platform::ModuleHandle module)
{
    const auto check = platform::findResource(module, kLanguageCheckType, kLanguageCheckId);
    if (check.size() < 4)
        return false;
    uint16_t low = 0;
    uint16_t high = 0;
    std::memcpy(&low, check.data(), 2);
    std::memcpy(&high, check.data() + 2, 2);
    return low >= 100 && high <= 100;
}

}  // namespace krs

using namespace krs;

extern "C" {

int32_t KRSInitializeW(uint32_t reserved, CTarnProfile* profile, uint32_t, uint32_t flags,
                       const void* appInfo)
{
    if (++g_initCount > 1)
        return kOk;
    try {
        auto system = std::make_unique<CTarnSystemImpl>();
        auto genres = std::make_unique<CTarnGenreManagerImpl>();
        g_system = system.release();
        g_genres = genres.release();
    } catch (...) {
        return kFail;  // the count stays raised, as later calls expect
    }

    g_system->keepStartValues(reserved, profile, flags);
    registerBuiltinClasses(*g_system);

    CTarnFunctions* functions = nullptr;
    if (g_system->CreateObject(kClassFunctions.first(), kClassFunctions.second(),
                               reinterpret_cast<void**>(&functions)) >= 0 &&
        functions) {
        chooseResourceModule(*functions);
        if (appInfo)
            functions->SetAppInfo(appInfo);
    }
    g_system->tidyClassTable();
    return kOk;
}

int32_t KRSUninitializeW()
{
    // One call too many must neither drive the count negative nor shut down
    // a system object that is gone.
    if (g_initCount <= 0) {
        g_initCount = 0;
        return kFail;
    }
    if (--g_initCount > 0)
        return kOk;
    if (!g_system)
        return kFail;

    g_system->shutdown();
    destroyFunctionsObject();
    if (g_languageModule) {
        platform::releaseModule(g_languageModule);
        g_languageModule = nullptr;
    }
    delete g_genres;
    g_genres = nullptr;
    delete g_system;
    g_system = nullptr;
    return kOk;
}

CTarnSystem* KRSGetInstanceW() { return g_system; }

CTarnGenreManager* KRSGetGenreManagerW() { return g_genres; }

int32_t KRSCreateRegProfileW(const char16_t* keyPath, CTarnProfile** out)
{
    return createRegProfile(keyPath, out);
}

int32_t KRSCreateRegProfileW_wt(const char16_t* keyPath, CTarnProfile** out)
{
    return KRSCreateRegProfileW(keyPath, out);
}

int32_t KRSGetErrorTextW(uint32_t, uint32_t, uint32_t) { return kOk; }

int32_t KRSGetErrorTextW_wt(uint32_t a, uint32_t b, uint32_t c) { return KRSGetErrorTextW(a, b, c); }

}  // extern "C"
