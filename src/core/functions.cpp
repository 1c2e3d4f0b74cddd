#include "core/functions.h"

#include "core/library.h"
#include "core/object.h"
#include "core/system.h"

#include <krs/classinfo.h>
#include <krs/file.h>
#include <krs/guard.h>
#include <krs/platform/file.h>
#include <krs/platform/language.h>
#include <krs/platform/module.h>
#include <krs/platform/path.h>
#include <krs/platform/resource.h>
#include <krs/platform/text.h>
#include <krs/system.h>

#include <algorithm>
#include <initializer_list>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace krs {

namespace {

constexpr char16_t kDefaultLanguageFormat[] = u"KRRS%04d.dll";
constexpr char16_t kNeutralLanguageModule[] = u"KRSTRMRS.DLL";
// The language a look-up that cannot be made gives, as the platform gives
// it for a user whose language it does not know.
constexpr uint16_t kUnknownLanguage = 1033;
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
    const int32_t result = system().CreateObject(id.first(), id.second(), object.putVoid());
    if (result < 0) {
        static_cast<void>(object.detach());  // a failed factory handed nothing out
        throwCode(result);
    }
    return object;
}

// The one walk of the class table by category and extension that the
// reader, renderer and editor searches share: offers each class in table
// order whose category matches and whose extension list takes the
// extension, until offer returns true. A hole in the table ends the search.
template <class Offer>
void forEachCandidate(Id8 category, std::u16string_view extension, bool allowStar, Offer offer)
{
    for (int32_t i = 0; i < system().GetClassCount(); ++i) {
        const KRSClassInfo* info = system().GetClass(static_cast<uint32_t>(i));
        if (!info)
            throwCode(kClassNotRegistered);
        if (info->category != category || !listTakes(info->extensions, extension, allowStar))
            continue;
        if (offer(info->classId))
            return;
    }
}

// The class a caller names: registered, and of one of the categories the
// creation accepts.
Ref<CTarnBase> createNamedClass(Id8 classId, std::initializer_list<Id8> categories)
{
    const KRSClassInfo* info = system().FindClass(classId.first(), classId.second());
    if (!info)
        throwCode(kClassNotRegistered);
    if (std::find(categories.begin(), categories.end(), info->category) == categories.end())
        throwCode(kFail);
    return createObject(classId);
}

// Opens a new object through the interface that takes the name: two steps,
// so that an object without the interface and an OpenName that fails each
// give their own result. A null or empty name opens nothing.
template <class Opener>
int32_t openNamed(CTarnBase* object, Id8 iid, const char16_t* name, bool interfaceRequired)
{
    if (!hasName(name))
        return kOk;
    auto opener = query<Opener>(object, iid);
    if (!opener)
        return interfaceRequired ? kNoInterface : kOk;
    return opener->OpenName(name);
}

