#include "core/reg_profile.h"

#include <krs/guard.h>
#include <krs/platform/registry.h>
#include <krs/platform/text.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <span>

namespace krs {

namespace {

using platform::RegistryTree;
using platform::RegistryValue;

constexpr char16_t kKeySeparator = u'\\';

std::u16string_view nameOf(const char16_t* name) { return name ? name : u""; }

// The value from the per-user key, else from the machine-wide one, when it
// fits in capacity bytes; a value that does not fit is not read, as a
// registry query into a short buffer fails. A key missing from a tree is
// the same as a value missing from it, so the keys are not looked up first:
// each look-up reads the tree's file.
std::optional<RegistryValue> queryFitting(const std::u16string& key, const char16_t* name,
                                          size_t capacity)
{
    for (const RegistryTree tree : {RegistryTree::CurrentUser, RegistryTree::LocalMachine}) {
        auto value = platform::queryRegistryValue(tree, key, nameOf(name));
        if (value && value->data.size() <= capacity)
            return value;
    }
    return std::nullopt;
}

// Copies at most count - 1 characters and a terminator; the length copied.
uint32_t copyText(std::u16string_view text, char16_t* buffer, uint32_t count)
{
    if (!buffer || count == 0)
        return 0;
    const auto copied = static_cast<uint32_t>(std::min<size_t>(text.size(), count - 1));
    std::copy_n(text.data(), copied, buffer);
    buffer[copied] = 0;
    return copied;
}

}  // namespace

uint32_t CTarnRegProfile::AddRef() noexcept { return m_refs.add(); }

uint32_t CTarnRegProfile::Release() noexcept { return m_refs.releaseOf(this); }

int32_t CTarnRegProfile::QueryInterface(uint32_t, uint32_t, void**) noexcept { return kNoInterface; }

uint64_t CTarnRegProfile::GetClassId() noexcept { return kBlankId.value(); }

int32_t CTarnRegProfile::SetSection(const char16_t* section, uint32_t) noexcept
{
    return guarded([&] {
        std::u16string key(nameOf(section));
        std::lock_guard lock(m_keysLock);
        m_currentKey = m_baseKey + key;
    });
}

void CTarnRegProfile::ResetSection() noexcept
{
    std::lock_guard lock(m_keysLock);
    m_currentKey.clear();
}

uint32_t CTarnRegProfile::SetBaseKey(const char16_t* path) noexcept
{
    return guarded(uint32_t{0}, [&] {
        std::u16string key(nameOf(path));
        if (key.empty() || key.back() != kKeySeparator)
            key += kKeySeparator;
        const auto length = static_cast<uint32_t>(key.size());
        std::lock_guard lock(m_keysLock);
        m_baseKey = std::move(key);
        return length;
    });
}

// The registry is not asked while the lock is held: its look-ups read files.
std::u16string CTarnRegProfile::currentKey()
{
    std::lock_guard lock(m_keysLock);
    return m_currentKey;
}

// Reads never fail: a look-up that cannot be made (no memory for the key or
// the value) finds nothing, and the caller falls back to its default.
std::optional<RegistryValue> CTarnRegProfile::lookUp(const char16_t* name, size_t capacity) noexcept
{
    return guarded(std::optional<RegistryValue>(),
                   [&] { return queryFitting(currentKey(), name, capacity); });
}

uint32_t CTarnRegProfile::GetString(const char16_t* name, const char16_t* defaultText,
                                    char16_t* buffer, uint32_t count) noexcept
{
    if (!buffer || count == 0)
        return 0;
    buffer[0] = 0;
    const auto fallback = [&] { return defaultText ? copyText(defaultText, buffer, count) : 0; };

    const auto value = lookUp(name, size_t{count} * sizeof(char16_t));
    if (!value)
        return fallback();

    // The text ends at its terminator or at the end of the buffer. A value
    // stored without a terminator is ended after its last byte, so nothing
    // the buffer held before is taken for text.
    const size_t bytes = value->data.size();
    const size_t characters = (bytes + 1) / sizeof(char16_t);
    if (characters > 0)
        buffer[characters - 1] = 0;
    std::memcpy(buffer, value->data.data(), bytes);
    if (characters < count)
        buffer[characters] = 0;
    uint32_t length = 0;
    while (length < count && buffer[length] != 0)
        ++length;
    return length;
}

uint32_t CTarnRegProfile::GetInt(const char16_t* name, uint32_t defaultValue) noexcept
{
    const auto value = lookUp(name, sizeof(uint32_t));
    if (!value)
        return defaultValue;
    uint32_t number = 0;  // a shorter value fills the low bytes
    std::memcpy(&number, value->data.data(), value->data.size());
    return number;
}

uint32_t CTarnRegProfile::GetBinary(const char16_t* name, void* buffer, uint32_t* byteSize) noexcept
{
    if (!byteSize)
        return 0;
    // Without a buffer the call only asks for the size, as a registry query
    // without data does.
    const size_t capacity = buffer ? *byteSize : platform::kMaxRegistryValueSize;
    const auto value = lookUp(name, capacity);
    if (!value)
        return 0;
    if (buffer)
        std::memcpy(buffer, value->data.data(), value->data.size());
    *byteSize = static_cast<uint32_t>(value->data.size());
    return *byteSize;
}

int32_t CTarnRegProfile::writeValue(const char16_t* name, uint32_t type, const void* data,
                                    size_t byteSize)
{
    // Creating the per-user key and setting the value are one change of the
    // hive; the machine-wide key is not needed for writing.
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), byteSize);
    return platform::setRegistryValue(RegistryTree::CurrentUser, currentKey(), nameOf(name), type,
                                      bytes)
               ? 1
               : 0;
}

