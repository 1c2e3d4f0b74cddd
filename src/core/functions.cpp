#include "core/functions.h"

#include "core/library.h"
#include "core/object.h"
#include "core/system.h"

#include <krs/classinfo.h>
#include <krs/file.h>
#include <krs/platform/file.h>
#include <krs/platform/language.h>
#include <krs/platform/module.h>
#include <krs/platform/path.h>
#include <krs/platform/resource.h>
#include <krs/platform/text.h>
#include <krs/system.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace krs {

namespace {

constexpr char16_t kDefaultLanguageFormat[] = u"KRRS%04d.dll";
constexpr char16_t kNeutralLanguageModule[] = u"KRSTRMRS.DLL";
constexpr uint32_t kLanguageFolderCapacity = 261;
constexpr uint32_t kLanguageFormatCapacity = 128;
constexpr uint16_t kMpegLayer3Tag = 0x55;
constexpr uint16_t kMpegTag = 0x50;
constexpr uint32_t kLanguageCheckType = 256;
constexpr uint32_t kLanguageCheckId = 101;
constexpr uint32_t kLanguagePathCapacity = 261;

std::atomic<platform::ModuleHandle> g_languageModule{nullptr};

CTarnSystem& system()
{
    CTarnSystem* system = KRSGetInstanceW();
    if (!system)
        throwCode(kFail);
    return *system;
}

bool hasName(const char16_t* name) { return name && name[0] != 0; }

std::u16string extensionOf(const char16_t* name)
{
    return name ? platform::extensionOf(name) : std::u16string();
}

// An extension list is "mp3;mp2;…". An item starting with '*' takes every
// extension, where the caller allows it (readers and editors, not writers).
bool listTakes(const char16_t* list, std::u16string_view extension, bool allowStar)
{
    if (!list)
        return false;
    std::u16string_view rest(list);
    while (true) {
        const size_t end = rest.find(u';');
        const std::u16string_view item = rest.substr(0, end);
        if (allowStar && !item.empty() && item[0] == u'*')
            return true;
        if (platform::equalsIgnoringCase(item, extension))
            return true;
        if (end == std::u16string_view::npos)
            return false;
        rest.remove_prefix(end + 1);
    }
}

Ref<CTarnBase> createObject(Id8 id)
{
    Ref<CTarnBase> object;
    const int32_t result = system().CreateObject(id.first(), id.second(), object.out());
    if (result < 0) {
        object.detach();  // a failed factory must not have handed anything out
        throwCode(result);
    }
    return object;
}

const KRSClassInfo& classAt(int32_t index)
{
    const KRSClassInfo* info = system().GetClass(static_cast<uint32_t>(index));
    if (!info)
        throwCode(kClassNotRegistered);
    return *info;
}

const KRSClassInfo& registeredClass(Id8 id)
{
    const KRSClassInfo* info = system().FindClass(id.first(), id.second());
    if (!info)
        throwCode(kClassNotRegistered);
    return *info;
}

// A file named .wav may hold MPEG audio in a RIFF form; such a file is
// treated as an .mp3. Whatever goes wrong here only means "not MPEG".
bool wavHoldsMpeg(const char16_t* fileName)
{
    try {
        Ref<CTarnBase> riffObject = createObject(kClassRiffFile);
        auto riff = queryInterface<CTarnRiffFile>(riffObject.get(), kClassRiffFile);
        if (!riff)
            return false;
        riff->SetFileName(fileName);
        Ref<CTarnBase> readerObject = createObject(kClassWaveFileReader);
        auto reader = queryInterface<CTarnWaveFileReader>(readerObject.get(), kClassWaveFileReader);
        if (!reader || reader->ParseFile(riff.get()) < 0)
            return false;
        if (reader->GetFormType() == fourCC("RMP3"))
            return true;
        const WAVEFORMATEX* format = reader->GetFormat();
        return format && (format->wFormatTag == kMpegLayer3Tag || format->wFormatTag == kMpegTag);
    } catch (...) {
        return false;
    }
}

// Opens the reader through its "TNREAD  " interface, lending it the
// reader-open callback for the time of the call when it takes one.
int32_t openReader(CTarnBase* object, const char16_t* fileName, CTarnReaderOpenCallback* callback)
{
    auto reader = queryInterface<CTarnStreamReader>(object, kIidReader);
    if (!reader)
        return kNoInterface;
    Ref<CTarnInstallReaderOpenCallback> install;
    if (callback) {
        install = queryInterface<CTarnInstallReaderOpenCallback>(object,
                                                                 kIidInstallReaderOpenCallback);
        if (install)
            install->InstallReaderOpenCallback(callback, 0);
    }
    const int32_t result = reader->OpenName(fileName);
    if (install)
        install->RemoveReaderOpenCallback(callback);
    return result;
}

CTarnBase* createReader(const char16_t* fileName, Id8 classId, CTarnReaderOpenCallback* callback)
{
    if (!classId.isBlank()) {
        const KRSClassInfo& info = registeredClass(classId);
        if (info.category != kCategorySource && info.category != kCategoryReader)
            throwCode(kFail);
        Ref<CTarnBase> object = createObject(classId);
        if (hasName(fileName)) {
            if (auto reader = queryInterface<CTarnStreamReader>(object.get(), kIidReader)) {
                const int32_t result = reader->OpenName(fileName);
                if (result < 0)
                    throwCode(result);
            }
        }
        return object.detach();
    }

    std::u16string extension = extensionOf(fileName);
    if (platform::equalsIgnoringCase(extension, u"wav") && wavHoldsMpeg(fileName))
        extension = u"mp3";

    int32_t code = kNoClassForExtension;
    for (int32_t i = 0; i < system().GetClassCount(); ++i) {
        const KRSClassInfo& info = classAt(i);
        if (info.category != kCategoryReader || !listTakes(info.extensions, extension, true))
            continue;
        Ref<CTarnBase> object = createObject(info.classId);
        const int32_t result = openReader(object.get(), fileName, callback);
        if (result >= 0)
            return object.detach();
        code = result;
    }
    throwCode(code);
}

CTarnBase* createRenderer(const char16_t* outputName, Id8 classId)
{
    Id8 chosen = classId;
    if (classId.isBlank()) {
        if (!hasName(outputName)) {
            chosen = kClassDefaultOutput;
        } else {
            const std::u16string extension = extensionOf(outputName);
            bool found = false;
            for (int32_t i = 0; i < system().GetClassCount() && !found; ++i) {
                const KRSClassInfo& info = classAt(i);
                if (info.category == kCategoryWriter && listTakes(info.extensions, extension, false)) {
                    chosen = info.classId;
                    found = true;
                }
            }
            if (!found)
                throwCode(kNoWriterForExtension);
        }
    } else {
        const KRSClassInfo& info = registeredClass(classId);
        if (info.category != kCategoryRenderer && info.category != kCategoryWriter)
            throwCode(kFail);
    }

    Ref<CTarnBase> object = createObject(chosen);
    if (hasName(outputName)) {
        if (auto writer = queryInterface<CTarnStreamWriter>(object.get(), kIidWriter)) {
            const int32_t result = writer->OpenName(outputName);
            if (result < 0)
                throwCode(result);
        }
    }
    return object.detach();
}

int32_t openEditor(CTarnBase* object, const char16_t* fileName)
{
    auto editor = queryInterface<CTarnInfoEditor>(object, kIidInfoEditor);
    return editor ? editor->OpenName(fileName) : kNoInterface;
}

CTarnBase* createInfoEditor(const char16_t* fileName, Id8 classId)
{
    if (!classId.isBlank()) {
        const KRSClassInfo& info = registeredClass(classId);
        if (info.category != kCategoryInfoEditor)
            throwCode(kFail);
        Ref<CTarnBase> object = createObject(classId);
        if (hasName(fileName)) {
            const int32_t result = openEditor(object.get(), fileName);
            if (result < 0 && result != kNoInterface)
                throwCode(result);
        }
        return object.detach();
    }

    const std::u16string extension = extensionOf(fileName);
    int32_t code = kNoClassForExtension;
    for (int32_t i = 0; i < system().GetClassCount(); ++i) {
        const KRSClassInfo& info = classAt(i);
        if (info.category != kCategoryInfoEditor || !listTakes(info.extensions, extension, true))
            continue;
        Ref<CTarnBase> object = createObject(info.classId);
        const int32_t result = openEditor(object.get(), fileName);
        if (result >= 0)
            return object.detach();
        code = result;
    }
    throwCode(code);
}

// Runs a creation; a thrown code becomes the result, and out is written only
// on success.
template <class Create>
int32_t guarded(void** out, Create create)
{
    try {
        CTarnBase* object = create();
        if (out)
            *out = object;
        else if (object)
            object->Release();
        return kOk;
    } catch (const CTarnException& e) {
        return e.code;
    }
}

}  // namespace