// A file named .wav may hold MPEG audio in a RIFF form; such a file is
// treated as an .mp3. Whatever goes wrong here only means "not MPEG".
bool wavHoldsMpeg(const char16_t* fileName)
{
    try {
        Ref<CTarnBase> riffObject = createObject(kClassRiffFile);
        auto riff = query<CTarnRiffFile>(riffObject.get(), kClassRiffFile);
        if (!riff)
            return false;
        riff->SetFileName(fileName);
        Ref<CTarnBase> readerObject = createObject(kClassWaveFileReader);
        auto reader = query<CTarnWaveFileReader>(readerObject.get(), kClassWaveFileReader);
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

// Opens a reader found by extension through its "TNREAD  " interface,
// lending it the reader-open callback for the time of the call when it
// takes one.
int32_t openReader(CTarnBase* object, const char16_t* fileName, CTarnReaderOpenCallback* callback)
{
    auto reader = query<CTarnStreamReader>(object, kIidReader);
    if (!reader)
        return kNoInterface;
    Ref<CTarnInstallReaderOpenCallback> install;
    if (callback) {
        install = query<CTarnInstallReaderOpenCallback>(object,
                                                                 kIidInstallReaderOpenCallback);
        if (install)
            install->InstallReaderOpenCallback(callback, 0);
    }
    const int32_t result = reader->OpenName(fileName);
    if (install)
        install->RemoveReaderOpenCallback(callback);
    return result;
}

// Creates each candidate in turn and keeps the first that open accepts;
// throws the last refusal, or kNoClassForExtension when there was no
// candidate. A failed creation ends the search.
template <class Open>
CTarnBase* firstThatOpens(Id8 category, std::u16string_view extension, Open open)
{
    int32_t code = kNoClassForExtension;
    Ref<CTarnBase> found;
    forEachCandidate(category, extension, true, [&](Id8 classId) {
        Ref<CTarnBase> object = createObject(classId);
        const int32_t result = open(object.get());
        if (result < 0) {
            code = result;
            return false;
        }
        found = std::move(object);
        return true;
    });
    if (!found)
        throwCode(code);
    return found.detach();
}

CTarnBase* createReader(const char16_t* fileName, Id8 classId, CTarnReaderOpenCallback* callback)
{
    if (!classId.isBlank()) {
        // The callback is not lent on this path.
        Ref<CTarnBase> object = createNamedClass(classId, {kCategorySource, kCategoryReader});
        const int32_t result = openNamed<CTarnStreamReader>(object.get(), kIidReader, fileName, false);
        if (result < 0)
            throwCode(result);
        return object.detach();
    }
    std::u16string extension = extensionOf(fileName);
    if (platform::equalsIgnoringCase(extension, u"wav") && wavHoldsMpeg(fileName))
        extension = u"mp3";
    return firstThatOpens(kCategoryReader, extension, [&](CTarnBase* object) {
        return openReader(object, fileName, callback);
    });
}

CTarnBase* createRenderer(const char16_t* outputName, Id8 classId)
{
    Ref<CTarnBase> object;
    if (!classId.isBlank()) {
        object = createNamedClass(classId, {kCategoryRenderer, kCategoryWriter});
    } else if (!hasName(outputName)) {
        object = createObject(kClassDefaultOutput);
    } else {
        // Writers are chosen, not tried, and no "*" item takes every name.
        Id8 chosen = kBlankId;
        forEachCandidate(kCategoryWriter, extensionOf(outputName), false, [&](Id8 candidate) {
            chosen = candidate;
            return true;
        });
        if (chosen.isBlank())
            throwCode(kNoWriterForExtension);
        object = createObject(chosen);
    }
    const int32_t result = openNamed<CTarnStreamWriter>(object.get(), kIidWriter, outputName, false);
    if (result < 0)
        throwCode(result);
    return object.detach();
}

CTarnBase* createInfoEditor(const char16_t* fileName, Id8 classId)
{
    if (!classId.isBlank()) {
        // An object asked to open a file must be able to: one without the
        // editor interface is refused rather than handed out unopened.
        Ref<CTarnBase> object = createNamedClass(classId, {kCategoryInfoEditor});
        const int32_t result = openNamed<CTarnInfoEditor>(object.get(), kIidInfoEditor, fileName, true);
        if (result < 0)
            throwCode(result);
        return object.detach();
    }
    return firstThatOpens(kCategoryInfoEditor, extensionOf(fileName), [&](CTarnBase* object) {
        auto editor = query<CTarnInfoEditor>(object, kIidInfoEditor);
        return editor ? editor->OpenName(fileName) : kNoInterface;
    });
}

// Runs a creation inside the guard: whatever is thrown becomes the result,
// and out is written only on success.
template <class Create>
int32_t runCreation(void** out, Create create) noexcept
{
    return guarded([&] {
        CTarnBase* object = create();
        if (out)
            *out = object;
        else if (object)
            object->Release();
    });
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

uint32_t CTarnFunctionsImpl::AddRef() noexcept { return 1; }
uint32_t CTarnFunctionsImpl::Release() noexcept { return 1; }

int32_t CTarnFunctionsImpl::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    if (Id8::fromWords(first, second) != kClassFunctions || !out)
        return kNoInterface;
    *out = static_cast<CTarnFunctions*>(this);
    return kOk;
}

uint64_t CTarnFunctionsImpl::GetClassId() noexcept { return kClassFunctions.value(); }

int32_t CTarnFunctionsImpl::GetVersion() noexcept { return kFunctionsVersion; }

int32_t CTarnFunctionsImpl::CreateReader(const char16_t* fileName, uint32_t first,
                                         uint32_t second, void** out) noexcept
{
    return CreateReaderEx(fileName, first, second, out, nullptr);
}

int32_t CTarnFunctionsImpl::CreateReaderEx(const char16_t* fileName, uint32_t first,
                                           uint32_t second, void** out,
                                           CTarnReaderOpenCallback* callback) noexcept
{
    return runCreation(out, [&] {
        return createReader(fileName, Id8::fromWords(first, second), callback);
    });
}

int32_t CTarnFunctionsImpl::CreateRenderer(const char16_t* outputName, uint32_t first,
                                           uint32_t second, void** out) noexcept
{
    return runCreation(out, [&] { return createRenderer(outputName, Id8::fromWords(first, second)); });
}

int32_t CTarnFunctionsImpl::CreateInfoEditor(const char16_t* fileName, uint32_t first,
                                             uint32_t second, void** out) noexcept
{
    return CreateInfoEditorEx(fileName, first, second, out, 0);
}

int32_t CTarnFunctionsImpl::CreateInfoEditorEx(const char16_t* fileName, uint32_t first,
                                               uint32_t second, void** out, uint32_t) noexcept
{
    return runCreation(out, [&] { return createInfoEditor(fileName, Id8::fromWords(first, second)); });
}

CTarnGenreManager* CTarnFunctionsImpl::GetGenreManager() noexcept { return KRSGetGenreManagerW(); }

int32_t CTarnFunctionsImpl::CreateRegProfile(const char16_t* keyPath, CTarnProfile** out) noexcept
{
    return KRSCreateRegProfileW(keyPath, out);
}

int32_t CTarnFunctionsImpl::GetErrorText(uint32_t, uint32_t, uint32_t) noexcept { return kOk; }

uint16_t CTarnFunctionsImpl::GetLanguageId() noexcept
{
    return guarded(uint16_t{kUnknownLanguage}, [&]() -> uint16_t {
        CTarnProfile* profile = nullptr;
        CTarnSystem* sys = KRSGetInstanceW();
        if (!sys || sys->GetProfile(&profile) < 0 || !profile)
            return platform::userInterfaceLanguage();
        auto held = Ref<CTarnProfile>::adopt(profile);
        held->SetSection(u"Lang", 1);
        const auto forced = static_cast<uint16_t>(held->GetInt(u"FourceLangId", 0) & 0xFFFF);
        held->ResetSection();
        return forced ? forced : platform::userInterfaceLanguage();
    });
}

int32_t CTarnFunctionsImpl::GetLanguageModulePath(char16_t* buffer, uint32_t count) noexcept
{
    return guarded([&]() -> int32_t {
        if (!buffer || count == 0)
            return kFail;
        const uint16_t language = GetLanguageId();
        std::u16string folder;
        std::u16string format = kDefaultLanguageFormat;

        CTarnProfile* profile = nullptr;
        CTarnSystem* sys = KRSGetInstanceW();
        if (sys && sys->GetProfile(&profile) >= 0 && profile) {
            auto held = Ref<CTarnProfile>::adopt(profile);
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
    });
}

int32_t CTarnFunctionsImpl::SetAppInfo(const void* block) noexcept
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

int32_t CTarnFunctionsImpl::GetAppInfo(void* block) noexcept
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

int32_t CTarnFunctionsImpl::Reserved18() noexcept { return kNotImplemented; }
int32_t CTarnFunctionsImpl::Reserved19() noexcept { return kNotImplemented; }
int32_t CTarnFunctionsImpl::Reserved20() noexcept { return kNotImplemented; }
int32_t CTarnFunctionsImpl::Reserved21() noexcept { return kNotImplemented; }
int32_t CTarnFunctionsImpl::Reserved22() noexcept { return kNotImplemented; }
int32_t CTarnFunctionsImpl::Reserved23() noexcept { return kNotImplemented; }
int32_t CTarnFunctionsImpl::Reserved24() noexcept { return kNotImplemented; }

}  // namespace krs
