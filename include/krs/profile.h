#pragma once

#include <krs/base.h>

#include <cstdint>

namespace krs {

// Named settings grouped in sections: SetSection, reads or writes,
// ResetSection. Writes report 1 for success and 0 for failure; reads never
// fail, they fall back to the default.
class CTarnProfile : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnProfile);

public:
    virtual int32_t SetSection(const char16_t* section, uint32_t unused) noexcept = 0; // 5
    virtual void ResetSection() noexcept = 0;                                        // 6
    // A null text deletes the value; a null name and null text delete the key.
    virtual int32_t WriteString(const char16_t* name, const char16_t* text) noexcept = 0; // 7
    virtual int32_t WriteInt(const char16_t* name, uint32_t value) noexcept = 0;    // 8
    virtual int32_t WriteBinary(const char16_t* name, const void* data,
                                uint32_t byteSize) noexcept = 0;                     // 9
    // Returns the length of the text left in the buffer, in characters.
    virtual uint32_t GetString(const char16_t* name, const char16_t* defaultText,
                               char16_t* buffer, uint32_t count) noexcept = 0;       // 10
    virtual uint32_t GetInt(const char16_t* name, uint32_t defaultValue) noexcept = 0; // 11
    // Returns the bytes read (also written to *byteSize), or 0.
    virtual uint32_t GetBinary(const char16_t* name, void* buffer,
                               uint32_t* byteSize) noexcept = 0;                     // 12
    // Returns the length of the base key, which ends with a backslash.
    virtual uint32_t SetBaseKey(const char16_t* path) noexcept = 0;                 // 13
};

}  // namespace krs
