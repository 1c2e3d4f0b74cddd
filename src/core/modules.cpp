#include "core/modules.h"

#include "core/system.h"

#include <krs/platform/error.h>
#include <krs/platform/file.h>
#include <krs/platform/module.h>
#include <krs/platform/msgbox.h>
#include <krs/platform/text.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace krs {

namespace {

constexpr char16_t kModuleFailureCaption[] = u"Korvel Stream Manager";
constexpr char16_t kModuleFailureFormat[] = u"%s の初期化中に例外が発生しました。";

void showStartException(const std::u16string& path)
{
    const platform::FormatArg args[] = {std::u16string_view(path)};
    const auto text = platform::formatText(kModuleFailureFormat, args);
    platform::messageBox(nullptr, text.value_or(path), kModuleFailureCaption,
                         platform::kMbOk | platform::kMbIconStop);
}

}  // namespace

ModuleCheck examineModule(platform::ModuleHandle module)
{
    ModuleCheck check;
    const auto name = platform::moduleFileName(module);
    // A module whose file is gone or renamed is still loaded; only a handle
    // the system does not know as a loaded module is not.
    check.loaded = name || platform::lastError() != platform::kErrorInvalidHandle;
    if (!name)
        return check;
    const auto shortName = platform::shortPathName(*name);
    if (!shortName)
        return check;
    const auto facts = platform::fileFacts(*shortName);
    if (!facts)
        return check;
    check.file = ModuleFile{*shortName, facts->lastWriteTime, static_cast<uint32_t>(facts->size)};
    return check;
}

ModuleUse ModuleUse::take(platform::ModuleHandle module)
{
    // By the module's own file name, which the system matches with the
    // module it has loaded, rather than by the short form.
    const auto name = platform::moduleFileName(module);
    if (!name)
        return {};
    const platform::ModuleHandle again = platform::loadModule(*name);
    if (again != module) {
        // The file has been replaced since the module was loaded from it:
        // what loads now is another module, which the library must not hold
        // in its place.
        if (again)
            platform::releaseModule(again);
        return {};
    }
    return ModuleUse(again);
}

ModuleUse::ModuleUse(ModuleUse&& other) noexcept : m_module(std::exchange(other.m_module, nullptr)) {}

ModuleUse& ModuleUse::operator=(ModuleUse&& other) noexcept
{
    if (this != &other) {
        if (m_module)
            platform::releaseModule(m_module);
        m_module = std::exchange(other.m_module, nullptr);
    }
    return *this;
}

ModuleUse::~ModuleUse()
{
    if (m_module)
        platform::releaseModule(m_module);
}

uint32_t ModuleUse::handOver()
{
    return std::exchange(m_module, nullptr) ? 1 : 0;
}

void releaseModules(const ModuleReleases& releases)
{
    for (const ModuleRelease& release : releases)
        for (uint32_t i = 0; i < release.loads; ++i)
            platform::releaseModule(release.handle);
}

ModuleRecord* ModuleTable::find(platform::ModuleHandle module) const
{
    if (!module)
        return nullptr;
    for (const auto& record : m_records)
        if (record->handle == module)
            return record.get();
    return nullptr;
}

ModuleRecord& ModuleTable::own(platform::ModuleHandle module, const std::u16string& path,
                               uint32_t newLoads)
{
    ModuleRecord* record = find(module);
    if (!record) {
        auto made = std::make_unique<ModuleRecord>();
        made->handle = module;
        made->path = path;
        record = made.get();
        m_records.push_back(std::move(made));
    }
    record->loads += newLoads;
    return *record;
}

void ModuleTable::assign(ClassEntry& entry, platform::ModuleHandle module,
                         const std::u16string& path, ModuleUse& use, ModuleReleases& releases)
{
    if (entry.module == module)
        return;  // a module registering its class again keeps what it has
    if (ModuleRecord* old = find(entry.module)) {
        std::erase(old->entries, &entry);
        if (old->entries.empty()) {
            old->unused = true;
            releaseIfIdle(old->handle, releases);
        }
    }
    if (!module)
        return;
    // A module that registers from a host's start, not from the library's
    // loading, is held from its first class on by the use the library took.
    ModuleRecord& record = find(module) ? *find(module) : own(module, path, use.handOver());
    record.entries.push_back(&entry);
    record.unused = false;
}

void ModuleTable::releaseIfIdle(platform::ModuleHandle module, ModuleReleases& releases)
{
    const auto found = std::find_if(m_records.begin(), m_records.end(),
                                    [&](const auto& record) { return record->handle == module; });
    if (found == m_records.end())
        return;
    const ModuleRecord& record = **found;
    if (!record.unused || !record.entries.empty() || record.starts != 0 || record.calls.load() != 0)
        return;
    releases.push_back({record.handle, record.loads});
    m_records.erase(found);
}

void ModuleTable::releaseAll(ModuleReleases& releases)
{
    for (const auto& record : m_records)
        releases.push_back({record->handle, record->loads});
    m_records.clear();
}

ModuleCall::ModuleCall(CTarnSystemImpl& system, ModuleRecord* record)
{
    if (!record)
        return;
    record->calls.fetch_add(1);
    m_system = &system;
    m_record = record;
    m_handle = record->handle;
}

ModuleCall::ModuleCall(ModuleCall&& other) noexcept
    : m_system(std::exchange(other.m_system, nullptr)),
      m_record(std::exchange(other.m_record, nullptr)),
      m_handle(std::exchange(other.m_handle, nullptr))
{
}

ModuleCall::~ModuleCall()
{
    // Once the count is down the record may go at any moment: look it up
    // again by handle under the lock rather than touch it.
    if (m_record && m_record->calls.fetch_sub(1) == 1)
        m_system->moduleCallEnded(m_handle);
}

int32_t loadPluginModule(const std::u16string& path, CTarnSystemImpl& system)
{
    // One start at a time: two threads creating objects of the same unloaded
    // class would otherwise load and start its module twice. The lock is the
    // modules' own, never the registry's, and an entry point may start
    // another module from inside (same thread).
    std::lock_guard start(system.moduleStartLock());

    // Windows looks for a module's dependencies in the current folder, which
    // is why a Windows build would switch to the module's folder around the load;
    // the dynamic linker here resolves dependencies by the module's own run
    // path, so the process-wide current folder is left alone.
    platform::ModuleHandle module = system.beginReusedStart(path);
    const bool fresh = !module;
    if (fresh) {
        module = platform::loadModule(path);
        if (!module)
            return kFail;
    }
    auto entry = reinterpret_cast<KRSInitializeModuleProc>(
        platform::moduleSymbol(module, kModuleEntryPointName));
    if (!entry) {
        if (fresh)
            platform::releaseModule(module);
        else
            system.endStart(module, true, false);
        return kFail;
    }
    if (fresh)
        system.beginFreshStart(module, path);

    bool started = false;
    try {
        started = entry(&system, module) >= 0;
    } catch (...) {
        showStartException(path);
    }
    system.endStart(module, started, fresh);
    return started ? kOk : kFail;
}

}  // namespace krs
