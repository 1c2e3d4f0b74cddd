#include <krs/platform/resource.h>

#include "win32/module_handle.h"

namespace krs::platform {

// The resources are the module's own Windows resources, compiled into it by
// the resource compiler.
std::span<const uint8_t> findResource(ModuleHandle module, uint32_t type, uint32_t id)
{
    HMODULE handle = win32::checkedModule(module);
    if (!handle)
        return {};
    HRSRC found = FindResourceExW(handle, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(id),
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (!found)
        found = FindResourceW(handle, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
    if (!found)
        return {};
    const DWORD size = SizeofResource(handle, found);
    HGLOBAL loaded = LoadResource(handle, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes || size == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return {};
    }
    return {static_cast<const uint8_t*>(bytes), size};
}

}  // namespace krs::platform