int32_t createFunctionsObject(uint32_t first, uint32_t second, void** out)
{
    if (Id8::fromWords(first, second) != kClassFunctions || !out)
        return kFail;
    // Never destroyed: not even static destructors at exit may pull it from
    // under a host or plug-in that still holds it.
    static CTarnFunctionsImpl* const instance = new CTarnFunctionsImpl();
    *out = static_cast<CTarnFunctions*>(instance);
    return kOk;
}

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

void chooseLanguageModule(CTarnFunctions& functions)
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
    if (platform::ModuleHandle previous = g_languageModule.exchange(module))
        platform::releaseModule(previous);
}

void releaseLanguageModule()
{
    if (platform::ModuleHandle module = g_languageModule.exchange(nullptr))
        platform::releaseModule(module);
}

platform::ModuleHandle languageModule() { return g_languageModule.load(); }

uint32_t CTarnFunctionsImpl::AddRef() { return 1; }
uint32_t CTarnFunctionsImpl::Release() { return 1; }

int32_t CTarnFunctionsImpl::QueryInterface(uint32_t first, uint32_t second, void** out)
{
    if (Id8::fromWords(first, second) != kClassFunctions || !out)
        return kNoInterface;
    *out = static_cast<CTarnFunctions*>(this);
    return kOk;
}

