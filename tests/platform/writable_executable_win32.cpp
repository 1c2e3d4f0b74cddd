#include "platform/writable_executable.h"

#include <windows.h>

#include <cstdint>

namespace krs::test {

bool anyWritableExecutableMemory()
{
    MEMORY_BASIC_INFORMATION region{};
    const char* at = nullptr;
    bool walked = false;
    while (VirtualQuery(at, &region, sizeof region) == sizeof region) {
        walked = true;
        const DWORD protection = region.Protect & 0xFF;
        if (region.State == MEM_COMMIT &&
            (protection == PAGE_EXECUTE_READWRITE || protection == PAGE_EXECUTE_WRITECOPY))
            return true;
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        if (reinterpret_cast<uintptr_t>(next) <= reinterpret_cast<uintptr_t>(at))
            break;
        at = next;
    }
    // A walk that saw nothing proves nothing: say so.
    return !walked;
}

}  // namespace krs::test
