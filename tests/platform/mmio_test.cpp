#include "platform/temp_files.h"

#include <krs/platform/error.h>
#include <krs/platform/file.h>
#include <krs/platform/mmio.h>
#include <krs/platform/types.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace krs::platform {
namespace {

namespace fs = std::filesystem;

// The first character goes into the lowest byte, so "RIFF" becomes 0x46464952 and lies in a
// little-endian file in reading order. The array type takes exactly four characters and the
// terminator; other lengths do not compile. Going through uint8_t keeps a negative char from
// spreading into the higher bytes.
constexpr uint32_t fcc(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}

// RIFF bytes built by hand: chunk() appends a whole chunk (with its pad
// byte), header() only a header that may claim more than follows.
class Bytes {
public:
    Bytes& id(const char (&t)[5])
    {
        m_bytes.append(t, 4);
        return *this;
    }
    Bytes& u32(uint32_t v)
    {
        // Shifting out the low byte first gives the file's byte order on any host.
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(char(v >> (8 * i)));
        return *this;
    }
    Bytes& header(const char (&t)[5], uint32_t size) { return id(t).u32(size); }
    Bytes& chunk(const char (&t)[5], const std::string& data)
    {
        // The size leaves out the pad byte: "Me!" is stored with size 3 but takes four bytes. The
        // pad keeps the next header at an even offset.
        header(t, uint32_t(data.size()));
        m_bytes += data;
        if (data.size() & 1)
            m_bytes.push_back('\0');
        return *this;
    }
    const std::string& str() const { return m_bytes; }

private:
    std::string m_bytes;
};

// RIFF "WAVE" { "fmt " (3 bytes, padded), LIST "INFO" { INAM, IART }, "data" }
// then a chunk after the form.
std::string sampleRiff()
{
    // INFO takes 4 bytes and its two chunks 12 each, 28 in all. The form then has 4 + 12 + 8 + 28
    // + 16 = 68 bytes and ends at offset 76, where "junk" starts. The "fmt " data lies at 20, LIST
    // at 24 and the eight bytes of "data" at 68.
    const std::string info = Bytes().id("INFO").chunk("INAM", "Song").chunk("IART", "Me!").str();
    const std::string form = Bytes()
                                 .id("WAVE")
                                 .chunk("fmt ", "abc")
                                 .header("LIST", uint32_t(info.size()))
                                 .str() +
                             info + Bytes().chunk("data", "12345678").str();
    return Bytes().header("RIFF", uint32_t(form.size())).str() + form +
           Bytes().chunk("junk", "zz").str();
}

class Mmio : public TempFiles {};

// Closes the handle at scope exit and ignores the result. Tests that compare the file afterwards
// hold it in an inner block, so that buffered bytes are written first.
struct Closer {
    MmioHandle h;
    ~Closer()
    {
        if (h)
            mmioClose(h, 0);
    }
};

TEST_F(Mmio, DescendFindsFormsListsAndChunks)
{
    Closer f{mmioOpen(write("a.wav", sampleRiff()), nullptr, kMmioRead | kMmioAllocBuffer)};
    ASSERT_TRUE(f.h);
    MMCKINFO riff{};
    riff.fccType = fcc("WAVE");
    ASSERT_EQ(mmioDescend(f.h, &riff, nullptr, kMmioFindRiff), 0u);
    EXPECT_EQ(riff.ckid, fcc("RIFF"));
    // The data of a form begins with its type, so the offset is 8 while the position is already at
    // 12, where the first sub-chunk starts.
    EXPECT_EQ(riff.dwDataOffset, 8u);
    EXPECT_EQ(mmioSeek(f.h, 0, 1), 12);  // after the form type

    MMCKINFO data{};
    data.ckid = fcc("data");
    // The search steps over "fmt " and the whole LIST as siblings; it does not look inside the
    // list.
    ASSERT_EQ(mmioDescend(f.h, &data, &riff, kMmioFindChunk), 0u);
    EXPECT_EQ(data.cksize, 8u);
    char bytes[100] = {};
    EXPECT_EQ(mmioRead(f.h, bytes, 100), 18);  // reads are not bounded by the chunk
    EXPECT_EQ(std::string(bytes, 10), "12345678ju");
    EXPECT_EQ(mmioRead(f.h, bytes, 0), 0);

    // A chunk after the form is outside its parent.
    ASSERT_EQ(mmioAscend(f.h, &data, 0), 0u);
    MMCKINFO junk{};
    junk.ckid = fcc("junk");
    const int32_t before = mmioSeek(f.h, 0, 1);
    // The parent ends at 76, just where this chunk starts. A failed search puts the position back,
    // so the same search without a parent can start from there and succeed.
    EXPECT_EQ(mmioDescend(f.h, &junk, &riff, kMmioFindChunk), kMmioErrChunkNotFound);
    EXPECT_EQ(mmioSeek(f.h, 0, 1), before);
    EXPECT_EQ(mmioDescend(f.h, &junk, nullptr, kMmioFindChunk), 0u);
}

TEST_F(Mmio, IdentifierZeroWalksEverySubChunk)
{
    Closer f{mmioOpen(write("a.wav", sampleRiff()), nullptr, kMmioRead)};
    MMCKINFO riff{};
    ASSERT_EQ(mmioDescend(f.h, &riff, nullptr, kMmioFindRiff), 0u);  // type 0: any form
    MMCKINFO list{};
    list.fccType = fcc("INFO");
    ASSERT_EQ(mmioDescend(f.h, &list, &riff, kMmioFindList), 0u);
    std::vector<std::string> seen;
    for (;;) {
        // A fresh record has the identifier 0, which matches whatever comes next. Reusing a filled
        // one would search for that same identifier again.
        MMCKINFO sub{};
        if (mmioDescend(f.h, &sub, &list, kMmioFindChunk) != 0)
            break;
        std::string text(sub.cksize, '\0');
        ASSERT_EQ(mmioRead(f.h, text.data(), int32_t(sub.cksize)), int32_t(sub.cksize));
        seen.push_back(std::string(reinterpret_cast<const char*>(&sub.ckid), 4) + "=" + text);
        ASSERT_EQ(mmioAscend(f.h, &sub, 0), 0u);  // steps over the pad byte of "Me!"
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"INAM=Song", "IART=Me!"}));
    // Without a flag the chunk at the position is entered, whatever it is.
    ASSERT_EQ(mmioAscend(f.h, &list, 0), 0u);
    MMCKINFO next{};
    ASSERT_EQ(mmioDescend(f.h, &next, &riff, 0), 0u);
    EXPECT_EQ(next.ckid, fcc("data"));
}

