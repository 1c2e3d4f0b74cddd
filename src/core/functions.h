#pragma once

#include <krs/functions.h>
#include <krs/platform/types.h>

#include <array>
#include <cstdint>

namespace krs {

class CTarnFunctionsImpl final : public Implements<CTarnFunctions> {
public:
    uint32_t AddRef() noexcept override;
    uint32_t Release() noexcept override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override;

    int32_t GetVersion() noexcept override;
    int32_t CreateReader(const char16_t* fileName, uint32_t first, uint32_t second,
                         void** out) noexcept override;
    int32_t CreateRenderer(const char16_t* outputName, uint32_t first, uint32_t second,
                           void** out) noexcept override;
    int32_t CreateInfoEditor(const char16_t* fileName, uint32_t first, uint32_t second,
                             void** out) noexcept override;
    CTarnGenreManager* GetGenreManager() noexcept override;
    int32_t CreateRegProfile(const char16_t* keyPath, CTarnProfile** out) noexcept override;
    int32_t GetErrorText(uint32_t a, uint32_t b, uint32_t c) noexcept override;
    uint16_t GetLanguageId() noexcept override;
    int32_t GetLanguageModulePath(char16_t* buffer, uint32_t count) noexcept override;
    int32_t SetAppInfo(const void* block) noexcept override;
    int32_t GetAppInfo(void* block) noexcept override;
    int32_t CreateReaderEx(const char16_t* fileName, uint32_t first, uint32_t second, void** out,
                           CTarnReaderOpenCallback* callback) noexcept override;
    int32_t CreateInfoEditorEx(const char16_t* fileName, uint32_t first, uint32_t second,
                               void** out, uint32_t unused) noexcept override;
    int32_t Reserved18() noexcept override;
    int32_t Reserved19() noexcept override;
    int32_t Reserved20() noexcept override;
    int32_t Reserved21() noexcept override;
    int32_t Reserved22() noexcept override;
    int32_t Reserved23() noexcept override;
    int32_t Reserved24() noexcept override;

private:
    std::array<uint8_t, kAppInfoSize> m_appInfo{};
    bool m_hasAppInfo = false;
};

// The factory of "T FUNC  ": the one instance of the process, made on first
// use and handed out without a reference. It is never destroyed, so a host's
// uncounted pointer and the application block it keeps survive a shutdown
// and a later start.
int32_t createFunctionsObject(uint32_t first, uint32_t second, void** out);

// The language resource module. At start the library loads the module that
// the functions object names and keeps it when it carries the check record
// (type 256, id 101: a 16-bit value of at least 100, then one of at most
// 100); it is released at shutdown and chosen again at the next start.
void chooseLanguageModule(CTarnFunctions& functions);
void releaseLanguageModule();
// The accepted module, or null.
platform::ModuleHandle languageModule();
bool acceptsLanguageModule(platform::ModuleHandle module);

}  // namespace krs
