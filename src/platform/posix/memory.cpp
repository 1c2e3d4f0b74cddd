/*
 * Hands out heap blocks through opaque handles, where the handle is the address of a header and
 * the usable bytes follow it. Callers allocate, lock to get a data pointer, unlock, and free; a
 * data pointer is turned back into its handle by stepping back one header. Resizing may move the
 * block, so it is refused while locks are held. Failures in allocating, locking and resizing are
 * reported through the last error.
 */
#include <krs/platform/memory.h>

#include <krs/platform/error.h>
#include <krs/platform/types.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace krs::platform {

namespace {

// Each block carries its size and lock count in front of the bytes it hands
// out, so a locked pointer leads back to its block without a table.
struct alignas(std::max_align_t) BlockHeader {
    size_t bytes;
    // Above zero, globalReAlloc refuses the block, so locked pointers stay valid.
    uint32_t locks;
};

BlockHeader* headerOf(MemoryHandle block) { return reinterpret_cast<BlockHeader*>(block); }
MemoryHandle handleOf(BlockHeader* header) { return reinterpret_cast<MemoryHandle>(header); }
unsigned char* dataOf(BlockHeader* header) { return reinterpret_cast<unsigned char*>(header + 1); }

// Keeps header plus data from wrapping: with a 16-byte header, a request of SIZE_MAX - 15 would
// add up to 0.
bool fits(size_t bytes) { return bytes <= SIZE_MAX - sizeof(BlockHeader); }

}  // namespace

MemoryHandle globalAlloc(uint32_t flags, size_t bytes)
{
    if (!fits(bytes)) {
        setLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    void* raw = (flags & kGmemZeroInit) ? std::calloc(1, sizeof(BlockHeader) + bytes)
                                        : std::malloc(sizeof(BlockHeader) + bytes);
    if (!raw) {
        setLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    auto* header = new (raw) BlockHeader{bytes, 0};
    return handleOf(header);
}

void* globalLock(MemoryHandle block)
{
    BlockHeader* header = headerOf(block);
    // An empty block has a valid handle but no bytes to point at, so it cannot be locked.
    if (!header || header->bytes == 0) {
        setLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    ++header->locks;
    return dataOf(header);
}

bool globalUnlock(MemoryHandle block)
{
    BlockHeader* header = headerOf(block);
    if (!header || header->locks == 0)
        return false;
    // True means still locked: from 2 locks it returns true, from 1 false.
    return --header->locks > 0;
}

MemoryHandle globalHandle(const void* locked)
{
    if (!locked)
        return nullptr;
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(locked));
    // Works only for the exact pointer globalLock returned, not one inside the data.
    return handleOf(reinterpret_cast<BlockHeader*>(bytes) - 1);
}

MemoryHandle globalReAlloc(MemoryHandle block, size_t bytes, uint32_t flags)
{
    BlockHeader* header = headerOf(block);
    if (!header || header->locks > 0) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    if (!fits(bytes)) {
        setLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    const size_t old = header->bytes;
    // On failure realloc leaves the old block intact, so the caller's handle stays valid.
    void* raw = std::realloc(header, sizeof(BlockHeader) + bytes);
    if (!raw) {
        setLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    header = static_cast<BlockHeader*>(raw);
    header->bytes = bytes;
    // Only the growth is cleared: from 16 to 40 bytes, bytes 16 to 39 become zero.
    if ((flags & kGmemZeroInit) && bytes > old)
        std::memset(dataOf(header) + old, 0, bytes - old);
    return handleOf(header);
}

size_t globalSize(MemoryHandle block)
{
    const BlockHeader* header = headerOf(block);
    return header ? header->bytes : 0;
}

MemoryHandle globalFree(MemoryHandle block)
{
    std::free(headerOf(block));
    return nullptr;
}

}  // namespace krs::platform
