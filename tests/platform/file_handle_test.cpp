#include "platform/temp_files.h"

#include <krs/platform/error.h>
#include <krs/platform/file.h>
#include <krs/platform/text.h>
#include <krs/platform/types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// The other opener of the cross-process share cases is a child process.
#include <sys/wait.h>
#include <unistd.h>

namespace krs::platform {
namespace {

namespace fs = std::filesystem;

class FileHandles : public TempFiles {};

// Closes the handle at scope exit.
struct Open {
    // Null when the open was refused; the destructor then has nothing to close, so expected
    // failures can be held in this type too.
    FileHandle handle;
    ~Open()
    {
        if (handle)
            closeFile(handle);
    }
};

constexpr uint32_t R = kFileAccessRead;
constexpr uint32_t W = kFileAccessWrite;
constexpr uint32_t RW = R | W;
constexpr uint32_t kShareNone = 0;
constexpr uint32_t kShareAll = kFileShareRead | kFileShareWrite;

// One pair of opens and whether the second succeeds while the first is held. Access is compared
// with the other side's share mask in both directions: with {R, kFileShareWrite, R, kShareAll} the
// second asks to read, the first shares writing only, so it is refused although neither writes.
struct ShareCase {
    uint32_t firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
};
// Each opener must share what the other one does.
const ShareCase kShareCases[] = {
    {R, kShareAll, R, kShareAll, true},
    {R, kFileShareRead, R, kShareAll, true},
    {R, kFileShareRead, RW, kShareAll, false},     // first does not share writing
    {RW, kShareAll, R, kFileShareRead, false},     // second does not share first's writing
    {RW, kFileShareRead, R, kShareAll, true},
    {RW, kFileShareRead, RW, kShareAll, false},    // first does not share writing
    {R, kShareNone, R, kShareAll, false},
    {R, kFileShareWrite, W, kShareAll, true},
    {R, kFileShareWrite, R, kShareAll, false},
    {RW, kShareAll, RW, kShareAll, true},
};

TEST_F(FileHandles, ShareModesBetweenOpenersOfTheProcess)
{
    const std::u16string file = write("shared.bin", "abc");
    for (const ShareCase& c : kShareCases) {
        Open first{createFile(file, c.firstAccess, c.firstShare, FileDisposition::OpenExisting)};
        ASSERT_TRUE(first.handle);
        // Clears the error left by earlier calls, so that the check below can only see one set by
        // the second open.
        setLastError(0);
        Open second{createFile(file, c.secondAccess, c.secondShare, FileDisposition::OpenExisting)};
        EXPECT_EQ(second.handle != nullptr, c.secondOpens)
            << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess << "/" << c.secondShare;
        if (!c.secondOpens) {
            EXPECT_EQ(lastError(), kErrorSharingViolation);
        }
    }
    // Closing ends the claims.
    Open exclusive{createFile(file, RW, kShareNone, FileDisposition::OpenExisting)};
    EXPECT_TRUE(exclusive.handle);
}

// The child is forked before the parent opens, so it knows nothing of that
// open but what the file system's locks tell it.
TEST_F(FileHandles, ShareModesBetweenProcesses)
{
    const std::u16string file = write("shared.bin", "abc");
    for (const ShareCase& c : kShareCases) {
        if (c.secondAccess == W)
            continue;  // a write-only descriptor takes no claims
        // The pipe orders the two processes: the child blocks in read() until the parent holds its
        // own handle and sends a byte.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            char byte = 0;
            (void)!read(go[0], &byte, 1);
            const FileHandle h = createFile(file, c.secondAccess, c.secondShare,
                                            FileDisposition::OpenExisting);
            // The exit status carries the result back: 0 opened, 1 sharing violation, 2 some other
            // error. _exit() skips the exit handlers and stream flushing inherited from the test
            // runner, which must run in the parent only.
            _exit(h ? 0 : lastError() == kErrorSharingViolation ? 1 : 2);
        }
        Open first{createFile(file, c.firstAccess, c.firstShare, FileDisposition::OpenExisting)};
        ASSERT_TRUE(first.handle);
        (void)!::write(go[1], "x", 1);
        int status = 0;
        // Waiting here keeps the first handle open for as long as the child tries its own open; it
        // closes at the end of the iteration.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(go[0]);
        close(go[1]);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.secondOpens ? 0 : 1)
            << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess << "/" << c.secondShare;
    }
}

