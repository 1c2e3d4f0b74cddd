#include "core/library.h"

#include "library/builtin_classes.h"
#include "core/functions.h"
#include "core/genre_manager.h"
#include "core/system.h"

#include <krs/platform/module.h>
#include <krs/platform/path.h>
#include <krs/system.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace krs::library {

namespace {

// Start and shutdown are the host's main thread's business, but a plug-in
// started on the way may call in again: recursive, so that it only counts.
std::recursive_mutex g_lifecycle;
int32_t g_initCount = 0;
// Read from any thread (KRSGetInstanceW); written only by start and
// shutdown.
std::atomic<CTarnSystemImpl*> g_system{nullptr};
std::atomic<CTarnGenreManagerImpl*> g_genres{nullptr};

// Undoes a start that went wrong half-way, in the order of the shutdown.
void discard(std::unique_ptr<CTarnSystemImpl>& system, std::unique_ptr<CTarnGenreManagerImpl>& genres)
{
    try {
        if (system)
            system->shutdown();
    } catch (...) {
        // Nothing more can be given back; what is left goes with the objects.
    }
    releaseLanguageModule();
    g_genres.store(nullptr);
    g_system.store(nullptr);
    genres.reset();
    system.reset();
}

}  // namespace

int32_t initialize(uint32_t reserved, CTarnProfile* profile, uint32_t flags, const void* appInfo)
{
    std::lock_guard lock(g_lifecycle);
    if (++g_initCount > 1)
        return kOk;

    std::unique_ptr<CTarnSystemImpl> system;
    std::unique_ptr<CTarnGenreManagerImpl> genres;
    try {
        system = std::make_unique<CTarnSystemImpl>();
        genres = std::make_unique<CTarnGenreManagerImpl>();
        // Published at once: the built-in factories and the functions object
        // reach the system through KRSGetInstanceW while the start goes on.
        g_system.store(system.get());
        g_genres.store(genres.get());

        system->keepStartValues(reserved, profile, flags);
        registerBuiltinClasses(*system);

        CTarnFunctions* functions = nullptr;
        if (system->CreateObject(kClassFunctions.first(), kClassFunctions.second(),
                                 reinterpret_cast<void**>(&functions)) >= 0 &&
            functions) {
            chooseLanguageModule(*functions);
            if (appInfo)
                functions->SetAppInfo(appInfo);
        }
        system->tidyClassTable();
    } catch (...) {
        // A second call must never find a count that claims a system object
        // which does not exist.
        discard(system, genres);
        g_initCount = 0;
        return kFail;
    }
    system.release();
    genres.release();
    return kOk;
}

int32_t uninitialize()
{
    std::lock_guard lock(g_lifecycle);
    // One call too many must neither drive the count negative nor shut down
    // a system object that is gone.
    if (g_initCount <= 0) {
        g_initCount = 0;
        return kFail;
    }
    if (--g_initCount > 0)
        return kOk;
    std::unique_ptr<CTarnSystemImpl> system(g_system.load());
    std::unique_ptr<CTarnGenreManagerImpl> genres(g_genres.load());
    if (!system)
        return kFail;
    discard(system, genres);
    return kOk;
}

CTarnSystem* instance() { return g_system.load(); }
CTarnGenreManager* genreManager() { return g_genres.load(); }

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

platform::ModuleHandle resourceModule()
{
    const platform::ModuleHandle language = languageModule();
    return language ? language : ownModule();
}

}  // namespace krs::library
