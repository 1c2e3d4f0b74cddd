#include "core/library.h"
#include "core/reg_profile.h"

#include <krs/guard.h>
#include <krs/system.h>

using namespace krs;

extern "C" {

int32_t KRSInitializeW(uint32_t reserved, CTarnProfile* profile, uint32_t, uint32_t flags,
                       const void* appInfo) noexcept
{
    return guarded([&] { return library::initialize(reserved, profile, flags, appInfo); });
}

int32_t KRSUninitializeW() noexcept
{
    return guarded([] { return library::uninitialize(); });
}

CTarnSystem* KRSGetInstanceW() noexcept { return library::instance(); }

CTarnGenreManager* KRSGetGenreManagerW() noexcept { return library::genreManager(); }

int32_t KRSCreateRegProfileW(const char16_t* keyPath, CTarnProfile** out) noexcept
{
    return guarded([&] { return createRegProfile(keyPath, out); });
}

int32_t KRSCreateRegProfileW_wt(const char16_t* keyPath, CTarnProfile** out) noexcept
{
    return KRSCreateRegProfileW(keyPath, out);
}

int32_t KRSGetErrorTextW(uint32_t, uint32_t, uint32_t) noexcept { return kOk; }

int32_t KRSGetErrorTextW_wt(uint32_t a, uint32_t b, uint32_t c) noexcept { return KRSGetErrorTextW(a, b, c); }

}  // extern "C"