TEST_F(FileHandles, RefusedCreateLeavesTheFileAlone)
{
    const std::u16string file = write("keep.bin", "audio");
    Open reader{createFile(file, R, kFileShareRead, FileDisposition::OpenExisting)};
    ASSERT_TRUE(reader.handle);
    // CreateAlways empties an existing file, so the share check has to be settled before any
    // truncation. Otherwise the reader would lose its data to an open that failed.
    EXPECT_FALSE(createFile(file, RW, kShareAll, FileDisposition::CreateAlways));
    EXPECT_EQ(lastError(), kErrorSharingViolation);
    EXPECT_EQ(content(file), "audio");
}

TEST_F(FileHandles, ErrorNumbers)
{
    fs::create_directory(fs::path(path("folder")));
    struct Case {
        std::u16string path;
        FileDisposition disposition;
        uint32_t error;
    };
    // The explicit length 3 keeps the zero character inside the last path. Cut at the zero it
    // would name a file "a", which OpenAlways would create instead of failing.
    for (const Case& c : {Case{path("missing.bin"), FileDisposition::OpenExisting, kErrorFileNotFound},
                          Case{path("no/file.bin"), FileDisposition::CreateAlways, kErrorPathNotFound},
                          Case{path("folder"), FileDisposition::OpenExisting, kErrorAccessDenied},
                          Case{std::u16string(u"a\0b", 3), FileDisposition::OpenAlways,
                               kErrorInvalidParameter}}) {
        setLastError(0);
        EXPECT_FALSE(createFile(c.path, R, kShareAll, c.disposition));
        EXPECT_EQ(lastError(), c.error);
    }

    const std::u16string file = write("data.bin", "abc");
    const FileHandle reader = createFile(file, R, kShareAll, FileDisposition::OpenExisting);
    ASSERT_TRUE(reader);
    // Starts at a value no call here would store, so the 0 checked below proves that the failed
    // write set the count.
    uint32_t done = 7;
    EXPECT_FALSE(writeFile(reader, "x", 1, &done));
    EXPECT_EQ(lastError(), kErrorAccessDenied);
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(setEndOfFile(reader));
    EXPECT_FALSE(setFilePointer(reader, -1, 0));
    EXPECT_EQ(lastError(), kErrorNegativeSeek);
    EXPECT_TRUE(closeFile(reader));
    char byte = 0;
    EXPECT_FALSE(readFile(reader, &byte, 1, &done));  // closed: unknown, not followed
    EXPECT_EQ(lastError(), kErrorInvalidHandle);
    EXPECT_FALSE(closeFile(reader));
}

TEST_F(FileHandles, PositionsPastFourGibibytes)
{
    const std::u16string file = path("sparse.bin");
    Open h{createFile(file, RW, kShareAll, FileDisposition::CreateAlways)};
    ASSERT_TRUE(h.handle);
    // 4294967306 needs 33 bits; a position cut to 32 bits would come out as 10.
    const int64_t far = (int64_t{1} << 32) + 10;
    EXPECT_EQ(setFilePointer(h.handle, far, 0), far);
    uint32_t done = 0;
    ASSERT_TRUE(writeFile(h.handle, "xy", 2, &done));
    EXPECT_EQ(fileSize(h.handle), uint64_t(far + 2));
    // The third argument picks the origin: 0 is the start, 1 the current position, 2 the end. The
    // file ends at far + 2, so two back from there is far again.
    EXPECT_EQ(setFilePointer(h.handle, -2, 2), far);
    char back[3] = {};
    // Three bytes are asked for and two are left: a short read at the end of the file succeeds and
    // reports 2. The third byte of the buffer stays zero and ends the string.
    ASSERT_TRUE(readFile(h.handle, back, 3, &done));
    EXPECT_EQ(done, 2u);
    EXPECT_STREQ(back, "xy");
    // The read left the position at far + 2, so one back is far + 1. Cutting the file there drops
    // the "y" and keeps the "x".
    EXPECT_EQ(setFilePointer(h.handle, -1, 1), far + 1);
    EXPECT_TRUE(setEndOfFile(h.handle));
    EXPECT_EQ(fileSize(h.handle), uint64_t(far + 1));
}