// Sizes from the file never make the search wrap or leave its parent.
TEST_F(Mmio, DamagedSizesEndTheSearch)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    // In HugeChunk the "fmt " data starts at 20; adding 0xFFFFFFF0 in 32 bits wraps to 4, which
    // would send the search backwards. Its claimed size also covers the "data" chunk behind it, so
    // that one must not be found. ShortHeader ends after three of the eight header bytes, and
    // ListWithoutType has no room for a list type.
    const Case cases[] = {
        {"HugeChunk", Bytes().header("RIFF", 40).id("WAVE").header("fmt ", 0xFFFFFFF0).str() +
                          std::string(8, 'x') + Bytes().chunk("data", "ab").str()},
        {"ShortHeader", Bytes().header("RIFF", 40).id("WAVE").str() + "dat"},
        {"ListWithoutType", Bytes().header("RIFF", 8).id("WAVE").header("LIST", 0).str()},
    };
    for (const Case& c : cases) {
        Closer f{mmioOpen(write("d.wav", c.bytes), nullptr, kMmioRead)};
        MMCKINFO riff{};
        ASSERT_EQ(mmioDescend(f.h, &riff, nullptr, kMmioFindRiff), 0u) << c.name;
        MMCKINFO data{};
        data.ckid = fcc("data");
        EXPECT_EQ(mmioDescend(f.h, &data, &riff, kMmioFindChunk), kMmioErrChunkNotFound) << c.name;
        MMCKINFO info{};
        info.fccType = fcc("INFO");
        // Runs from the same place as the search above, which failed and so left the position
        // alone.
        EXPECT_EQ(mmioDescend(f.h, &info, &riff, kMmioFindList), kMmioErrChunkNotFound) << c.name;
    }
}

