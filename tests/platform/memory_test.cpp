/*
 * Walks moveable memory blocks through allocation, locking, resizing and freeing. A handle names
 * the block, and its bytes are reached only through the pointer a lock returns. The lock count
 * ties the calls together: a locked block refuses to be resized, so it must be unlocked first and
 * locked again afterwards. Failed calls return null and leave an existing block usable.
 */
#include <krs/platform/error.h>
#include <krs/platform/memory.h>
#include <krs/platform/types.h>

#include <gtest/gtest.h>

namespace krs::platform {
namespace {

constexpr uint32_t kFlags = kGmemMoveable | kGmemZeroInit;

TEST(GlobalMemory, BlocksAreZeroFilledAndFoundFromTheirPointer)
{
    MemoryHandle block = globalAlloc(kFlags, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(globalSize(block), 64u);
    auto* bytes = static_cast<unsigned char*>(globalLock(block));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(bytes[i], 0);
    // The way back from the bytes to their handle, for callers that kept only the pointer.
    EXPECT_EQ(globalHandle(bytes), block);
    EXPECT_EQ(globalHandle(nullptr), nullptr);
    // Two locks need two unlocks.
    EXPECT_EQ(globalLock(block), bytes);
    EXPECT_TRUE(globalUnlock(block));
    // The result tells whether the block is still locked: true after the first unlock, as one lock
    // remains, and false when the count reaches zero. False is therefore no failure here.
    EXPECT_FALSE(globalUnlock(block));
    // Null means success; the handle must not be used after this.
    EXPECT_EQ(globalFree(block), nullptr);
}

TEST(GlobalMemory, AnEmptyBlockCannotBeLocked)
{
    MemoryHandle block = globalAlloc(kFlags, 0);
    ASSERT_NE(block, nullptr);
    setLastError(0);
    EXPECT_EQ(globalLock(block), nullptr);
    EXPECT_EQ(lastError(), kErrorNotEnoughMemory);
    globalFree(block);
}

TEST(GlobalMemory, ReAllocKeepsContentsZeroFillsGrowthAndRefusesLockedBlocks)
{
    MemoryHandle block = globalAlloc(kFlags, 16);
    auto* bytes = static_cast<unsigned char*>(globalLock(block));
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<unsigned char>(i + 1);
    setLastError(0);
    // Growing may move the bytes, which would leave the pointer from the lock dangling.
    EXPECT_EQ(globalReAlloc(block, 4096, kFlags), nullptr);
    EXPECT_EQ(lastError(), kErrorInvalidParameter);
    EXPECT_EQ(bytes[15], 16);  // the refused block is untouched
    globalUnlock(block);

    MemoryHandle grown = globalReAlloc(block, 4096, kFlags);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(globalSize(grown), 4096u);
    // The old pointer is not carried over the resize; the address is asked for again with a new
    // lock.
    bytes = static_cast<unsigned char*>(globalLock(grown));
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(bytes[i], i + 1);
    for (int i = 16; i < 4096; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    globalUnlock(grown);
    globalFree(grown);
}

TEST(GlobalMemory, ImpossibleSizesFail)
{
    setLastError(0);
    EXPECT_EQ(globalAlloc(kFlags, SIZE_MAX), nullptr);
    EXPECT_EQ(lastError(), kErrorNotEnoughMemory);
    MemoryHandle block = globalAlloc(kFlags, 8);
    // A size this close to the top wraps if anything is added to it: rounding SIZE_MAX - 4 up to a
    // multiple of eight gives 0. The block keeps its 8 bytes after the refusal and still has to be
    // freed.
    EXPECT_EQ(globalReAlloc(block, SIZE_MAX - 4, kFlags), nullptr);
    EXPECT_EQ(globalSize(block), 8u);
    globalFree(block);
}

}  // namespace
}  // namespace krs::platform