uint64_t CTarnFunctionsImpl::GetClassId() { return kClassFunctions.value(); }

int32_t CTarnFunctionsImpl::GetVersion() { return kFunctionsVersion; }

int32_t CTarnFunctionsImpl::CreateReader(const char16_t* fileName, uint32_t first,
                                         uint32_t second, void** out)
{
    return CreateReaderEx(fileName, first, second, out, nullptr);
}

int32_t CTarnFunctionsImpl::CreateReaderEx(const char16_t* fileName, uint32_t first,
                                           uint32_t second, void** out,
                                           CTarnReaderOpenCallback* callback)
{
    return guarded(out, [&] {
        return createReader(fileName, Id8::fromWords(first, second), callback);
    });
}

int32_t CTarnFunctionsImpl::CreateRenderer(const char16_t* outputName, uint32_t first,
                                           uint32_t second, void** out)
{
    return guarded(out, [&] { return createRenderer(outputName, Id8::fromWords(first, second)); });
}

int32_t CTarnFunctionsImpl::CreateInfoEditor(const char16_t* fileName, uint32_t first,
                                             uint32_t second, void** out)
{
    return CreateInfoEditorEx(fileName, first, second, out, 0);
}

int32_t CTarnFunctionsImpl::CreateInfoEditorEx(const char16_t* fileName, uint32_t first,
                                               uint32_t second, void** out, uint32_t)
{
    try {
        return guarded(out, [&] { return createInfoEditor(fileName, Id8::fromWords(first, second)); });
    } catch (...) {
        return kFail;  // the editor search turns every failure into a code
    }
}

CTarnGenreManager* CTarnFunctionsImpl::GetGenreManager() { return KRSGetGenreManagerW(); }

int32_t CTarnFunctionsImpl::CreateRegProfile(const char16_t* keyPath, CTarnProfile** out)
{
    return KRSCreateRegProfileW(keyPath, out);
}

int32_t CTarnFunctionsImpl::GetErrorText(uint32_t, uint32_t, uint32_t) { return kOk; }

