#pragma once

#include <krs/base.h>
#include <krs/plugin.h>
#include <krs/profile.h>

#include <cstdint>

namespace krs {

class CTarnGenreManager;

// The host's application information block: a 32-bit byte size first; from
// byte 12 a zero-terminated UTF-16 caption for the settings dialogs' message
// boxes. The library keeps at most kAppInfoSize bytes of it.
inline constexpr uint32_t kAppInfoSize = 1556;
inline constexpr uint32_t kAppInfoCaptionOffset = 12;

// "T FUNC  ": the shared utility object. Not counted: AddRef and Release do
// nothing. A blank class identifier picks a class by the file's extension.
class CTarnFunctions : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnFunctions);

public:
    virtual int32_t GetVersion() noexcept = 0;                                    // 5
    virtual int32_t CreateReader(const char16_t* fileName, uint32_t first, uint32_t second,
                                 void** out) noexcept = 0;                        // 6
    virtual int32_t CreateRenderer(const char16_t* outputName, uint32_t first,
                                   uint32_t second, void** out) noexcept = 0;     // 7
    virtual int32_t CreateInfoEditor(const char16_t* fileName, uint32_t first,
                                     uint32_t second, void** out) noexcept = 0;   // 8
    virtual CTarnGenreManager* GetGenreManager() noexcept = 0;                   // 9
    virtual int32_t CreateRegProfile(const char16_t* keyPath,
                                     CTarnProfile** out) noexcept = 0;            // 10
    virtual int32_t GetErrorText(uint32_t a, uint32_t b, uint32_t c) noexcept = 0; // 11
    virtual uint16_t GetLanguageId() noexcept = 0;                               // 12
    virtual int32_t GetLanguageModulePath(char16_t* buffer, uint32_t count) noexcept = 0; // 13
    virtual int32_t SetAppInfo(const void* block) noexcept = 0;                  // 14
    virtual int32_t GetAppInfo(void* block) noexcept = 0;                        // 15
    virtual int32_t CreateReaderEx(const char16_t* fileName, uint32_t first, uint32_t second,
                                   void** out,
                                   CTarnReaderOpenCallback* callback) noexcept = 0;  // 16
    virtual int32_t CreateInfoEditorEx(const char16_t* fileName, uint32_t first,
                                       uint32_t second, void** out,
                                       uint32_t unused) noexcept = 0;             // 17
    // Reserved: kNotImplemented.
    virtual int32_t Reserved18() noexcept = 0;                                   // 18
    virtual int32_t Reserved19() noexcept = 0;                                   // 19
    virtual int32_t Reserved20() noexcept = 0;                                   // 20
    virtual int32_t Reserved21() noexcept = 0;                                   // 21
    virtual int32_t Reserved22() noexcept = 0;                                   // 22
    virtual int32_t Reserved23() noexcept = 0;                                   // 23
    virtual int32_t Reserved24() noexcept = 0;                                   // 24
};

inline constexpr Id8 kClassFunctions = Id8("T FUNC  ");
inline constexpr int32_t kFunctionsVersion = 102;

}  // namespace krs
