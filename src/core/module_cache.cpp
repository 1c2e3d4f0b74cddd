#include "core/module_cache.h"

#include "core/class_stubs.h"
#include "core/modules.h"
#include "core/system.h"

#include <krs/platform/file.h>
#include <krs/platform/path.h>
#include <krs/platform/storage.h>
#include <krs/platform/text.h>
#include <krs/profile.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace krs {

namespace module_cache {

namespace {

constexpr uintptr_t kPresentFunction = 0xFFFFFFFF;
constexpr char16_t kCachePathValue[] = u"KRSTRMChahePath";
constexpr uint32_t kCachePathCapacity = 260;

// The pointer-sized fields of the record, as the file holds them.
constexpr size_t kTextFields[4] = {offsetof(KRSClassInfo, displayName),
                                   offsetof(KRSClassInfo, secondText),
                                   offsetof(KRSClassInfo, extensions),
                                   offsetof(KRSClassInfo, fourthText)};
constexpr size_t kFunctionFields[2] = {offsetof(KRSClassInfo, classFunction1),
                                       offsetof(KRSClassInfo, classFunction2)};
constexpr size_t kZeroFields[3] = {offsetof(KRSClassInfo, mediaTypes),
                                   offsetof(KRSClassInfo, factory),
                                   offsetof(KRSClassInfo, terminate)};

uintptr_t wordAt(const char* block, size_t offset)
{
    uintptr_t value = 0;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

void putWord(std::string& block, size_t offset, uintptr_t value)
{
    std::memcpy(block.data() + offset, &value, sizeof value);
}

template <class T>
void append(std::string& out, const T& value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Takes bytes from the front of the file, never past its end.
class Cursor {
public:
    explicit Cursor(std::string_view bytes) : m_bytes(bytes) {}

    bool atEnd() const { return m_bytes.empty(); }
    template <class T>
    bool take(T* out)
    {
        if (m_bytes.size() < sizeof(T))
            return false;
        std::memcpy(out, m_bytes.data(), sizeof(T));
        m_bytes.remove_prefix(sizeof(T));
        return true;
    }
    std::optional<std::string_view> take(size_t count)
    {
        if (m_bytes.size() < count)
            return std::nullopt;
        const std::string_view taken = m_bytes.substr(0, count);
        m_bytes.remove_prefix(count);
        return taken;
    }
    // UTF-16 characters up to a zero, which is taken too.
    std::optional<std::u16string> takeText()
    {
        std::u16string text;
        char16_t c = 0;
        while (take(&c)) {
            if (c == 0)
                return text;
            text += c;
        }
        return std::nullopt;
    }

private:
    std::string_view m_bytes;
};

// A text of the block: byte size S holds S/2 - 1 characters and then the
// terminator, with no zero before it.
std::optional<std::u16string> blockText(std::string_view bytes)
{
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    if (text.empty() || text.back() != 0)
        return std::nullopt;
    text.pop_back();
    if (text.find(u'\0') != std::u16string::npos)
        return std::nullopt;
    return text;
}

// The record copy of a block of B bytes, or nothing when the block does not
// add up.
std::optional<Entry> readBlock(std::string_view block)
{
    if (block.size() < sizeof(KRSClassInfo) || block.size() > RecordCopy::kMaxBlockSize)
        return std::nullopt;
    uint32_t size = 0;
    std::memcpy(&size, block.data(), sizeof size);
    if (size < sizeof(KRSClassInfo) || size > block.size())
        return std::nullopt;
    const char* const head = block.data();

    // The fields the writer fixes. A block of the other architecture puts
    // other fields here (a module handle, a text size), so it fails these
    // checks or the size sum below.
    for (size_t field : kZeroFields)
        if (wordAt(head, field) != 0)
            return std::nullopt;
    Entry entry;
    for (int i = 0; i < 2; ++i) {
        const uintptr_t word = wordAt(head, kFunctionFields[i]);
        if (word != 0 && word != kPresentFunction)
            return std::nullopt;
        entry.hasFunction[i] = word == kPresentFunction;
    }

    // B = size + the media type records + their format bytes + the texts,
    // added up in 64 bits so that no claimed size can wrap.
    uint32_t count = 0;
    std::memcpy(&count, head + offsetof(KRSClassInfo, mediaTypeCount), sizeof count);
    const uint64_t room = block.size() - size;
    if (count > room / sizeof(MediaType))
        return std::nullopt;
    std::vector<MediaType> types(count);
    uint64_t total = size + uint64_t{count} * sizeof(MediaType);
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(&types[i], head + size + i * sizeof(MediaType), sizeof(MediaType));
        if (types[i].format != nullptr)
            return std::nullopt;
        total += types[i].formatSize;
    }
    uint64_t textSizes[4] = {};
    for (int i = 0; i < 4; ++i) {
        textSizes[i] = wordAt(head, kTextFields[i]);
        if (textSizes[i] % 2 != 0 || textSizes[i] > block.size())
            return std::nullopt;
        total += textSizes[i];
    }
    if (total != block.size())
        return std::nullopt;

    // The parts, in the order they were written.
    size_t at = size + count * sizeof(MediaType);
    std::vector<const char*> formats(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        if (types[i].formatSize == 0)
            continue;
        formats[i] = head + at;
        at += types[i].formatSize;
    }
    std::u16string texts[4];
    for (int i = 0; i < 4; ++i) {
        if (textSizes[i] == 0)
            continue;
        auto text = blockText(block.substr(at, textSizes[i]));
        if (!text)
            return std::nullopt;
        texts[i] = std::move(*text);
        at += textSizes[i];
    }

    // A record as a module would hand it over, pointing into the parts, so
    // that the registry's own copier lays it out.
    auto storage = std::make_unique<std::max_align_t[]>(size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<KRSClassInfo*>(storage.get());
    std::memcpy(info, head, size);
    for (uint32_t i = 0; i < count; ++i)
        types[i].format = reinterpret_cast<WAVEFORMATEX*>(const_cast<char*>(formats[i]));
    info->mediaTypes = count ? types.data() : nullptr;
    info->mediaTypeCount = count;
    info->module = nullptr;  // the writer's handle means nothing now
    info->factory = nullptr;
    info->terminate = nullptr;
    info->classFunction1 = nullptr;
    info->classFunction2 = nullptr;
    const char16_t** const fields[4] = {&info->displayName, &info->secondText, &info->extensions,
                                        &info->fourthText};
    for (int i = 0; i < 4; ++i)
        *fields[i] = textSizes[i] ? texts[i].c_str() : nullptr;
    entry.copy = RecordCopy::make(*info);
    if (!entry.copy)
        return std::nullopt;
    return entry;
}

}  // namespace

std::vector<Entry> read(std::string_view bytes)
{
    std::vector<Entry> entries;
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return entries;
    Cursor cursor(bytes.substr(sizeof kMagic));
    while (!cursor.atEnd()) {
        uint32_t moduleWord = 0;
        uint64_t fileTime = 0;
        uint32_t fileSize = 0;
        uint32_t blockSize = 0;
        if (!cursor.take(&moduleWord))
            break;
        auto path = cursor.takeText();
        if (!path || path->empty() || !cursor.take(&fileTime) || !cursor.take(&fileSize) ||
            !cursor.take(&blockSize))
            break;
        const auto block = cursor.take(blockSize);
        if (!block)
            break;
        auto entry = readBlock(*block);
        if (!entry)
            break;
        entry->moduleWord = moduleWord;
        entry->path = std::move(*path);
        entry->fileTime = fileTime;
        entry->fileSize = fileSize;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::string header() { return std::string(kMagic, sizeof kMagic); }

void appendEntry(std::string& out, std::u16string_view path, uint64_t fileTime, uint32_t fileSize,
                 const KRSClassInfo& copy)
{
    const uint32_t count = copy.mediaTypes ? copy.mediaTypeCount : 0;
    const char16_t* const texts[4] = {copy.displayName, copy.secondText, copy.extensions,
                                      copy.fourthText};

    std::string block(reinterpret_cast<const char*>(&copy), copy.size);
    for (size_t field : kZeroFields)
        putWord(block, field, 0);
    putWord(block, kFunctionFields[0], copy.classFunction1 ? kPresentFunction : 0);
    putWord(block, kFunctionFields[1], copy.classFunction2 ? kPresentFunction : 0);
    for (int i = 0; i < 4; ++i)
        putWord(block, kTextFields[i],
                texts[i] ? (platform::textLength(texts[i]) + 1) * sizeof(char16_t) : 0);
    // Padding the compiler left between fields carries whatever the
    // module's record had there; the file gets zeros.
    constexpr size_t kCountEnd = offsetof(KRSClassInfo, mediaTypeCount) + sizeof(uint32_t);
    std::memset(block.data() + kCountEnd, 0, offsetof(KRSClassInfo, module) - kCountEnd);
    constexpr size_t kReservedEnd = offsetof(KRSClassInfo, reserved) + sizeof copy.reserved;
    std::memset(block.data() + kReservedEnd, 0, sizeof(KRSClassInfo) - kReservedEnd);

    std::string formats;
    for (uint32_t i = 0; i < count; ++i) {
        const MediaType& type = copy.mediaTypes[i];
        const bool hasFormat = type.format && type.formatSize != 0;
        MediaType written;
        std::memset(&written, 0, sizeof written);
        written.majorType = type.majorType;
        written.subtype = type.subtype;
        written.fixedSize = type.fixedSize;
        written.attributes = type.attributes;
        // A count without bytes behind it would make the entry not add up.
        written.formatSize = hasFormat ? type.formatSize : 0;
        written.format = nullptr;
        append(block, written);
        if (hasFormat)
            formats.append(reinterpret_cast<const char*>(type.format), type.formatSize);
    }
    block += formats;
    for (const char16_t* text : texts)
        if (text)
            block.append(reinterpret_cast<const char*>(text),
                         (platform::textLength(text) + 1) * sizeof(char16_t));

    append(out, uint32_t{0});
    out.append(reinterpret_cast<const char*>(path.data()), path.size() * sizeof(char16_t));
    append(out, char16_t{0});
    append(out, fileTime);
    append(out, fileSize);
    append(out, static_cast<uint32_t>(block.size()));
    out += block;
}

std::u16string fileName(CTarnProfile* profile, bool* isDefault)
{
    std::u16string folder;
    if (profile) {
        char16_t buffer[kCachePathCapacity + 1] = {};
        profile->SetSection(u"", 0);
        profile->GetString(kCachePathValue, nullptr, buffer, kCachePathCapacity);
        profile->ResetSection();
        buffer[kCachePathCapacity] = 0;
        folder = buffer;
    }
    // The library's own folder, where a Windows build keeps its cache, is not
    // writable by the people who use an installed library here.
    *isDefault = folder.empty();
    if (folder.empty())
        folder = platform::joinPath(platform::userCacheFolder(), u"krsstrmu");
    return platform::joinPath(folder, kFileName);
}

}  // namespace module_cache

void CTarnSystemImpl::readModuleCache()
{
    bool isDefault = false;
    const auto bytes =
        platform::readSmallFile(module_cache::fileName(m_profile, &isDefault), module_cache::kMaxFileSize);
    if (!bytes)
        return;
    auto entries = module_cache::read(*bytes);
    std::unique_lock lock(m_lock);
    for (module_cache::Entry& cached : entries) {
        // The cache holds each class once; a file that says otherwise is
        // not followed past its first word on a class.
        if (findEntry(cached.copy->info()->classId))
            continue;
        auto entry = std::make_unique<ClassEntry>();
        entry->module = nullptr;  // what the file holds here means nothing now
        entry->modulePath = std::move(cached.path);
        entry->fileTime = cached.fileTime;
        entry->fileSize = cached.fileSize;
        entry->copy = std::move(cached.copy);
        KRSClassInfo* copy = entry->info();
        ClassFunction* const fields[2] = {&copy->classFunction1, &copy->classFunction2};
        for (int slot = 0; slot < 2; ++slot) {
            if (!cached.hasFunction[slot])
                continue;
            entry->stubs[slot] = class_stubs::hand(this, entry.get(), slot + 1);
            *fields[slot] = entry->stubs[slot];
        }
        m_classes.push_back(std::move(entry));
    }
}

void CTarnSystemImpl::writeModuleCache()
{
    std::string bytes = module_cache::header();
    {
        std::shared_lock lock(m_lock);
        for (const auto& entry : m_classes)
            if (entry->registered && !entry->modulePath.empty() && entry->copy)
                module_cache::appendEntry(bytes, entry->modulePath, entry->fileTime,
                                          entry->fileSize, *entry->info());
    }
    bool isDefault = false;
    const std::u16string name = module_cache::fileName(m_profile, &isDefault);
    if (isDefault && !platform::createFolderPath(platform::folderOf(name)))
        return;
    // A cache that cannot be written is no failure of the shutdown.
    platform::replaceFileContents(name, bytes);
}

uint32_t CTarnSystemImpl::stubCalled(const ClassEntry* target, int slot, ClassFunction self,
                                     uint32_t argument)
{
    const auto functionOf = [slot](const ClassEntry& entry) -> ClassFunction {
        const KRSClassInfo* copy = entry.info();
        if (!copy)
            return nullptr;
        return slot == 1 ? copy->classFunction1 : copy->classFunction2;
    };
    // The entry is looked up, never followed: the stub may outlive it.
    const auto live = [&]() -> const ClassEntry* {
        for (const auto& entry : m_classes)
            if (entry.get() == target)
                return entry.get();
        return nullptr;
    };

    std::u16string path;
    ClassFunction real = nullptr;
    std::optional<ModuleCall> call;
    // Two threads calling stubs of one module start it once: the second
    // finds the real function in place once it gets the start lock.
    std::unique_lock start(moduleStartLock());
    {
        std::shared_lock lock(m_lock);
        const ClassEntry* entry = live();
        if (!entry || !functionOf(*entry))
            return 0;
        if (functionOf(*entry) != self) {
            // The module registered since this stub was taken.
            real = functionOf(*entry);
            call.emplace(*this, m_modules.find(entry->module));
        } else {
            path = entry->modulePath;
        }
    }
    if (!real) {
        if (path.empty() || loadPluginModule(path, *this) < 0)
            return 0;
        std::shared_lock lock(m_lock);
        const ClassEntry* entry = live();
        // A module that loads but does not register the class again leaves
        // the stub in place; calling it would only come back here.
        if (!entry || !functionOf(*entry) || functionOf(*entry) == self)
            return 0;
        real = functionOf(*entry);
        call.emplace(*this, m_modules.find(entry->module));
    }
    start.unlock();  // the class function may start modules of its own
    return real(argument);
}

}  // namespace krs
