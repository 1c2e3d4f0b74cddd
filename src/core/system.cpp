#include "core/system.h"

#include <krs/platform/file.h>
#include <krs/platform/module.h>
#include <krs/platform/msgbox.h>
#include <krs/platform/text.h>

#include <algorithm>
#include <string>

namespace krs {

namespace {

constexpr char16_t kModuleFailureCaption[] = u"Korvel Stream Manager";
constexpr char16_t kModuleFailureFormat[] = u"%s の初期化中に例外が発生しました。";

}  // namespace

std::optional<ModuleFile> examineModuleFile(platform::ModuleHandle module)
{
    const auto name = platform::moduleFileName(module);
    if (!name)
        return std::nullopt;
    const auto shortName = platform::shortPathName(*name);
    if (!shortName)
        return std::nullopt;
    const auto facts = platform::fileFacts(*shortName);
    if (!facts)
        return std::nullopt;
    return ModuleFile{*shortName, facts->lastWriteTime, static_cast<uint32_t>(facts->size)};
}

int32_t loadPluginModule(const std::u16string& path, CTarnSystem* system)
{
    // Windows looks for a module's dependencies in the current folder, which
    // is why the original switched to the module's folder around the load;
    // the dynamic linker here resolves dependencies by the module's own run
    // path, so the process-wide current folder is left alone.
    platform::ModuleHandle module = platform::loadModule(path);
    if (!module)
        return kFail;
    auto entry = reinterpret_cast<KRSInitializeModuleProc>(
        platform::moduleSymbol(module, kModuleEntryPointName));
    if (!entry) {
        platform::releaseModule(module);
        return kFail;
    }
    try {
        if (entry(system, module) >= 0)
            return kOk;  // its registrations hold the handle now
    } catch (...) {
        const platform::FormatArg args[] = {std::u16string_view(path)};
        const auto text = platform::formatText(kModuleFailureFormat, args);
        platform::messageBox(nullptr, text.value_or(path), kModuleFailureCaption,
                             platform::kMbOk | platform::kMbIconStop);
    }
    platform::releaseModule(module);
    return kFail;
}

CTarnSystemImpl::CTarnSystemImpl() = default;

CTarnSystemImpl::~CTarnSystemImpl()
{
    // shutdown() has normally emptied everything; this only covers a system
    // object destroyed without it.
    if (m_profile)
        m_profile->Release();
}

ClassEntry* CTarnSystemImpl::findEntry(Id8 id)
{
    for (auto& entry : m_classes)
        if (entry->copy && entry->info()->classId == id)
            return entry.get();
    return nullptr;
}

bool CTarnSystemImpl::moduleUsedElsewhere(platform::ModuleHandle module,
                                          const ClassEntry* except) const
{
    return std::any_of(m_classes.begin(), m_classes.end(), [&](const auto& entry) {
        return entry.get() != except && entry->module == module;
    });
}

int32_t CTarnSystemImpl::RegisterClass(KRSClassInfo* info)
{
    if (!info || info->size < sizeof(KRSClassInfo))
        return kFail;
    if (info->mediaTypes && info->mediaTypeCount == 0)
        info->mediaTypeCount = 1;

    if (ClassEntry* entry = findEntry(info->classId)) {
        KRSClassInfo* copy = entry->info();
        if (copy->terminate)
            copy->terminate();
        if (entry->module && !moduleUsedElsewhere(entry->module, entry)) {
            platform::releaseModule(entry->module);
            // The handle is gone with the module; a later update or the
            // shutdown must not release it a second time.
            entry->module = nullptr;
            copy->module = nullptr;
        }
        updateEntry(*entry, *info);
        return kOk;
    }

    auto entry = std::make_unique<ClassEntry>();
    entry->registered = true;
    bool examined = true;
    if (info->module) {
        if (auto file = examineModuleFile(info->module)) {
            entry->module = info->module;
            entry->modulePath = std::move(file->path);
            entry->fileTime = file->fileTime;
            entry->fileSize = file->fileSize;
        } else {
            examined = false;
        }
    }
    // An entry whose module cannot be examined is kept without a copy: it
    // is never found, and the tidy step drops it.
    if (examined)
        entry->copy = std::make_unique<RecordCopy>(*info);
    m_classes.push_back(std::move(entry));
    return kOk;
}

void CTarnSystemImpl::updateEntry(ClassEntry& entry, const KRSClassInfo& info)
{
    if (info.module) {
        auto file = examineModuleFile(info.module);
        if (!file)
            return;  // the entry stays exactly as it was
        entry.module = info.module;
        entry.modulePath = std::move(file->path);
        entry.fileTime = file->fileTime;
        entry.fileSize = file->fileSize;
    } else {
        entry.module = nullptr;
    }
    // Identifiers, texts and media types stay those of the first record.
    KRSClassInfo* copy = entry.info();
    copy->module = info.module;
    copy->factory = info.factory;
    copy->terminate = info.terminate;
    copy->classFunction1 = info.classFunction1;
    copy->classFunction2 = info.classFunction2;
    entry.registered = true;
}

int32_t CTarnSystemImpl::UnregisterClass(uint32_t, uint32_t) { return kSystemUnsupported; }

int32_t CTarnSystemImpl::CreateObject(uint32_t first, uint32_t second, void** out)
{
    const Id8 id = Id8::fromWords(first, second);
    // Walk by index: loading a module registers classes, which may append.
    for (size_t i = m_classes.size(); i-- > 0;) {
        ClassEntry* entry = m_classes[i].get();
        if (!entry->copy || entry->info()->classId != id || !entry->registered)
            continue;
        if (!entry->module && !entry->modulePath.empty()) {
            const int32_t loaded = loadPluginModule(entry->modulePath, this);
            if (loaded < 0)
                return loaded;
            entry = m_classes[i].get();
        }
        if (!entry->info()->factory)
            continue;
        return entry->info()->factory(first, second, out);
    }
    return kNoInterface;
}

int32_t CTarnSystemImpl::GetClassCount() { return static_cast<int32_t>(m_classes.size()); }

const KRSClassInfo* CTarnSystemImpl::FindClass(uint32_t first, uint32_t second)
{
    const ClassEntry* entry = findEntry(Id8::fromWords(first, second));
    return entry ? entry->info() : nullptr;
}

const KRSClassInfo* CTarnSystemImpl::GetClass(uint32_t index)
{
    if (index >= m_classes.size())
        return nullptr;
    return m_classes[index]->info();
}

int32_t CTarnSystemImpl::GetVersion() { return kSystemVersion; }

void CTarnSystemImpl::SetWindow(platform::WindowHandle window) { m_hostWindow = window; }

platform::WindowHandle CTarnSystemImpl::GetWindow() { return m_hostWindow; }

void CTarnSystemImpl::SetSystemString(const char16_t* text)
{
    m_systemString = text ? text : u"";
}

uint32_t CTarnSystemImpl::GetSystemString(char16_t* buffer, uint32_t count)
{
    const auto length = static_cast<uint32_t>(m_systemString.size());
    if (count == 0 || !buffer)
        return length;
    const uint32_t copied = std::min(length, count - 1);
    std::copy_n(m_systemString.data(), copied, buffer);
    buffer[copied] = 0;
    return length;
}

int32_t CTarnSystemImpl::GetProfile(CTarnProfile** out)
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
}

