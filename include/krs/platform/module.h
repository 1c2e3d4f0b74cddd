#pragma once

#include <krs/platform/api.h>
#include <krs/platform/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krs::platform {

// Shared-object modules. Every successful loadModule is matched by one
// releaseModule; loading a module that is already loaded returns the same
// handle and counts one more use, as on Windows.
KRS_PLATFORM_API ModuleHandle loadModule(std::u16string_view path);
KRS_PLATFORM_API bool releaseModule(ModuleHandle module);
// The handle of a module that is loaded, found by its path, without counting
// a use (null when it is not loaded).
KRS_PLATFORM_API ModuleHandle findLoadedModule(std::u16string_view path);
KRS_PLATFORM_API void* moduleSymbol(ModuleHandle module, const char* name);

// The module that holds an address (a function or object of it), counting
// no use; null when the address lies in no module.
KRS_PLATFORM_API ModuleHandle moduleFromAddress(const void* address);
// The absolute, canonical file name of a module; nothing for an invalid
// handle. A null handle names the program itself.
KRS_PLATFORM_API std::optional<std::u16string> moduleFileName(ModuleHandle module);

// The short form of a path. Linux has no 8.3 names, so this is the
// canonical absolute path; nothing when the file does not exist.
KRS_PLATFORM_API std::optional<std::u16string> shortPathName(std::u16string_view path);

// What the Windows directory search tells of a file.
struct FileFacts {
    uint64_t lastWriteTime = 0;  // 100-ns units since 1601-01-01 (FILETIME)
    uint64_t size = 0;
    bool isFolder = false;
};
KRS_PLATFORM_API std::optional<FileFacts> fileFacts(std::u16string_view path);
// True when something (file or folder) exists at the path.
KRS_PLATFORM_API bool pathExists(std::u16string_view path);

// The process's current folder; changing it affects every thread, as on
// Windows.
KRS_PLATFORM_API std::optional<std::u16string> currentDirectory();
KRS_PLATFORM_API bool setCurrentDirectory(std::u16string_view path);

}  // namespace krs::platform
