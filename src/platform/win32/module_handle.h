#pragma once

#include <krs/platform/types.h>

#include <windows.h>

namespace krs::platform::win32 {

inline HMODULE native(ModuleHandle module) { return reinterpret_cast<HMODULE>(module); }

// A module handle is the module's base address. Asking the loader which
// module holds that address tells a loaded module from a stale or made-up
// value without touching the memory it points to.
inline bool isLoadedModule(ModuleHandle module)
{
    HMODULE found = nullptr;
    return module &&
           GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(module), &found) &&
           found == native(module);
}

// The program for null, else the module when it is loaded; null with
// ERROR_INVALID_HANDLE otherwise.
inline HMODULE checkedModule(ModuleHandle module)
{
    if (!module)
        return GetModuleHandleW(nullptr);
    if (!isLoadedModule(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return native(module);
}

}  // namespace krs::platform::win32
