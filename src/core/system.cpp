#include "core/system.h"

#include "core/class_stubs.h"

#include <krs/guard.h>
#include <krs/platform/module.h>
#include <krs/platform/text.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace krs {

CTarnSystemImpl::CTarnSystemImpl() { m_window.create(this); }

CTarnSystemImpl::~CTarnSystemImpl()
{
    m_window.destroy();
    class_stubs::reset();
    // shutdown() has normally emptied everything; this only covers a system
    // object destroyed without it.
    if (m_profile)
        m_profile->Release();
}

ClassEntry* CTarnSystemImpl::findEntry(Id8 id) const
{
    for (const auto& entry : m_classes)
        if (entry->copy && entry->info()->classId == id)
            return entry.get();
    return nullptr;
}

int32_t CTarnSystemImpl::RegisterClass(KRSClassInfo* info) noexcept
{
    return guarded([&] { return registerClass(info); });
}

int32_t CTarnSystemImpl::registerClass(KRSClassInfo* info)
{
    if (!info || info->size < sizeof(KRSClassInfo))
        return kFail;

    // What calls out of the library happens without the lock: the module's
    // file is examined and a use of it taken first, the replaced terminate
    // function runs and modules are released after the table has changed.
    // Whatever can fail is settled before anything changes.
    std::optional<ModuleFile> file;
    ModuleUse use;  // given back at the end unless a new module record keeps it
    if (info->module) {
        ModuleCheck check = examineModule(info->module);
        // A handle of no loaded module would be kept and one day called
        // through: refused, where a module that is loaded but whose file
        // cannot be examined is only recorded without a copy.
        if (!check.loaded)
            return kFail;
        file = std::move(check.file);
        if (file) {
            use = ModuleUse::take(info->module);
            if (!use)
                file.reset();  // the library cannot hold the module it names
        }
    }
    if (info->mediaTypes && info->mediaTypeCount == 0)
        info->mediaTypeCount = 1;

    ClassTerminate replaced = nullptr;
    ModuleReleases releases;
    std::optional<ModuleCall> keepOld;
    {
        std::unique_lock lock(m_lock);
        if (ClassEntry* entry = findEntry(info->classId)) {
            // A module that cannot be examined changes nothing at all.
            if (info->module && !file)
                return kOk;
            // The old terminate function still has to run: its module stays
            // until then.
            keepOld.emplace(*this, m_modules.find(entry->module));
            replaced = updateEntry(*entry, *info, file, use, releases);
        } else {
            // An entry whose module cannot be examined is kept without a
            // copy: it is never found, and the tidy step drops it.
            std::unique_ptr<RecordCopy> copy;
            if (!info->module || file) {
                copy = RecordCopy::make(*info);
                if (!copy)
                    return kFail;
            }
            // Room first: once the module's record lists the entry, nothing
            // may fail before the table holds it.
            if (m_classes.size() == m_classes.capacity())
                m_classes.reserve(std::max<size_t>(32, m_classes.capacity() * 2));
            auto added = std::make_unique<ClassEntry>();
            added->registered = true;
            if (file) {
                added->modulePath = file->path;
                added->fileTime = file->fileTime;
                added->fileSize = file->fileSize;
                m_modules.assign(*added, info->module, file->path, use, releases);
                added->module = info->module;
            }
            added->copy = std::move(copy);
            m_classes.push_back(std::move(added));
        }
    }
    if (replaced)
        replaced();
    keepOld.reset();
    krs::releaseModules(releases);
    return kOk;
}

ClassTerminate CTarnSystemImpl::updateEntry(ClassEntry& entry, const KRSClassInfo& info,
                                            const std::optional<ModuleFile>& file, ModuleUse& use,
                                            ModuleReleases& releases)
{
    if (info.module) {
        m_modules.assign(entry, info.module, file->path, use, releases);
        entry.module = info.module;
        entry.modulePath = file->path;
        entry.fileTime = file->fileTime;
        entry.fileSize = file->fileSize;
    } else {
        m_modules.assign(entry, nullptr, {}, use, releases);
        entry.module = nullptr;  // path, time and size stay for a later load
    }
    // Identifiers, texts and media types stay those of the first record.
    KRSClassInfo* copy = entry.info();
    const ClassTerminate replaced = copy->terminate;
    copy->module = info.module;
    copy->factory = info.factory;
    copy->terminate = info.terminate;
    copy->classFunction1 = info.classFunction1;
    copy->classFunction2 = info.classFunction2;
    entry.registered = true;
    return replaced;
}

int32_t CTarnSystemImpl::UnregisterClass(uint32_t, uint32_t) noexcept { return kSystemUnsupported; }