TEST_F(FileHandles, CreateAlwaysEmptiesOpenAlwaysKeeps)
{
    const std::u16string file = write("data.bin", "abc");
    {
        // The file exists, so OpenAlways opens it with its three bytes; CreateAlways on the same
        // path then leaves none.
        Open h{createFile(file, RW, kShareAll, FileDisposition::OpenAlways)};
        EXPECT_EQ(fileSize(h.handle), 3u);
    }
    Open h{createFile(file, RW, kShareAll, FileDisposition::CreateAlways)};
    EXPECT_EQ(fileSize(h.handle), 0u);
}

TEST_F(FileHandles, FaultHookFailsWritesAfterTheLimit)
{
    const std::u16string file = path("full.bin");
    Open h{createFile(file, RW, kShareAll, FileDisposition::CreateAlways)};
    // The limit counts bytes over several calls: "abc" uses 3 of the 5, "defg" gets "de" in and
    // fails with a count of 2, and "h" finds nothing left.
    failFileWritesAfter(5);
    uint32_t done = 0;
    EXPECT_TRUE(writeFile(h.handle, "abc", 3, &done));
    EXPECT_FALSE(writeFile(h.handle, "defg", 4, &done));
    EXPECT_EQ(lastError(), kErrorDiskFull);
    EXPECT_EQ(done, 2u);
    EXPECT_FALSE(writeFile(h.handle, "h", 1, &done));
    failFileWritesAfter(std::nullopt);
    // The partial write moved the position to 5, so "i" lands right behind "de" and the file reads
    // "abcdei".
    EXPECT_TRUE(writeFile(h.handle, "i", 1, &done));
    EXPECT_EQ(content(file), "abcdei");
}

// A folder copied from a Latin-1 system: names whose bytes are not UTF-8 are
// opened, examined, created and left exactly as the system spells them.
TEST_F(FileHandles, NamesThatAreNotUtf8ReachTheirFiles)
{
    const std::string folder = fs::canonical(fs::path(toUtf8(path("")))).string();
    const std::string existing = folder + "/caf\xE9 \xE0 l'\xE9t\xE9.wav";
    std::ofstream(fs::path(existing), std::ios::binary) << "RIFF";
    const std::u16string name = fileNameFromUtf8(existing);
    {
        Open h{createFile(name, R, kShareAll, FileDisposition::OpenExisting)};
        ASSERT_TRUE(h.handle) << lastError();
        char bytes[4] = {};
        uint32_t done = 0;
        ASSERT_TRUE(readFile(h.handle, bytes, 4, &done));
        EXPECT_EQ(std::string(bytes, done), "RIFF");
    }
    EXPECT_EQ(fileFacts(name).value_or(FileFacts{}).size, 4u);
    EXPECT_EQ(shortPathName(name), name);

    const std::string created = folder + "/\xC4rger.wav";
    {
        Open h{createFile(fileNameFromUtf8(created), RW, kShareAll, FileDisposition::CreateAlways)};
        ASSERT_TRUE(h.handle);
        uint32_t done = 0;
        ASSERT_TRUE(writeFile(h.handle, "WAVE", 4, &done));
    }
    std::ifstream in(fs::path(created), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "WAVE");

    // A name that no bytes give is refused, not created under another name.
    EXPECT_FALSE(createFile(path("") + u"a\xD83C.wav", RW, kShareAll, FileDisposition::CreateAlways));
    EXPECT_EQ(lastError(), kErrorInvalidParameter);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace krs::platform
