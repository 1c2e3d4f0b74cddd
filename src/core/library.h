#pragma once

#include <krs/platform/types.h>

#include <string>

namespace krs {

class CTarnSystemImpl;
class CTarnGenreManager;

// The library's process-wide state between the first KRSInitializeW and the
// last KRSUninitializeW. Like the class table it is meant for the host's
// main thread: start and shutdown must not overlap other use.
namespace library {

CTarnSystemImpl* system();
CTarnGenreManager* genreManager();
// The library's own shared object and the folder it lies in (ending with a
// separator).
platform::ModuleHandle ownModule();
std::u16string ownFolder();
// Where dialogs and message texts come from: an accepted language module,
// or the library itself.
platform::ModuleHandle resourceModule();

}  // namespace library

// True when a loaded language module carries the check record that the
// library accepts (type 256, id 101: a 16-bit value of at least 100, then one
// of at most 100).
bool acceptsLanguageModule(platform::ModuleHandle module);

}  // namespace krs