TEST_F(Mmio, AscentWritesSizesBackAndPads)
{
    const std::u16string file = path("new.wav");
    {
        Closer f{mmioOpen(file, nullptr, kMmioCreate | kMmioReadWrite | kMmioDenyWrite)};
        ASSERT_TRUE(f.h);
        MMCKINFO riff{};
        riff.fccType = fcc("WAVE");
        ASSERT_EQ(mmioCreateChunk(f.h, &riff, kMmioCreateRiff), 0u);
        // The mark tells the later ascent to settle the size, which is not known yet when the
        // chunk is created.
        EXPECT_EQ(riff.dwFlags, kMmioDirty);
        MMCKINFO odd{};
        odd.ckid = fcc("abcd");
        ASSERT_EQ(mmioCreateChunk(f.h, &odd, 0), 0u);
        ASSERT_EQ(mmioWrite(f.h, "xyz", 3), 3);
        // The size comes from the distance between the data's start and the position: 23 - 20 = 3.
        // A pad byte then moves the position to 24.
        ASSERT_EQ(mmioAscend(f.h, &odd, 0), 0u);
        EXPECT_EQ(odd.cksize, 3u);
        MMCKINFO list{};
        list.fccType = fcc("INFO");
        ASSERT_EQ(mmioCreateChunk(f.h, &list, kMmioCreateList), 0u);
        MMCKINFO name{};
        name.ckid = fcc("INAM");
        ASSERT_EQ(mmioCreateChunk(f.h, &name, 0), 0u);
        ASSERT_EQ(mmioWrite(f.h, "Hi", 2), 2);
        // Inner chunks end first because a parent's size covers their headers and padding. LIST
        // comes to 4 + 8 + 2 = 14 and RIFF to 4 + 12 + 8 + 14 = 38.
        ASSERT_EQ(mmioAscend(f.h, &name, 0), 0u);
        ASSERT_EQ(mmioAscend(f.h, &list, 0), 0u);
        ASSERT_EQ(mmioAscend(f.h, &riff, 0), 0u);
    }
    const std::string list = Bytes().id("INFO").chunk("INAM", "Hi").str();
    const std::string form = Bytes().id("WAVE").chunk("abcd", "xyz").header("LIST", 14).str() +
                             list;
    EXPECT_EQ(content(file), Bytes().header("RIFF", uint32_t(form.size())).str() + form);
}

// A record without the dirty mark is left as the file has it.
TEST_F(Mmio, AscentWithoutTheMarkWritesNothing)
{
    const std::string original = sampleRiff();
    const std::u16string file = write("a.wav", original);
    {
        Closer f{mmioOpen(file, nullptr, kMmioReadWrite)};
        MMCKINFO riff{};
        ASSERT_EQ(mmioDescend(f.h, &riff, nullptr, kMmioFindRiff), 0u);
        MMCKINFO fmt{};
        fmt.ckid = fcc("fmt ");
        ASSERT_EQ(mmioDescend(f.h, &fmt, &riff, kMmioFindChunk), 0u);
        // Only offset 20, the first byte of "fmt ", changes. With a size taken from the position
        // the chunk would shrink to 1; the unmarked record keeps 3, so the ascent still lands on
        // 24.
        ASSERT_EQ(mmioWrite(f.h, "A", 1), 1);
        ASSERT_EQ(mmioAscend(f.h, &fmt, 0), 0u);
        EXPECT_EQ(mmioSeek(f.h, 0, 1), 24);  // after "fmt " and its pad byte
    }
    std::string expected = original;
    expected[20] = 'A';
    EXPECT_EQ(content(file), expected);
}