int32_t CTarnSystemImpl::CreateObject(uint32_t first, uint32_t second, void** out) noexcept
{
    return guarded([&]() -> int32_t {
        const Id8 id = Id8::fromWords(first, second);
        // Walk by index: loading a module registers classes, which may append,
        // and entries are never removed while the library runs. The lock is
        // taken once per candidate, not once per entry: a creation walks past
        // every class registered after its own.
        size_t i = SIZE_MAX;
        size_t loadedAt = SIZE_MAX;  // the entry whose module was loaded for this call
        for (;;) {
            ClassFactory factory = nullptr;
            std::optional<ModuleCall> call;
            std::u16string path;
            {
                std::shared_lock lock(m_lock);
                if (i == SIZE_MAX)
                    i = m_classes.size();
                bool found = false;
                while (!found && i-- > 0) {
                    const ClassEntry& entry = *m_classes[i];
                    if (!entry.copy || entry.info()->classId != id || !entry.registered)
                        continue;
                    // Once loaded, the module has had its chance to register the
                    // class; what the entry holds then is used as it is.
                    if (loadedAt != i && !entry.module && !entry.modulePath.empty()) {
                        path = entry.modulePath;
                    } else {
                        factory = entry.info()->factory;
                        call.emplace(*this, m_modules.find(entry.module));
                    }
                    found = true;
                }
                if (!found)
                    return kNoInterface;
            }
            if (!path.empty()) {
                const int32_t result = loadPluginModule(path, *this);
                if (result < 0)
                    return result;
                loadedAt = i;
                ++i;  // the same entry again, now that its module has registered
                continue;
            }
            if (!factory)
                continue;
            return factory(first, second, out);
        }
    });
}

int32_t CTarnSystemImpl::GetClassCount() noexcept
{
    std::shared_lock lock(m_lock);
    return static_cast<int32_t>(m_classes.size());
}

const KRSClassInfo* CTarnSystemImpl::FindClass(uint32_t first, uint32_t second) noexcept
{
    std::shared_lock lock(m_lock);
    const ClassEntry* entry = findEntry(Id8::fromWords(first, second));
    return entry ? entry->info() : nullptr;
}

const KRSClassInfo* CTarnSystemImpl::GetClass(uint32_t index) noexcept
{
    std::shared_lock lock(m_lock);
    if (index >= m_classes.size())
        return nullptr;
    return m_classes[index]->info();
}

int32_t CTarnSystemImpl::GetVersion() noexcept { return kSystemVersion; }

void CTarnSystemImpl::SetWindow(platform::WindowHandle window) noexcept
{
    // The host's window takes the hidden one's place for good.
    m_window.destroy();
    m_hostWindow.store(window);
}

platform::WindowHandle CTarnSystemImpl::GetWindow() noexcept
{
    const platform::WindowHandle host = m_hostWindow.load();
    return host ? host : m_window.handle();
}

void CTarnSystemImpl::SetSystemString(const char16_t* text) noexcept
{
    guarded([&] {
        std::u16string kept = text ? text : u"";
        std::unique_lock lock(m_lock);
        m_systemString.swap(kept);
    });
}

uint32_t CTarnSystemImpl::GetSystemString(char16_t* buffer, uint32_t count) noexcept
{
    std::shared_lock lock(m_lock);
    const auto length = static_cast<uint32_t>(m_systemString.size());
    if (count == 0 || !buffer)
        return length;
    const uint32_t copied = std::min(length, count - 1);
    std::copy_n(m_systemString.data(), copied, buffer);
    buffer[copied] = 0;
    return length;
}

int32_t CTarnSystemImpl::GetProfile(CTarnProfile** out) noexcept
{
    if (!m_profile || !out)
        return kFail;
    m_profile->AddRef();
    *out = m_profile;
    return kOk;
}

void CTarnSystemImpl::keepStartValues(uint32_t reserved, CTarnProfile* profile, uint32_t flags)
{
    m_reserved = reserved;
    if (profile) {
        profile->AddRef();
        m_profile = profile;
    }
    m_flags = flags;
    // The cached classes come first in the table, before the built-in ones.
    if (usesModuleCache())
        readModuleCache();
}

bool CTarnSystemImpl::usesModuleCache() const
{
    return (m_flags & kInitUseModuleCache) && !(m_flags & kInitNoModuleCache);
}

void CTarnSystemImpl::tidyClassTable()
{
    // The entries dropped here hold no module: those without a copy were
    // never given one, those not registered come from the cache alone.
    std::unique_lock lock(m_lock);
    std::erase_if(m_classes, [](const auto& entry) {
        const bool drop = !entry->copy || (!entry->registered && entry->fileSize == 0);
        if (drop) {
            class_stubs::retire(entry->stubs[0]);
            class_stubs::retire(entry->stubs[1]);
        }
        return drop;
    });
}

