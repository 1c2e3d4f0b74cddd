#include "support/memory_profile.h"

#include <algorithm>
#include <cstring>

namespace krs::test {

namespace {

uint32_t copyText(const std::u16string& text, char16_t* buffer, uint32_t count)
{
    if (!buffer || count == 0)
        return 0;
    // One unit of count is kept for the terminator: "abcdef" with a count of 4 stores "abc" and
    // returns 3, so a cut text is still terminated.
    const auto n = static_cast<uint32_t>(std::min<size_t>(text.size(), count - 1));
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
    return n;
}

}  // namespace

void MemoryProfile::set(const std::u16string& section, const std::u16string& name, Value value)
{
    m_values[section + u"/" + name] = std::move(value);
}

std::u16string MemoryProfile::key(const char16_t* name) const
{
    // A null name counts as an empty one, and with no section set the key starts with the slash.
    return m_section + u"/" + (name ? name : u"");
}

uint32_t MemoryProfile::AddRef() noexcept { return static_cast<uint32_t>(++m_refs); }

uint32_t MemoryProfile::Release() noexcept
{
    // Tests own the profile on their stack; it is never deleted here.
    return static_cast<uint32_t>(--m_refs);
}

int32_t MemoryProfile::QueryInterface(uint32_t, uint32_t, void**) noexcept { return kNoInterface; }

uint64_t MemoryProfile::GetClassId() noexcept { return kBlankId.value(); }

int32_t MemoryProfile::SetSection(const char16_t* section, uint32_t) noexcept
{
    m_section = section ? section : u"";
    return 0;
}

void MemoryProfile::ResetSection() noexcept { m_section.clear(); }

int32_t MemoryProfile::WriteString(const char16_t* name, const char16_t* text) noexcept
{
    if (!text)
        return m_values.erase(key(name)) ? 1 : 0;
    m_values[key(name)] = std::u16string(text);
    return 1;
}

int32_t MemoryProfile::WriteInt(const char16_t* name, uint32_t value) noexcept
{
    m_values[key(name)] = value;
    return 1;
}

int32_t MemoryProfile::WriteBinary(const char16_t* name, const void* data, uint32_t byteSize) noexcept
{
    if (!data)
        return m_values.erase(key(name)) ? 1 : 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_values[key(name)] = std::vector<uint8_t>(bytes, bytes + byteSize);
    return 1;
}

uint32_t MemoryProfile::GetString(const char16_t* name, const char16_t* defaultText,
                                  char16_t* buffer, uint32_t count) noexcept
{
    if (buffer && count)
        buffer[0] = 0;
    const auto it = m_values.find(key(name));
    if (it != m_values.end())
        if (const auto* text = std::get_if<std::u16string>(&it->second))
            return copyText(*text, buffer, count);
    return defaultText ? copyText(defaultText, buffer, count) : 0;
}

uint32_t MemoryProfile::GetInt(const char16_t* name, uint32_t defaultValue) noexcept
{
    const auto it = m_values.find(key(name));
    if (it != m_values.end())
        if (const auto* value = std::get_if<uint32_t>(&it->second))
            return *value;
    return defaultValue;
}

uint32_t MemoryProfile::GetBinary(const char16_t* name, void* buffer, uint32_t* byteSize) noexcept
{
    const auto it = m_values.find(key(name));
    if (it == m_values.end() || !byteSize)
        return 0;
    const auto* bytes = std::get_if<std::vector<uint8_t>>(&it->second);
    if (!bytes || bytes->size() > *byteSize)
        return 0;
    std::memcpy(buffer, bytes->data(), bytes->size());
    *byteSize = static_cast<uint32_t>(bytes->size());
    return *byteSize;
}

uint32_t MemoryProfile::SetBaseKey(const char16_t*) noexcept { return 0; }

}  // namespace krs::test
