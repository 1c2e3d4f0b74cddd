#pragma once

#include <krs/platform/types.h>

#include <cstdint>
#include <string>

namespace krs {

class CTarnGenreManager;
class CTarnProfile;
class CTarnSystem;

// The library's process-wide state between the first KRSInitializeW and the
// last KRSUninitializeW. Start and shutdown belong to the host's main
// thread; the rest may be asked from any thread.
//
// The state and these functions belong to the layer that assembles the
// library from its subsystems (src/library/): starting registers the classes
// of every subsystem, which the object system below them must not know.
namespace library {

// The steps of KRSInitializeW and KRSUninitializeW. Neither lets an
// exception out: a start that fails leaves nothing behind and the count at
// 0, so that a later start begins afresh.
int32_t initialize(uint32_t reserved, CTarnProfile* profile, uint32_t flags, const void* appInfo);
int32_t uninitialize();

// Null while the library is not started.
CTarnSystem* instance();
CTarnGenreManager* genreManager();
// The library's own shared object and the folder it lies in (ending with a
// separator).
platform::ModuleHandle ownModule();
std::u16string ownFolder();
// Where dialogs and message texts come from: an accepted language module,
// or the library itself.
platform::ModuleHandle resourceModule();

}  // namespace library

}  // namespace krs
