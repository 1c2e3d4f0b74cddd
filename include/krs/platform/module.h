#pragma once

#include <krs/platform/api.h>
#include <krs/platform/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krs::platform {

// How the system names module files: what a folder of plug-in modules holds.
#if defined(_WIN32)
inline constexpr std::string_view kModuleFileExtension = ".dll";
#else
inline constexpr std::string_view kModuleFileExtension = ".so";
#endif

// Shared-object modules. Every successful loadModule is matched by one
// releaseModule; loading a module that is already loaded (under any name of
// its file) returns the same handle and counts one more use, as on Windows.
// A path with a folder in it is opened as it names the file; a bare name is
// searched for where the system searches for libraries. A handle is taken
// while its module is loaded, whether the layer handed it out or the host had
// it from the system's loader itself; any other value (made up, or the handle
// of a module unloaded since) is refused with kErrorInvalidHandle rather than
// followed. Failure to load sets kErrorModNotFound.
KRS_PLATFORM_API ModuleHandle loadModule(std::u16string_view path);
KRS_PLATFORM_API bool releaseModule(ModuleHandle module);
// The handle of a module that is loaded, found by its path or by its bare
// file name, without counting a use (null and kErrorModNotFound when it is not
// loaded). The handle is good only while the module stays loaded.
KRS_PLATFORM_API ModuleHandle findLoadedModule(std::u16string_view path);
// A symbol that the module itself defines, as a Windows export lookup finds
// it: what only a library it depends on defines is not found
// (kErrorProcNotFound). A null module is the program.
KRS_PLATFORM_API void* moduleSymbol(ModuleHandle module, const char* name);

// The module that holds an address (a function or object of it), counting
// no use, so the module must stay loaded while the handle is used; null when
// the address lies in no module (the stack, the heap). Addresses of the
// program itself give the program's handle.
KRS_PLATFORM_API ModuleHandle moduleFromAddress(const void* address);
// The absolute, canonical file name of a module, right even when the module
// was loaded under a relative name and the current folder has changed since;
// nothing for an invalid handle. A null handle names the program itself.
KRS_PLATFORM_API std::optional<std::u16string> moduleFileName(ModuleHandle module);

}  // namespace krs::platform
