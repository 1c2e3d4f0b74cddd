#pragma once

#include <krs/base.h>
#include <krs/classinfo.h>
#include <krs/export.h>
#include <krs/platform/types.h>
#include <krs/profile.h>

#include <cstdint>

namespace krs {

class CTarnGenreManager;

// The root of the library: the class table and object creation. One
// instance per process between the first KRSInitializeW and the last
// KRSUninitializeW. It is not counted and has no CTarnBase.
//
// Threads. CreateObject, FindClass, GetClass, GetClassCount and
// RegisterClass may be called from any thread at once, also from inside a
// factory, a class function, a terminate function or a module's entry point:
// the class table is guarded by a reader-writer lock that is never held while
// such a function runs, nor while a module is loaded or released. Module
// starts are serialised among themselves. A record copy handed out stays
// where it is while its class stays registered; registering the class again
// rewrites its module and function fields in place, so a caller that reads
// those fields must not race with a registration of the same class.
// KRSInitializeW and KRSUninitializeW belong to the host's main thread, with
// no other call into the library running; the other slots follow the rules
// of the objects they touch (SetWindow, the system string and the profile
// may be used from any thread).
class CTarnSystem {
public:
    // Not const: a media type list with a count of 0 is written back as 1.
    // kFail for a record shorter than sizeof(KRSClassInfo), and for one whose
    // sizes (media types, formats, texts) add up to more than 1 MiB or wrap.
    virtual int32_t RegisterClass(KRSClassInfo* info) noexcept = 0;                   // 0
    // Classes are never removed while the library runs: kSystemUnsupported.
    virtual int32_t UnregisterClass(uint32_t first, uint32_t second) noexcept = 0;    // 1
    virtual int32_t CreateObject(uint32_t first, uint32_t second, void** out) noexcept = 0; // 2
    virtual int32_t GetClassCount() noexcept = 0;                                     // 3
    // The registry's copy of the record; it stays where it is until the
    // system ends.
    virtual const KRSClassInfo* FindClass(uint32_t first, uint32_t second) noexcept = 0; // 4
    // Null for an index not below GetClassCount.
    virtual const KRSClassInfo* GetClass(uint32_t index) noexcept = 0;                // 5
    virtual int32_t GetVersion() noexcept = 0;                                        // 6
    virtual void SetWindow(platform::WindowHandle window) noexcept = 0;               // 7
    virtual platform::WindowHandle GetWindow() noexcept = 0;                          // 8
    virtual void SetSystemString(const char16_t* text) noexcept = 0;                  // 9
    // With count 0 returns the length; otherwise copies at most count
    // characters, the terminator included, and returns the length.
    virtual uint32_t GetSystemString(char16_t* buffer, uint32_t count) noexcept = 0; // 10
    virtual int32_t GetProfile(CTarnProfile** out) noexcept = 0;                      // 11
    KRS_DESTRUCTOR_SLOT(CTarnSystem);                                                 // 12
};

inline constexpr int32_t kSystemVersion = 230;

// Flags of KRSInitializeW.
inline constexpr uint32_t kInitUseModuleCache = 0x1;
inline constexpr uint32_t kInitNoModuleCache = 0x2;  // wins over kInitUseModuleCache

// A plug-in module's entry point, exported as "KRSInitializeModuleW": it
// registers the module's classes with their module field set to `module`
// and returns a non-negative value on success. When the library loaded the
// module and the entry point fails or throws, the module is released and the
// classes it registered stay listed but inert (no functions, not created).
using KRSInitializeModuleProc = int32_t (*)(CTarnSystem* system, platform::ModuleHandle module);
inline constexpr const char* kModuleEntryPointName = "KRSInitializeModuleW";

}  // namespace krs

extern "C" {
// Never throws: a first start that fails returns kFail and counts nothing.
KRS_API int32_t KRSInitializeW(uint32_t reserved, krs::CTarnProfile* profile, uint32_t unused,
                               uint32_t flags, const void* appInfo) noexcept;
KRS_API int32_t KRSUninitializeW() noexcept;
// The system object, no reference added; null while the library is not
// initialised.
KRS_API krs::CTarnSystem* KRSGetInstanceW() noexcept;
KRS_API krs::CTarnGenreManager* KRSGetGenreManagerW() noexcept;
KRS_API int32_t KRSCreateRegProfileW(const char16_t* keyPath, krs::CTarnProfile** out) noexcept;
KRS_API int32_t KRSCreateRegProfileW_wt(const char16_t* keyPath, krs::CTarnProfile** out) noexcept;
KRS_API int32_t KRSGetErrorTextW(uint32_t a, uint32_t b, uint32_t c) noexcept;
KRS_API int32_t KRSGetErrorTextW_wt(uint32_t a, uint32_t b, uint32_t c) noexcept;
}