int32_t CTarnRegProfile::deleteValueOrKey(const std::u16string& key, const char16_t* name)
{
    if (!name) {
        // The key itself; the registry refuses a key with subkeys and a root.
        return platform::deleteRegistryKey(RegistryTree::CurrentUser, key) ? 1 : 0;
    }
    // A machine-wide value is not the profile's to delete, but its key is
    // there: the call succeeds.
    if (!platform::registryKeyExists(RegistryTree::CurrentUser, key))
        return platform::registryKeyExists(RegistryTree::LocalMachine, key) ? 1 : 0;
    return platform::deleteRegistryValue(RegistryTree::CurrentUser, key, name) ? 1 : 0;
}

// A write that cannot be made reports 0, as any failed write does.
int32_t CTarnRegProfile::WriteString(const char16_t* name, const char16_t* text) noexcept
{
    return guarded(0, [&] {
        if (!text)
            return deleteValueOrKey(currentKey(), name);
        const size_t bytes = (platform::textLength(text) + 1) * sizeof(char16_t);
        return writeValue(name, platform::kRegSz, text, bytes);
    });
}

int32_t CTarnRegProfile::WriteInt(const char16_t* name, uint32_t value) noexcept
{
    return guarded(0, [&] { return writeValue(name, platform::kRegDword, &value, sizeof value); });
}

int32_t CTarnRegProfile::WriteBinary(const char16_t* name, const void* data, uint32_t byteSize) noexcept
{
    return guarded(0, [&] {
        if (!data)
            return deleteValueOrKey(currentKey(), name);
        return writeValue(name, platform::kRegBinary, data, byteSize);
    });
}

int32_t createRegProfile(const char16_t* keyPath, CTarnProfile** out)
{
    if (!out)
        return kFail;
    auto* profile = new (std::nothrow) CTarnRegProfile();
    if (!profile)
        return kOutOfMemory;
    if (keyPath)
        profile->SetBaseKey(keyPath);
    *out = profile;
    return kOk;
}

}  // namespace krs
