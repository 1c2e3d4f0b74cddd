#pragma once

#include <krs/profile.h>

#include <atomic>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace krs::test {

// A profile held in memory, for tests that hand the library its settings.
// Values live under "section/name"; names are compared exactly.
class MemoryProfile final : public Implements<CTarnProfile> {
public:
    using Value = std::variant<std::u16string, uint32_t, std::vector<uint8_t>>;

    // Sets a value directly, as if a host had written it earlier.
    void set(const std::u16string& section, const std::u16string& name, Value value);
    int32_t refCount() const { return m_refs.load(); }

    uint32_t AddRef() noexcept override;
    uint32_t Release() noexcept override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override;
    int32_t SetSection(const char16_t* section, uint32_t unused) noexcept override;
    void ResetSection() noexcept override;
    int32_t WriteString(const char16_t* name, const char16_t* text) noexcept override;
    int32_t WriteInt(const char16_t* name, uint32_t value) noexcept override;
    int32_t WriteBinary(const char16_t* name, const void* data, uint32_t byteSize) noexcept override;
    uint32_t GetString(const char16_t* name, const char16_t* defaultText, char16_t* buffer,
                       uint32_t count) noexcept override;
    uint32_t GetInt(const char16_t* name, uint32_t defaultValue) noexcept override;
    uint32_t GetBinary(const char16_t* name, void* buffer, uint32_t* byteSize) noexcept override;
    uint32_t SetBaseKey(const char16_t* path) noexcept override;

private:
    std::u16string key(const char16_t* name) const;

    std::atomic<int32_t> m_refs{1};
    std::u16string m_section;
    std::map<std::u16string, Value> m_values;
};

}  // namespace krs::test