TEST_F(Mmio, BufferedReadsAndWritesAcrossWindows)
{
    std::string bytes(30000, '\0');
    // 13 and 256 share no factor, so neighbouring offsets differ and data read from a wrong place
    // shows up.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13);
    const std::u16string file = write("big.bin", bytes);
    {
        Closer f{mmioOpen(file, nullptr, kMmioReadWrite)};
        std::string head(9000, '\0');
        ASSERT_EQ(mmioRead(f.h, head.data(), 9000), 9000);
        EXPECT_EQ(head, bytes.substr(0, 9000));
        // Overwrite across the window edge, read on behind it.
        ASSERT_EQ(mmioSeek(f.h, 8000, 0), 8000);
        const std::string patch(500, 'P');
        ASSERT_EQ(mmioWrite(f.h, patch.data(), 500), 500);
        bytes.replace(8000, 500, patch);
        std::string more(3000, '\0');
        // No seek comes between the write and this read: both share one position, now 8500.
        ASSERT_EQ(mmioRead(f.h, more.data(), 3000), 3000);
        EXPECT_EQ(more, bytes.substr(8500, 3000));
        // Reads ten old bytes and ten patched ones while the handle is still open, so a write must
        // be visible to later reads before the close.
        ASSERT_EQ(mmioSeek(f.h, 7990, 0), 7990);
        std::string around(20, '\0');
        ASSERT_EQ(mmioRead(f.h, around.data(), 20), 20);
        EXPECT_EQ(around, bytes.substr(7990, 20));
        // Writing past the end grows the file.
        EXPECT_EQ(mmioSeek(f.h, 0, 2), 30000);
        ASSERT_EQ(mmioWrite(f.h, "end", 3), 3);
        bytes += "end";
        // The end includes the three appended bytes at once, whether or not they have left the
        // buffer.
        EXPECT_EQ(mmioSeek(f.h, 0, 2), 30003);
    }
    EXPECT_EQ(content(file), bytes);
}

// mmioSeek answers in signed 32 bits and refuses what lies beyond, leaving
// the position where it was; mmioSeek64 reaches every position, and reads
// and writes work there (a sparse file of 3 GiB: only its last bytes exist).
TEST_F(Mmio, PositionsBeyondTwoGigabytes)
{
    const std::u16string name = write("a.bin", "abc");
    std::filesystem::resize_file(fs::path(name), (uint64_t{3} << 30) + 3);
    Closer f{mmioOpen(name, nullptr, kMmioReadWrite)};
    EXPECT_EQ(mmioSeek(f.h, INT32_MAX, 0), INT32_MAX);
    EXPECT_EQ(mmioSeek(f.h, 1, 1), -1);
    EXPECT_EQ(lastError(), kErrorInvalidParameter);
    EXPECT_EQ(mmioSeek64(f.h, 0, 1), INT32_MAX);
    EXPECT_EQ(mmioSeek(f.h, 0, 2), -1);
    EXPECT_EQ(mmioSeek(f.h, -4, 0), -1);
    EXPECT_EQ(lastError(), kErrorNegativeSeek);
    EXPECT_EQ(mmioSeek(f.h, 1, 0), 1);

    const int64_t end = (int64_t{3} << 30) + 3;
    EXPECT_EQ(mmioSeek64(f.h, 0, 2), end);
    EXPECT_EQ(mmioSeek64(f.h, -3, 1), end - 3);
    ASSERT_EQ(mmioWrite(f.h, "xyz!", 4), 4);
    EXPECT_EQ(mmioSeek64(f.h, 0, 1), end + 1);
    EXPECT_EQ(mmioSeek64(f.h, -4, 2), end - 3);
    char back[5] = {};
    EXPECT_EQ(mmioRead(f.h, back, 8), 4);
    EXPECT_STREQ(back, "xyz!");
    EXPECT_EQ(mmioSeek64(f.h, -(end + 2), 1), -1);
    EXPECT_EQ(mmioSeek64(f.h, 0, 0), 0);
    char front[4] = {};
    EXPECT_EQ(mmioRead(f.h, front, 3), 3);
    EXPECT_STREQ(front, "abc");
}

