#pragma once

#include <krs/platform/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace krs {

struct ClassEntry;
class CTarnSystemImpl;

// What the library knows of a module's file.
struct ModuleFile {
    std::u16string path;  // short form of the file name
    uint64_t fileTime;
    uint32_t fileSize;
};

// What the library learns of the module a class registration record names.
struct ModuleCheck {
    bool loaded = false;             // the handle names a module that is loaded
    std::optional<ModuleFile> file;  // nothing when any fact of its file cannot be had
};
ModuleCheck examineModule(platform::ModuleHandle module);

// One use of a loaded module that the library takes for itself, by loading
// the module's file once more: the system answers with the module that is
// loaded and counts one more use. So the library holds every module whose
// classes it keeps, whoever loaded it, and a host that lets its own load go
// (or dlclose()s the loader's handle it started the module with) does not
// pull the module away from under the class table. Given back when dropped,
// unless handed over to a module record.
class ModuleUse {
public:
    ModuleUse() = default;
    // Nothing when the module's file no longer leads to that module.
    static ModuleUse take(platform::ModuleHandle module);
    ModuleUse(ModuleUse&& other) noexcept;
    ModuleUse& operator=(ModuleUse&& other) noexcept;
    ~ModuleUse();

    explicit operator bool() const { return m_module != nullptr; }
    // The use for a record that keeps it: 1, or 0 when there is none.
    uint32_t handOver();

private:
    explicit ModuleUse(platform::ModuleHandle module) : m_module(module) {}
    platform::ModuleHandle m_module = nullptr;
};

// One plug-in module as the library owns it. Every load the library holds is
// released exactly once; the module is never released while its entry point
// or a call into it runs, nor while an entry still uses it.
struct ModuleRecord {
    platform::ModuleHandle handle = nullptr;
    std::u16string path;
    uint32_t loads = 0;                // loads the library holds
    std::vector<ClassEntry*> entries;  // class entries whose module this is
    uint32_t starts = 0;               // entry points of the module running now
    std::atomic<uint32_t> calls{0};    // factories or class functions running now
    // Set when the last entry let go (or a start failed): the module goes as
    // soon as nothing runs in it. A module that started and registered
    // nothing is kept until the shutdown, as its start may have set up what
    // the host relies on.
    bool unused = false;
};

// Loads the library must give back once the registry lock is dropped, as
// unloading runs the module's own finalisers.
struct ModuleRelease {
    platform::ModuleHandle handle;
    uint32_t loads;
};
using ModuleReleases = std::vector<ModuleRelease>;
void releaseModules(const ModuleReleases& releases);

// The modules that class entries use. Not locked itself: every call runs
// under the registry's exclusive lock, except find under the shared one.
class ModuleTable {
public:
    ModuleRecord* find(platform::ModuleHandle module) const;

    // The record of a module that the library has just loaded or taken a
    // use of (newLoads more loads); made when missing.
    ModuleRecord& own(platform::ModuleHandle module, const std::u16string& path, uint32_t newLoads);

    // Points entry at module (null for none), moving it from the record of
    // its previous module; a record left without entries goes to releases
    // when nothing runs in it. A record made for module (one a host started)
    // keeps use, the library's own use of it. The caller changes
    // entry.module.
    void assign(ClassEntry& entry, platform::ModuleHandle module, const std::u16string& path,
                ModuleUse& use, ModuleReleases& releases);

    // A record that may go now: unused and nothing running in it.
    void releaseIfIdle(platform::ModuleHandle module, ModuleReleases& releases);

    // Every record, each with all its loads, for the shutdown.
    void releaseAll(ModuleReleases& releases);

private:
    std::vector<std::unique_ptr<ModuleRecord>> m_records;
};

// Keeps a module from being released while the library calls into it (a
// factory, a class function). Taken under the registry's shared lock; let go
// without it.
class ModuleCall {
public:
    ModuleCall() = default;
    ModuleCall(CTarnSystemImpl& system, ModuleRecord* record);
    ModuleCall(ModuleCall&& other) noexcept;
    ModuleCall& operator=(ModuleCall&&) = delete;
    ~ModuleCall();

private:
    CTarnSystemImpl* m_system = nullptr;
    ModuleRecord* m_record = nullptr;
    platform::ModuleHandle m_handle = nullptr;
};

// Loads a module by path and lets it register its classes. The library's
// live load of the same file is used again rather than loaded once more.
// When the module does not load, has no entry point, fails or throws, kFail;
// a module the library loaded for this start is then released, and every
// class it registered meanwhile is left inert (no module, no functions, not
// registered), so that nothing of it is ever called.
int32_t loadPluginModule(const std::u16string& path, CTarnSystemImpl& system);

}  // namespace krs
