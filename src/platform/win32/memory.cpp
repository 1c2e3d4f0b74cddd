#include <krs/platform/memory.h>

#include <windows.h>

namespace krs::platform {

namespace {
HGLOBAL native(MemoryHandle block) { return reinterpret_cast<HGLOBAL>(block); }
MemoryHandle ours(HGLOBAL block) { return reinterpret_cast<MemoryHandle>(block); }
}  // namespace

MemoryHandle globalAlloc(uint32_t flags, size_t bytes)
{
    return ours(GlobalAlloc((flags & kGmemZeroInit) | GMEM_MOVEABLE, bytes));
}

void* globalLock(MemoryHandle block)
{
    // A movable block of 0 bytes is a discarded one, which has no memory to
    // lock; say so in the same words on every system.
    if (block && GlobalSize(native(block)) == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return GlobalLock(native(block));
}

bool globalUnlock(MemoryHandle block) { return GlobalUnlock(native(block)); }

MemoryHandle globalHandle(const void* locked)
{
    return locked ? ours(GlobalHandle(locked)) : nullptr;
}

MemoryHandle globalReAlloc(MemoryHandle block, size_t bytes, uint32_t flags)
{
    (void)flags;
    // A locked block may not move under its pointer.
    if ((GlobalFlags(native(block)) & GMEM_LOCKCOUNT) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return ours(GlobalReAlloc(native(block), bytes, GMEM_MOVEABLE | GMEM_ZEROINIT));
}

size_t globalSize(MemoryHandle block) { return GlobalSize(native(block)); }

MemoryHandle globalFree(MemoryHandle block) { return ours(GlobalFree(native(block))); }

}  // namespace krs::platform