void CTarnSystemImpl::terminateAndRelease()
{
    // Every terminate function runs once, before its module goes; every
    // module is released once, after the terminate functions of all its
    // entries. The steps are gathered under the lock and run without it.
    struct Step {
        ClassTerminate terminate = nullptr;
        ModuleReleases releases;
    };
    std::vector<Step> steps;
    {
        std::unique_lock lock(m_lock);
        for (size_t i = 0; i < m_classes.size(); ++i) {
            ClassEntry& entry = *m_classes[i];
            if (!entry.registered)
                continue;
            if (KRSClassInfo* copy = entry.info()) {
                steps.push_back({std::exchange(copy->terminate, nullptr), {}});
            }
            ModuleRecord* record = m_modules.find(entry.module);
            if (!record)
                continue;
            for (size_t j = i + 1; j < m_classes.size(); ++j) {
                ClassEntry& later = *m_classes[j];
                if (!later.registered || later.module != entry.module)
                    continue;
                if (KRSClassInfo* laterCopy = later.info())
                    steps.push_back({std::exchange(laterCopy->terminate, nullptr), {}});
            }
            Step release;
            release.releases.push_back({record->handle, record->loads});
            record->loads = 0;
            steps.push_back(std::move(release));
            const platform::ModuleHandle gone = entry.module;
            for (auto& other : m_classes)
                if (other->module == gone)
                    other->module = nullptr;
        }
        // Modules that started but hold no entry now.
        Step rest;
        m_modules.releaseAll(rest.releases);
        steps.push_back(std::move(rest));
    }
    for (const Step& step : steps) {
        if (step.terminate)
            step.terminate();
        krs::releaseModules(step.releases);
    }
}

void CTarnSystemImpl::shutdown()
{
    // The cache folder comes from the profile, which goes next.
    if (usesModuleCache())
        writeModuleCache();
    if (m_profile) {
        m_profile->Release();
        m_profile = nullptr;
    }
    terminateAndRelease();
    std::unique_lock lock(m_lock);
    m_classes.clear();
}

platform::ModuleHandle CTarnSystemImpl::beginReusedStart(const std::u16string& path)
{
    // Asked before the lock is taken: the loader's own lock may be held by a
    // thread whose module, while it loads, waits for the registry. The
    // handle is only compared with the records, never followed.
    const platform::ModuleHandle loaded = platform::findLoadedModule(path);
    std::unique_lock lock(m_lock);
    ModuleRecord* record = m_modules.find(loaded);
    if (!record)
        return nullptr;
    ++record->starts;
    return record->handle;
}

void CTarnSystemImpl::beginFreshStart(platform::ModuleHandle module, const std::u16string& path)
{
    std::unique_lock lock(m_lock);
    ++m_modules.own(module, path, 1).starts;
}

void CTarnSystemImpl::endStart(platform::ModuleHandle module, bool succeeded, bool fresh)
{
    ModuleReleases releases;
    {
        std::unique_lock lock(m_lock);
        ModuleRecord* record = m_modules.find(module);
        if (!record)
            return;
        --record->starts;
        if (!succeeded && fresh) {
            // Nothing may keep a pointer into a module that goes: its classes
            // stay listed, but can no longer be created or terminated.
            for (ClassEntry* entry : record->entries) {
                entry->module = nullptr;
                entry->registered = false;
                if (KRSClassInfo* copy = entry->info()) {
                    copy->module = nullptr;
                    copy->factory = nullptr;
                    copy->terminate = nullptr;
                    copy->classFunction1 = nullptr;
                    copy->classFunction2 = nullptr;
                }
            }
            record->entries.clear();
            record->unused = true;
        }
        m_modules.releaseIfIdle(module, releases);
    }
    krs::releaseModules(releases);
}

void CTarnSystemImpl::moduleCallEnded(platform::ModuleHandle module)
{
    ModuleReleases releases;
    {
        std::unique_lock lock(m_lock);
        m_modules.releaseIfIdle(module, releases);
    }
    krs::releaseModules(releases);
}

bool CTarnSystemImpl::callClassFunction(const KRSClassInfo* copy, int slot, uint32_t argument,
                                        uint32_t* result)
{
    ClassFunction function = nullptr;
    std::optional<ModuleCall> call;
    {
        std::shared_lock lock(m_lock);
        const auto found = std::find_if(m_classes.begin(), m_classes.end(),
                                        [&](const auto& entry) { return entry->info() == copy; });
        if (found == m_classes.end())
            return false;
        const KRSClassInfo* info = (*found)->info();
        function = slot == 1 ? info->classFunction1 : info->classFunction2;
        if (!function)
            return false;
        call.emplace(*this, m_modules.find((*found)->module));
    }
    *result = function(argument);
    return true;
}

}  // namespace krs
