#include <krs/platform/module.h>

#include "win32/module_handle.h"
#include "win32/wide.h"

namespace krs::platform {

using win32::checkedModule;
using win32::native;

namespace {

// The loader compares and searches with the system's own separators.
std::wstring systemName(std::u16string_view path)
{
    std::wstring name = win32::wide(path);
    for (wchar_t& c : name)
        if (c == L'/')
            c = L'\\';
    return name;
}

}  // namespace

ModuleHandle loadModule(std::u16string_view path)
{
    const std::wstring name = systemName(path);
    // A module named with its folder finds the DLLs it links beside itself
    // first, as a plug-in that ships its own expects.
    const bool absolute = name.size() > 2 && (name[1] == L':' || (name[0] == L'\\' && name[1] == L'\\'));
    HMODULE module = LoadLibraryExW(name.c_str(), nullptr, absolute ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    // One error for every module that cannot be had (missing, not a module,
    // a dependency missing), as the layer promises on every system.
    if (!module)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return reinterpret_cast<ModuleHandle>(module);
}

bool releaseModule(ModuleHandle module)
{
    if (!module || !win32::isLoadedModule(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return FreeLibrary(native(module));
}

ModuleHandle findLoadedModule(std::u16string_view path)
{
    return reinterpret_cast<ModuleHandle>(GetModuleHandleW(systemName(path).c_str()));
}

void* moduleSymbol(ModuleHandle module, const char* name)
{
    HMODULE handle = checkedModule(module);
    if (!handle)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(handle, name));
}

ModuleHandle moduleFromAddress(const void* address)
{
    // Only a module's image holds its code and data; some loaders answer
    // for the stack or the heap too.
    MEMORY_BASIC_INFORMATION region{};
    if (!address || VirtualQuery(address, &region, sizeof region) != sizeof region ||
        region.Type != MEM_IMAGE) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    HMODULE found = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &found))
        return nullptr;
    return reinterpret_cast<ModuleHandle>(found);
}

std::optional<std::u16string> moduleFileName(ModuleHandle module)
{
    HMODULE handle = checkedModule(module);
    if (!handle)
        return std::nullopt;
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = GetModuleFileNameW(handle, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (got == 0)
            return std::nullopt;
        if (got < buffer.size())
            return win32::narrowWide(buffer.data(), got);
        if (buffer.size() >= 32768)
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace krs::platform
