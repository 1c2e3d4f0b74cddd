#pragma once

#include <krs/functions.h>

#include <array>
#include <cstdint>

namespace krs {

class CTarnFunctionsImpl final : public CTarnFunctions {
public:
    uint32_t AddRef() override;
    uint32_t Release() override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) override;
    uint64_t GetClassId() override;

    int32_t GetVersion() override;
    int32_t CreateReader(const char16_t* fileName, uint32_t first, uint32_t second,
                         void** out) override;
    int32_t CreateRenderer(const char16_t* outputName, uint32_t first, uint32_t second,
                           void** out) override;
    int32_t CreateInfoEditor(const char16_t* fileName, uint32_t first, uint32_t second,
                             void** out) override;
    CTarnGenreManager* GetGenreManager() override;
    int32_t CreateRegProfile(const char16_t* keyPath, CTarnProfile** out) override;
    int32_t GetErrorText(uint32_t a, uint32_t b, uint32_t c) override;
    uint16_t GetLanguageId() override;
    int32_t GetLanguageModulePath(char16_t* buffer, uint32_t count) override;
    int32_t SetAppInfo(const void* block) override;
    int32_t GetAppInfo(void* block) override;
    int32_t CreateReaderEx(const char16_t* fileName, uint32_t first, uint32_t second, void** out,
                           CTarnReaderOpenCallback* callback) override;
    int32_t CreateInfoEditorEx(const char16_t* fileName, uint32_t first, uint32_t second,
                               void** out, uint32_t unused) override;
    int32_t Reserved18() override;
    int32_t Reserved19() override;
    int32_t Reserved20() override;
    int32_t Reserved21() override;
    int32_t Reserved22() override;
    int32_t Reserved23() override;
    int32_t Reserved24() override;

private:
    std::array<uint8_t, kAppInfoSize> m_appInfo{};
    bool m_hasAppInfo = false;
};

// The factory of "T FUNC  ": the one shared instance, made on first use and
// handed out without a reference.
int32_t createFunctionsObject(uint32_t first, uint32_t second, void** out);
// Ends the shared instance with the system object, so that a later start
// begins with a fresh one.
void destroyFunctionsObject();

}  // namespace krs
