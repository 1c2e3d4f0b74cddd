/*
 * Gives the library its C-linkage entry points, most of them thin forwards to the library
 * functions and createRegProfile, with no state of their own.
 */
#include "core/library.h"
#include "core/reg_profile.h"

#include <krs/system.h>

using namespace krs;

extern "C" {

// The unnamed third argument is accepted but not passed on.
int32_t KRSInitializeW(uint32_t reserved, CTarnProfile* profile, uint32_t, uint32_t flags,
                       const void* appInfo)
{
    return library::initialize(reserved, profile, flags, appInfo);
}

int32_t KRSUninitializeW() { return library::uninitialize(); }

CTarnSystem* KRSGetInstanceW() { return library::instance(); }

CTarnGenreManager* KRSGetGenreManagerW() { return library::genreManager(); }

int32_t KRSCreateRegProfileW(const char16_t* keyPath, CTarnProfile** out)
{
    return createRegProfile(keyPath, out);
}

// Goes through the plain export, so both names give the same result.
int32_t KRSCreateRegProfileW_wt(const char16_t* keyPath, CTarnProfile** out)
{
    return KRSCreateRegProfileW(keyPath, out);
}

int32_t KRSGetErrorTextW(uint32_t, uint32_t, uint32_t) { return kOk; }

int32_t KRSGetErrorTextW_wt(uint32_t a, uint32_t b, uint32_t c) { return KRSGetErrorTextW(a, b, c); }

}  // extern "C"
