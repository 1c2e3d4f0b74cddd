#pragma once

#include "core/object.h"

#include <krs/platform/registry.h>
#include <krs/profile.h>

#include <mutex>
#include <optional>
#include <string>

namespace krs {

// The profile kept in the registry below a base key that the host chooses.
// Reads look in the per-user tree first and then in the machine-wide one;
// writes go to the per-user tree only.
//
// A host may share one profile between threads (several graphs reading their
// settings at once): the keys are kept under a lock, and each operation works
// on a copy of the current key taken when it begins, while the registry
// below locks its own files. The section stays one selection of the object,
// so threads that share a profile should select the same section.
class CTarnRegProfile final : public Implements<CTarnProfile> {
public:
    uint32_t AddRef() noexcept override;
    uint32_t Release() noexcept override;
    // A registry profile answers no identifier.
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override;  // eight blanks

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
    int32_t writeValue(const char16_t* name, uint32_t type, const void* data, size_t byteSize);
    int32_t deleteValueOrKey(const std::u16string& key, const char16_t* name);
    std::u16string currentKey();
    std::optional<platform::RegistryValue> lookUp(const char16_t* name, size_t capacity) noexcept;

    RefCount m_refs;
    std::mutex m_keysLock;        // the two keys below
    std::u16string m_baseKey;     // ends with a backslash once set
    std::u16string m_currentKey;  // base key and section; empty: the roots
};

// KRSCreateRegProfileW: a new profile (one reference) with the base key set
// when a path is given.
int32_t createRegProfile(const char16_t* keyPath, CTarnProfile** out);

}  // namespace krs
