#pragma once

#include <krs/id8.h>
#include <krs/media.h>
#include <krs/platform/types.h>

#include <cstddef>
#include <cstdint>

namespace krs {

// Makes a new object of a class: for an identifier it makes, stores the
// object (one reference) in *out and returns 0; otherwise returns kFail and
// leaves *out alone.
using ClassFactory = int32_t (*)(uint32_t first, uint32_t second, void** out);
// Called once when the class leaves the table or is replaced.
using ClassTerminate = int32_t (*)();
// A class function: the registering module's business.
using ClassFunction = uint32_t (*)(uint32_t argument);

// The description of a class, as a module hands it to RegisterClass. On i386
// it is exactly 136 bytes with 32-bit pointers; a module may append fields
// and says so in `size` (the registry keeps `size` bytes).
struct KRSClassInfo {
    uint32_t size;                 // byte size of the whole record, at least sizeof(KRSClassInfo)
    uint32_t merit;                // kept and reported, used by no lookup
    Id8 classId;
    Id8 category;                  // interface family the class is filed under
    MediaType* mediaTypes;         // array, or null
    uint32_t mediaTypeCount;       // a set pointer with count 0 is stored as 1, no pointer as 0
    platform::ModuleHandle module; // the registering module; null for the library's own
    ClassFactory factory;
    ClassTerminate terminate;      // may be null
    ClassFunction classFunction1;  // may be null
    ClassFunction classFunction2;  // may be null
    const char16_t* displayName;   // may be null
    const char16_t* secondText;
    const char16_t* extensions;    // readers, writers, editors: "mp3;mp2", "*"
    const char16_t* fourthText;
    uint32_t recordValue;          // kept and reported
    uint8_t reserved[64];          // zero
};

#if defined(__i386__)
static_assert(sizeof(KRSClassInfo) == 136);
static_assert(offsetof(KRSClassInfo, merit) == 4 && offsetof(KRSClassInfo, classId) == 8 &&
              offsetof(KRSClassInfo, category) == 16 && offsetof(KRSClassInfo, mediaTypes) == 24 &&
              offsetof(KRSClassInfo, mediaTypeCount) == 28 && offsetof(KRSClassInfo, module) == 32 &&
              offsetof(KRSClassInfo, factory) == 36 && offsetof(KRSClassInfo, terminate) == 40 &&
              offsetof(KRSClassInfo, classFunction1) == 44 &&
              offsetof(KRSClassInfo, classFunction2) == 48 &&
              offsetof(KRSClassInfo, displayName) == 52 && offsetof(KRSClassInfo, secondText) == 56 &&
              offsetof(KRSClassInfo, extensions) == 60 && offsetof(KRSClassInfo, fourthText) == 64 &&
              offsetof(KRSClassInfo, recordValue) == 68 && offsetof(KRSClassInfo, reserved) == 72);
#endif

// Categories and class identifiers that hosts and plug-ins look for.
inline constexpr Id8 kCategoryReader = Id8("TNREAD  ");
inline constexpr Id8 kCategorySource = Id8("TNSRC   ");
inline constexpr Id8 kCategoryWriter = Id8("TNWRTE  ");
inline constexpr Id8 kCategoryRenderer = Id8("TNREND  ");
inline constexpr Id8 kCategoryInfoEditor = Id8("T INFEDT");
inline constexpr Id8 kCategoryFile = Id8("TNFILE  ");
inline constexpr Id8 kCategoryEffect = Id8("TNEFCT  ");
inline constexpr Id8 kClassDefaultOutput = Id8("TNWAVO  ");
inline constexpr Id8 kClassBufferOutput = Id8("TNBUFO  ");

}  // namespace krs
