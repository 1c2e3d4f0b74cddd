/*
 * Reads whole files into a string under a size bound given by the caller and checks what is
 * refused. A result is either the complete content or nothing, with the reason in lastError(); a
 * file over the bound is not returned in part. The cases run from ordinary files through paths
 * that are no regular file to files that report a size of 0 while having content.
 */
#include "platform/temp_files.h"

#include <krs/platform/file.h>

#include <krs/platform/error.h>
#include <krs/platform/types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace krs::platform {
namespace {

namespace fs = std::filesystem;

class SmallFile : public TempFiles {};

// Bytes of every value, longer than one read step.
std::string sampleBytes(size_t size)
{
    std::string bytes(size, '\0');
    // 7 and 256 share no factor, so 256 bytes in a row hold each value once; index 37 gives 259,
    // stored as 3. Zero bytes are among them, so a reader that stops at a terminator would be
    // noticed.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7);
    return bytes;
}

TEST_F(SmallFile, ReadsAllBytesUpToTheBoundInclusive)
{
    const std::string bytes = sampleBytes(10000);
    const std::u16string file = write("data.bin", bytes);
    EXPECT_EQ(readSmallFile(file, bytes.size()), bytes);
    // The largest bound must work as well; adding one to it would wrap to 0.
    EXPECT_EQ(readSmallFile(file, UINT64_MAX), bytes);
    EXPECT_FALSE(readSmallFile(file, bytes.size() - 1));
    EXPECT_EQ(lastError(), kErrorFileTooLarge);

    const std::u16string empty = write("empty.bin", "");
    // An empty file is a success with an empty string, which the comparison tells apart from a
    // missing result.
    EXPECT_EQ(readSmallFile(empty, 0), std::string());
}

TEST_F(SmallFile, RefusesWhatIsNoReadableFile)
{
    fs::create_directory(path("folder"));
    // Opening these for reading could wait for ever (a FIFO without a
    // writer) or never end (a device).
    ASSERT_EQ(mkfifo(fs::path(path("fifo")).c_str(), 0600), 0);
    struct Case {
        std::u16string path;
        uint32_t error;
    };
    for (const Case& c : {Case{path("missing.txt"), kErrorFileNotFound},
                          Case{path("missing/file.txt"), kErrorPathNotFound},
                          Case{path("folder"), kErrorAccessDenied},
                          Case{path("fifo"), kErrorAccessDenied},
                          Case{u"/dev/zero", kErrorAccessDenied},
                          Case{std::u16string(u"a\0b", 3), kErrorInvalidParameter}}) {
        setLastError(0);
        EXPECT_FALSE(readSmallFile(c.path, 1000));
        EXPECT_EQ(lastError(), c.error);
    }
}

// Files of /proc report no size, yet have content: the bound still holds.
TEST_F(SmallFile, FileWithoutReportedSizeIsReadWithinTheBound)
{
    const std::u16string status = u"/proc/self/status";
    if (!fs::exists(status) || fs::file_size(status) != 0)
        GTEST_SKIP() << "no file that reports size 0 but has content";
    const std::optional<std::string> content = readSmallFile(status, 1 << 20);
    ASSERT_TRUE(content);
    EXPECT_NE(content->find("Name:"), std::string::npos);
    // The reported size of 0 passes any bound, so this can fail only by counting the bytes
    // actually read. Half the length leaves room for the content to vary between the two reads.
    EXPECT_FALSE(readSmallFile(status, content->size() / 2));
    EXPECT_EQ(lastError(), kErrorFileTooLarge);
}

}  // namespace
}  // namespace krs::platform
