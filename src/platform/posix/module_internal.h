#pragma once

// What the module and resource halves of the POSIX realisation share.

#include <krs/platform/types.h>

namespace krs::platform::posix {

enum class SymbolLookup {
    Found,
    InvalidHandle,  // not a handle of a module that is still loaded
    NotFound,       // missing, or defined only by a library the module depends on
};

// A symbol defined by the module itself; a null module is the program. The
// dynamic loader also searches the module's dependencies, so what it finds
// there is reported as NotFound, as a Windows export lookup would.
SymbolLookup ownSymbol(ModuleHandle module, const char* name, void** address);

}  // namespace krs::platform::posix
