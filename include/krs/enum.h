#pragma once

#include <krs/base.h>

#include <cstdint>

namespace krs {

// "T ENUM  ": walks the class table, optionally one category only.
class CTarnEnum : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnEnum);

public:
    // Classes that pass the filter; counted once per filter.
    virtual int32_t GetCount() noexcept = 0;                                      // 5
    // Back to before the first class.
    virtual int32_t Rewind() noexcept = 0;                                        // 6
    // kNoCurrentClass when there is no further class.
    virtual int32_t Next() noexcept = 0;                                          // 7
    // Eight blanks take every class; returns the new GetCount.
    virtual int32_t SetFilter(uint32_t first, uint32_t second) noexcept = 0;      // 8
};

// The registration data of the class the enumerator stands on. It has no
// CTarnBase: it is reached only together with CTarnEnum.
class CTarnObjectParams {
public:
    virtual uint32_t GetMerit() noexcept = 0;                                     // 0
    virtual uint64_t GetObjectClass() noexcept = 0;                               // 1
    virtual uint64_t GetObjectCategory() noexcept = 0;                            // 2
    // The class function's result; kNoCurrentClass, or kNoClassFunction when
    // the class has none in that slot. A class known only from the module
    // cache loads its module first, which may change the class table: step
    // with Next again before reading further.
    virtual int32_t CallClassFunction1(uint32_t argument) noexcept = 0;           // 3
    virtual int32_t CallClassFunction2(uint32_t argument) noexcept = 0;           // 4
    // Copies at most count - 1 characters and a terminator; the length
    // copied. 0 for an absent text or a count of 0, kNoCurrentClass without
    // a class.
    virtual int32_t GetDisplayName(char16_t* buffer, uint32_t count) noexcept = 0; // 5
    // Like GetDisplayName, but a count of 0 asks for the length, and without
    // a class the answer is 0.
    virtual int32_t GetSecondText(char16_t* buffer, uint32_t count) noexcept = 0; // 6
    virtual int32_t GetExtensions(char16_t* buffer, uint32_t count) noexcept = 0; // 7
    virtual int32_t GetFourthText(char16_t* buffer, uint32_t count) noexcept = 0; // 8
    virtual int32_t GetRecordValue() noexcept = 0;                                // 9
    KRS_DESTRUCTOR_SLOT(CTarnObjectParams);                                       // 10
};

// "T ENMOB ": both interfaces of the enumerator, CTarnEnum first.
class CTarnEnumObjects : public CTarnEnum, public CTarnObjectParams {
    KRS_INHERITED_DESTRUCTOR(CTarnEnumObjects);
};

inline constexpr Id8 kIidEnum = Id8("T ENUM  ");
inline constexpr Id8 kClassEnumObjects = Id8("T ENMOB ");

}  // namespace krs
