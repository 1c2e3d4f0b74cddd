#pragma once

#include "core/modules.h"
#include "core/record_copy.h"
#include "core/system_window.h"

#include <krs/system.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include "core/rw_lock.h"

#include <shared_mutex>
#include <string>
#include <vector>

namespace krs {

// One class of the class table.
struct ClassEntry {
    platform::ModuleHandle module = nullptr;  // null for the library's own classes
    std::u16string modulePath;                // short form of the module's file name
    uint64_t fileTime = 0;                    // last write, FILETIME units
    uint32_t fileSize = 0;                    // low 32 bits
    bool registered = false;                  // registered in this run
    std::unique_ptr<RecordCopy> copy;         // null when the record could not be copied
    // Stand-ins for class functions 1 and 2 of a class read from the module
    // cache; null for others (see class_stubs.h).
    ClassFunction stubs[2] = {nullptr, nullptr};

    KRSClassInfo* info() const { return copy ? copy->info() : nullptr; }
};

class CTarnSystemImpl final : public Implements<CTarnSystem> {
public:
    CTarnSystemImpl();
    ~CTarnSystemImpl() override;

    int32_t RegisterClass(KRSClassInfo* info) noexcept override;
    int32_t UnregisterClass(uint32_t first, uint32_t second) noexcept override;
    int32_t CreateObject(uint32_t first, uint32_t second, void** out) noexcept override;
    int32_t GetClassCount() noexcept override;
    const KRSClassInfo* FindClass(uint32_t first, uint32_t second) noexcept override;
    const KRSClassInfo* GetClass(uint32_t index) noexcept override;
    int32_t GetVersion() noexcept override;
    void SetWindow(platform::WindowHandle window) noexcept override;
    platform::WindowHandle GetWindow() noexcept override;
    void SetSystemString(const char16_t* text) noexcept override;
    uint32_t GetSystemString(char16_t* buffer, uint32_t count) noexcept override;
    int32_t GetProfile(CTarnProfile** out) noexcept override;

    // Start and shutdown steps of the entry points, on the host's thread
    // with nothing else running in the library.
    void keepStartValues(uint32_t reserved, CTarnProfile* profile, uint32_t flags);
    bool usesModuleCache() const;
    // Removes entries without a record copy, and entries that were neither
    // registered in this run nor carry a file size.
    void tidyClassTable();
    void shutdown();

    CTarnProfile* profile() const { return m_profile; }

    // Bookkeeping of module starts (see loadPluginModule). A start that
    // uses the library's live load of the module at path: its handle, held
    // until endStart; null when the library holds no load of that file.
    platform::ModuleHandle beginReusedStart(const std::u16string& path);
    // A start of a module that the library has just loaded (one load, now
    // the registry's).
    void beginFreshStart(platform::ModuleHandle module, const std::u16string& path);
    // Ends a start. A fresh start that failed leaves every class that the
    // module registered inert and gives the module back.
    void endStart(platform::ModuleHandle module, bool succeeded, bool fresh);
    std::recursive_mutex& moduleStartLock() { return m_startLock; }
    // The last running call into a module returned.
    void moduleCallEnded(platform::ModuleHandle module);

    // Calls class function 1 or 2 of the class whose record copy is given,
    // its module kept loaded meanwhile; false when it has none in that slot.
    bool callClassFunction(const KRSClassInfo* copy, int slot, uint32_t argument,
                           uint32_t* result);

    SystemWindow& hiddenWindow() { return m_window; }

    // The module cache (module_cache.cpp): read at start before the built-in
    // classes, written at the shutdown before anything is released.
    void readModuleCache();
    void writeModuleCache();
    // A stub of a cached class was called: loads the class's module, then
    // runs the real function with the argument; 0 when the module does not
    // load or does not register the class again.
    uint32_t stubCalled(const ClassEntry* entry, int slot, ClassFunction self, uint32_t argument);

private:
    ClassEntry* findEntry(Id8 id) const;
    // RegisterClass, which runs it inside the guard.
    int32_t registerClass(KRSClassInfo* info);
    // Applies a new record to an existing entry whose new module, if any,
    // has been examined and a use of it taken; returns the replaced
    // terminate function.
    ClassTerminate updateEntry(ClassEntry& entry, const KRSClassInfo& info,
                               const std::optional<ModuleFile>& file, ModuleUse& use,
                               ModuleReleases& releases);
    void terminateAndRelease();

    // Guards m_classes, the entries and m_modules. Never held while a
    // factory, a class function, a terminate function or a module's entry
    // point runs, nor across a module load or release.
    mutable WriterFirstLock m_lock;
    std::recursive_mutex m_startLock;
    uint32_t m_reserved = 0;
    std::atomic<platform::WindowHandle> m_hostWindow{nullptr};
    CTarnProfile* m_profile = nullptr;  // one reference held
    // Entries keep their address while the table grows, so a record copy
    // handed out stays where it is.
    std::vector<std::unique_ptr<ClassEntry>> m_classes;
    ModuleTable m_modules;
    std::u16string m_systemString;
    uint32_t m_flags = 0;
    SystemWindow m_window;
};

}  // namespace krs