bool CTarnSystemImpl::usesModuleCache() const
{
    return (m_flags & kInitUseModuleCache) && !(m_flags & kInitNoModuleCache);
}

void CTarnSystemImpl::tidyClassTable()
{
    std::erase_if(m_classes, [](const auto& entry) {
        return !entry->copy || (!entry->registered && entry->fileSize == 0);
    });
}

void CTarnSystemImpl::releaseModules()
{
    // Every terminate function runs once, before its module goes; every
    // module is released once, by the first registered entry that holds it.
    for (size_t i = 0; i < m_classes.size(); ++i) {
        ClassEntry& entry = *m_classes[i];
        if (!entry.registered)
            continue;
        KRSClassInfo* copy = entry.info();
        if (copy && copy->terminate)
            copy->terminate();
        if (!entry.module || entry.modulePath.empty())
            continue;
        for (size_t j = i + 1; j < m_classes.size(); ++j) {
            ClassEntry& later = *m_classes[j];
            if (!later.registered || later.module != entry.module)
                continue;
            if (KRSClassInfo* laterCopy = later.info()) {
                if (laterCopy->terminate)
                    laterCopy->terminate();
                laterCopy->terminate = nullptr;
            }
            later.module = nullptr;
        }
        platform::releaseModule(entry.module);
        entry.module = nullptr;
    }
}

void CTarnSystemImpl::shutdown()
{
    if (m_profile) {
        m_profile->Release();
        m_profile = nullptr;
    }
    releaseModules();
    m_classes.clear();
}

}  // namespace krs