uint16_t CTarnFunctionsImpl::GetLanguageId()
{
    CTarnProfile* profile = nullptr;
    CTarnSystem* sys = KRSGetInstanceW();
    if (!sys || sys->GetProfile(&profile) < 0 || !profile)
        return platform::userInterfaceLanguage();
    Ref<CTarnProfile> held(profile);
    held->SetSection(u"Lang", 1);
    const auto forced = static_cast<uint16_t>(held->GetInt(u"FourceLangId", 0) & 0xFFFF);
    held->ResetSection();
    return forced ? forced : platform::userInterfaceLanguage();
}

int32_t CTarnFunctionsImpl::GetLanguageModulePath(char16_t* buffer, uint32_t count)
{
    if (!buffer || count == 0)
        return kFail;
    const uint16_t language = GetLanguageId();
    std::u16string folder;
    std::u16string format = kDefaultLanguageFormat;

    CTarnProfile* profile = nullptr;
    CTarnSystem* sys = KRSGetInstanceW();
    if (sys && sys->GetProfile(&profile) >= 0 && profile) {
        Ref<CTarnProfile> held(profile);
        char16_t text[kLanguageFolderCapacity] = {};
        held->SetSection(u"Lang", 1);
        uint32_t length = held->GetString(u"LangPath", nullptr, text, kLanguageFolderCapacity);
        folder.assign(text, std::min(length, kLanguageFolderCapacity - 1));
        char16_t pattern[kLanguageFormatCapacity] = {};
        length = held->GetString(u"LangModuleFormat", kDefaultLanguageFormat, pattern,
                                 kLanguageFormatCapacity);
        format.assign(pattern, std::min(length, kLanguageFormatCapacity - 1));
        held->ResetSection();
    }
    if (folder.empty())
        folder = library::ownFolder();

    // The name format comes from the host's settings: it is used only when
    // it holds exactly one integer conversion, for the language number.
    const platform::FormatArg args[] = {static_cast<int32_t>(language)};
    auto name = platform::formatText(format, args);
    if (!name)
        name = platform::formatText(kDefaultLanguageFormat, args);

    // A folder from the settings is used as it stands: it ends with a
    // separator, as the setting requires.
    std::u16string path = folder + *name;
    if (!platform::pathExists(path)) {
        path = folder + kNeutralLanguageModule;
        if (!platform::pathExists(path))
            return kFail;
    }
    // A cut path would name another file: refuse rather than truncate.
    if (path.size() + 1 > count)
        return kFail;
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    return kOk;
}

int32_t CTarnFunctionsImpl::SetAppInfo(const void* block)
{
    if (!block)
        return kFail;
    uint32_t size = 0;
    std::memcpy(&size, block, sizeof size);
    const uint32_t kept = std::min(size, kAppInfoSize);
    m_appInfo.fill(0);
    std::memcpy(m_appInfo.data(), block, kept);
    std::memcpy(m_appInfo.data(), &kept, sizeof kept);
    m_hasAppInfo = true;
    return kOk;
}

int32_t CTarnFunctionsImpl::GetAppInfo(void* block)
{
    if (!block || !m_hasAppInfo)
        return kFail;
    uint32_t wanted = 0;
    std::memcpy(&wanted, block, sizeof wanted);
    if (wanted == 0)
        return kFail;
    uint32_t kept = 0;
    std::memcpy(&kept, m_appInfo.data(), sizeof kept);
    std::memcpy(block, m_appInfo.data(), std::min(wanted, kept));
    return kOk;
}

int32_t CTarnFunctionsImpl::Reserved18() { return kNotImplemented; }
int32_t CTarnFunctionsImpl::Reserved19() { return kNotImplemented; }
int32_t CTarnFunctionsImpl::Reserved20() { return kNotImplemented; }
int32_t CTarnFunctionsImpl::Reserved21() { return kNotImplemented; }
int32_t CTarnFunctionsImpl::Reserved22() { return kNotImplemented; }
int32_t CTarnFunctionsImpl::Reserved23() { return kNotImplemented; }
int32_t CTarnFunctionsImpl::Reserved24() { return kNotImplemented; }

}  // namespace krs
