#pragma once

#include "core/record_copy.h"

#include <krs/system.h>

#include <cstdint>
#include <memory>
#include <optional>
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

    KRSClassInfo* info() const { return copy ? copy->info() : nullptr; }
};

// What the library knows of a module's file.
struct ModuleFile {
    std::u16string path;
    uint64_t fileTime;
    uint32_t fileSize;
};

class CTarnSystemImpl final : public CTarnSystem {
public:
    CTarnSystemImpl();
    ~CTarnSystemImpl() override;

    int32_t RegisterClass(KRSClassInfo* info) override;
    int32_t UnregisterClass(uint32_t first, uint32_t second) override;
    int32_t CreateObject(uint32_t first, uint32_t second, void** out) override;
    int32_t GetClassCount() override;
    const KRSClassInfo* FindClass(uint32_t first, uint32_t second) override;
    const KRSClassInfo* GetClass(uint32_t index) override;
    int32_t GetVersion() override;
    void SetWindow(platform::WindowHandle window) override;
    platform::WindowHandle GetWindow() override;
    void SetSystemString(const char16_t* text) override;
    uint32_t GetSystemString(char16_t* buffer, uint32_t count) override;
    int32_t GetProfile(CTarnProfile** out) override;

    // Start and shutdown steps of the entry points.
    void keepStartValues(uint32_t reserved, CTarnProfile* profile, uint32_t flags);
    bool usesModuleCache() const;
    // Removes entries without a record copy, and entries that were neither
    // registered in this run nor carry a file size.
    void tidyClassTable();
    void shutdown();

    CTarnProfile* profile() const { return m_profile; }

private:
    ClassEntry* findEntry(Id8 id);
    void updateEntry(ClassEntry& entry, const KRSClassInfo& info);
    bool moduleUsedElsewhere(platform::ModuleHandle module, const ClassEntry* except) const;
    void releaseModules();

    uint32_t m_reserved = 0;
    platform::WindowHandle m_hostWindow = nullptr;
    CTarnProfile* m_profile = nullptr;  // one reference held
    // Entries keep their address while the table grows, so a record copy
    // handed out stays where it is.
    std::vector<std::unique_ptr<ClassEntry>> m_classes;
    std::u16string m_systemString;
    uint32_t m_flags = 0;
};

// Loads a module by path and lets it register its classes; kFail when it
// does not load, has no entry point, fails or throws.
int32_t loadPluginModule(const std::u16string& path, CTarnSystem* system);
// The module's file name (short form), last-write time and size; nothing
// when any of them cannot be had.
std::optional<ModuleFile> examineModuleFile(platform::ModuleHandle module);

}  // namespace krs