TEST_F(Mmio, OpenErrorsAndShareModes)
{
    // A failed open returns only a null handle; the reason comes back in wErrorRet of this record.
    MMIOINFO info{};
    EXPECT_FALSE(mmioOpen(path("missing.wav"), &info, kMmioRead));
    EXPECT_EQ(info.wErrorRet, kMmioErrFileNotFound);
    EXPECT_FALSE(mmioOpen(path("no/such.wav"), &info, kMmioCreate | kMmioReadWrite));
    EXPECT_EQ(info.wErrorRet, kMmioErrPathNotFound);

    const std::u16string file = write("a.wav", sampleRiff());
    Closer writer{mmioOpen(file, nullptr, kMmioReadWrite | kMmioDenyWrite)};
    ASSERT_TRUE(writer.h);
    Closer reader{mmioOpen(file, &info, kMmioRead)};
    EXPECT_TRUE(reader.h);  // it shares the writer's writing and only reads
    Closer second{mmioOpen(file, &info, kMmioReadWrite)};
    EXPECT_FALSE(second.h);
    EXPECT_EQ(info.wErrorRet, kMmioErrSharingViolation);
    // A value that was never returned by an open is turned away with -1 instead of being followed
    // as a pointer.
    EXPECT_EQ(mmioWrite(reinterpret_cast<MmioHandle>(uintptr_t(-1)), "x", 1), -1);
}

TEST_F(Mmio, ReadOnlyFileRefusesWrites)
{
    Closer f{mmioOpen(write("a.wav", sampleRiff()), nullptr, kMmioRead)};
    EXPECT_EQ(mmioWrite(f.h, "x", 1), -1);
    EXPECT_EQ(lastError(), kErrorAccessDenied);
}

// Buffered bytes that cannot be written are reported by the ascent of the
// chunk that holds them, and by the close.
TEST_F(Mmio, FailedWritesAreReported)
{
    const std::u16string file = path("full.wav");
    // Held without Closer because the result of the close is itself checked below.
    MmioHandle f = mmioOpen(file, nullptr, kMmioCreate | kMmioReadWrite);
    ASSERT_TRUE(f);
    failFileWritesAfter(10);
    MMCKINFO chunk{};
    chunk.ckid = fcc("data");
    ASSERT_EQ(mmioCreateChunk(f, &chunk, 0), 0u);  // buffered: nothing written yet
    // Header and data make 18 bytes, 8 more than the limit lets through, so writing out the buffer
    // cannot succeed.
    ASSERT_EQ(mmioWrite(f, "0123456789", 10), 10);
    EXPECT_EQ(mmioAscend(f, &chunk, 0), kMmioErrCannotWrite);
    // This only fills the buffer, so it succeeds although the bytes can never reach the file; the
    // close has to report that.
    EXPECT_EQ(mmioWrite(f, "more", 4), 4);
    EXPECT_EQ(mmioClose(f, 0), kMmioErrCannotWrite);
    EXPECT_EQ(mmioSeek(f, 0, 0), -1);  // closed all the same
}

TEST_F(Mmio, DirectBufferAccess)
{
    const std::u16string file = write("a.bin", "abcdef");
    {
        Closer f{mmioOpen(file, nullptr, kMmioReadWrite)};
        char first = 0;
        // Reading one byte fills the buffer and leaves the position at 1, so five bytes can be
        // reached directly.
        ASSERT_EQ(mmioRead(f.h, &first, 1), 1);
        MMIOINFO info{};
        ASSERT_EQ(mmioGetInfo(f.h, &info, 0), 0u);
        EXPECT_EQ(info.hmmio, f.h);
        ASSERT_EQ(info.pchEndRead - info.pchNext, 5);
        EXPECT_EQ(std::string(info.pchNext, 5), "bcdef");
        std::memcpy(info.pchNext, "XYZ", 3);
        info.pchNext += 3;
        // Bytes changed through the pointer are not seen by the library; without this mark it
        // would have no reason to write them out.
        info.dwFlags |= kMmioDirty;
        // Hands the moved pointer back: position 1 plus the three bytes gives the 4 checked next.
        // Until then the handle still works with its old position.
        ASSERT_EQ(mmioSetInfo(f.h, &info, 0), 0u);
        EXPECT_EQ(mmioSeek(f.h, 0, 1), 4);
        MMIOINFO foreign = info;
        // A record whose buffer is not the handle's own is refused, and the earlier edit still
        // reaches the file: "a", "XYZ", then the untouched "ef".
        foreign.pchBuffer = nullptr;
        EXPECT_NE(mmioSetInfo(f.h, &foreign, 0), 0u);
    }
    EXPECT_EQ(content(file), "aXYZef");
}

}  // namespace
}  // namespace krs::platform
