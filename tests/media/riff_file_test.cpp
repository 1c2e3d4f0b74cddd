#include "media/temp_folder.h"
#include "support/library_session.h"

#include <krs/krs.h>
#include <krs/platform/file.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace krs::test {
namespace {

struct Releaser {
    void operator()(CTarnBase* object) const { object->Release(); }
};
using RiffPtr = std::unique_ptr<CTarnRiffFile, Releaser>;

std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = char(v >> (8 * i));
    return s;
}
// The size field counts the data alone, without the pad byte that evens an odd length: "abcde"
// gives size 5 and takes 8 + 5 + 1 = 14 bytes.
std::string chunk(const char* id, const std::string& data)
{
    return std::string(id, 4) + le32(uint32_t(data.size())) + data + (data.size() & 1 ? std::string(1, '\0') : "");
}
// The form's size includes its four-character type but not the eight bytes of its own header. For
// wave() the body is 24 + 14 = 38, the size 42 and the file 50 bytes.
std::string form(const char* type, const std::string& body)
{
    return "RIFF" + le32(uint32_t(body.size() + 4)) + type + body;
}

class RiffFile : public testing::Test {
protected:
    // The write limit is not tied to a file object, so it is lifted here for the tests that
    // follow, even when an assertion ended this one early.
    ~RiffFile() override { platform::failFileWritesAfter(std::nullopt); }

    RiffPtr make(const std::u16string& name)
    {
        RiffPtr file(createAs<CTarnRiffFile>(kClassRiffFile, kClassRiffFile));
        EXPECT_TRUE(file);
        if (file)
            file->SetFileName(name.c_str());
        return file;
    }
    std::u16string wave()
    {
        return m_folder.write("a.wav", form("WAVE", chunk("fmt ", std::string(16, 'f')) +
                                                        chunk("data", "abcde")));
    }

    LibrarySession m_session;
    TempFolder m_folder;
};

TEST_F(RiffFile, Interfaces)
{
    RiffPtr file = make(u"");
    void* asFile = nullptr;
    void* asAttribute = nullptr;
    ASSERT_EQ(file->QueryInterface(kIidFile.first(), kIidFile.second(), &asFile), kOk);
    EXPECT_EQ(asFile, static_cast<CTarnFile*>(file.get()));
    ASSERT_EQ(file->QueryInterface(kIidAttribute.first(), kIidAttribute.second(), &asAttribute), kOk);
    auto* attributes = static_cast<CTarnAttribute*>(asAttribute);
    EXPECT_EQ(attributes->GetClassId(), kClassRiffFile.value());
    EXPECT_EQ(attributes->SetAttribute(u"x", kAttributeInt32, "", 4), kFail);
    attributes->Release();
    static_cast<CTarnFile*>(asFile)->Release();
    void* kept = nullptr;
    EXPECT_EQ(file->QueryInterface(kClassRawFile.first(), kClassRawFile.second(), &kept), kNoInterface);
    EXPECT_EQ(kept, nullptr);
}

TEST_F(RiffFile, ClosedFileAndBadModes)
{
    RiffPtr file = make(wave());
    char byte = 0;
    MMCKINFO record{};
    MMIOINFO info{};
    for (uint32_t mode : {0u, 4u, 0x20u})
        EXPECT_EQ(thrownBy([&] { file->Open(mode); }), kFail) << mode;
    EXPECT_EQ(file->IsOpen(), 0);
    EXPECT_EQ(thrownBy([&] { file->Read(&byte, 1); }), kFail);
    EXPECT_EQ(thrownBy([&] { file->Write(&byte, 1); }), kFail);
    EXPECT_EQ(thrownBy([&] { file->Seek(0, kSeekStart); }), kFail);
    EXPECT_EQ(thrownBy([&] { file->GetPosition(); }), kFail);
    EXPECT_EQ(thrownBy([&] { file->Descend(&record, 0); }), kFail);
    EXPECT_EQ(thrownBy([&] { file->CreateChunk(&record, 0); }), kFail);
    EXPECT_EQ(thrownBy([&] { file->Ascend(); }), kFail);
    EXPECT_EQ(thrownBy([&] { file->GetCurrentChunk(); }), kFail);
    EXPECT_LT(file->GetIoInfo(&info), 0);  // no throw: answered by the platform
    EXPECT_EQ(file->Truncate(), 0);

    RiffPtr missing = make(m_folder.path("missing.wav"));
    // The raw file throws win32Error(2) for a missing name; this class has a code of its own.
    EXPECT_EQ(thrownBy([&] { missing->Open(kOpenRead); }), static_cast<int32_t>(0x83EB0101));
    EXPECT_EQ(missing->IsOpen(), 0);
}

TEST_F(RiffFile, WalksAWaveFile)
{
    RiffPtr file = make(wave());
    file->Open(kOpenRead);
    EXPECT_EQ(file->GetSize(), 50);
    MMCKINFO riff{};
    riff.fccType = fourCC("WAVE");
    ASSERT_EQ(file->Descend(&riff, kFindRiff), kOk);
    // The search passes over the fmt chunk. The data begins after 12 bytes of form header, 24 of
    // fmt and 8 of its own header, which makes 44.
    ASSERT_EQ(file->DescendById(fourCC("data"), kFindChunk), kOk);
    EXPECT_EQ(file->GetChunkDepth(), 2);
    const MMCKINFO* data = file->GetCurrentChunk();
    EXPECT_EQ(data->cksize, 5u);
    EXPECT_EQ(data->dwDataOffset, 44u);
    char bytes[6] = {};
    EXPECT_EQ(file->Read(bytes, 5), 5u);
    EXPECT_STREQ(bytes, "abcde");
    EXPECT_EQ(file->Ascend(), kOk);

    // Nothing more in the form: the descent fails and changes no depth.
    EXPECT_EQ(file->DescendById(0, kFindChunk), kChunkNotFound);
    EXPECT_EQ(kChunkNotFound, static_cast<int32_t>(0x83EB0109));
    EXPECT_EQ(file->GetChunkDepth(), 1);
    EXPECT_EQ(file->Ascend(), kOk);
    EXPECT_EQ(thrownBy([&] { file->Ascend(); }), kFail);

    // Positions here are 32 bits wide, so the upper part is lost and 10 is left.
    EXPECT_EQ(file->Seek((int64_t{1} << 32) + 10, kSeekStart), 10);
    EXPECT_EQ(file->GetPosition(), 10);
    EXPECT_EQ(thrownBy([&] { file->Write("x", 1); }), win32Error(5));  // opened for reading
    file->Close();
    EXPECT_EQ(file->GetSize(), 50);  // kept after close
    EXPECT_EQ(file->IsWritable(), 0);
}

TEST_F(RiffFile, FileBeyond32BitPositionsIsRefused)
{
    const std::u16string name = m_folder.path("huge.bin");
    {
        FILE* f = std::fopen(std::filesystem::path(name).string().c_str(), "wb");
        ASSERT_TRUE(f);
        std::fclose(f);
        std::filesystem::resize_file(std::filesystem::path(name), (uint64_t{1} << 31) + 1);
    }
    RiffPtr file = make(name);
    EXPECT_EQ(thrownBy([&] { file->Open(kOpenRead); }), static_cast<int32_t>(0x83EB0107));
    EXPECT_EQ(file->IsOpen(), 0);
}

TEST_F(RiffFile, CreatedChunkIsPaddedAndSized)
{
    const std::u16string name = m_folder.path("new.bin");
    RiffPtr file = make(name);
    file->Open(kOpenCreate);
    EXPECT_EQ(file->IsWritable(), 1);
    ASSERT_EQ(file->CreateChunkById(fourCC("abcd"), 0), kOk);
    EXPECT_EQ(file->Write("xyz", 3), 3u);
    // The final size is known only now: ascending puts 3 into the header and adds the pad byte.
    EXPECT_EQ(file->Ascend(), kOk);
    file->Close();
    EXPECT_EQ(TempFolder::read(name), std::string("abcd") + le32(3) + "xyz" + std::string(1, '\0'));
    // Unlike the raw file, this one keeps its answer after closing.
    EXPECT_EQ(file->IsWritable(), 1);
}

// Close ascends whatever is still entered, innermost first.
TEST_F(RiffFile, CloseFinishesEnteredChunks)
{
    const std::u16string name = m_folder.path("new.wav");
    RiffPtr file = make(name);
    file->Open(kOpenCreate);
    MMCKINFO riff{};
    riff.fccType = fourCC("WAVE");
    ASSERT_EQ(file->CreateChunk(&riff, kCreateRiff), kOk);
    ASSERT_EQ(file->CreateChunkById(fourCC("data"), 0), kOk);
    file->Write("12345", 5);
    // Closing leaves the data chunk before the form, so the form's size takes in the pad byte: 4 +
    // 8 + 5 + 1 = 18.
    file->Close();
    EXPECT_EQ(file->GetChunkDepth(), 0);
    EXPECT_EQ(TempFolder::read(name), form("WAVE", chunk("data", "12345")));
}

// A chunk entered for reading gets its size written back once the caller
// marks it, as an editor rewriting the last chunk does.
TEST_F(RiffFile, MarkedChunkGetsItsNewSize)
{
    const std::u16string name = wave();
    RiffPtr file = make(name);
    file->Open(kOpenReadWrite);
    ASSERT_EQ(file->DescendById(fourCC("RIFF"), 0), kOk);
    ASSERT_EQ(file->DescendById(fourCC("data"), kFindChunk), kOk);
    file->Seek(0, kSeekEnd);  // the pad byte of "abcde" ends the file
    // Steps from 50 back to 49, onto the pad byte, so "fgh" follows "abcde" directly and ends at
    // 52. The data is now 8 bytes, an even length that needs no pad.
    file->Seek(-1, kSeekCurrent);
    file->Write("fgh", 3);
    file->GetCurrentChunk()->dwFlags |= kChunkDirty;
    EXPECT_EQ(file->Ascend(), kOk);
    // The form is the current chunk after the first ascent. Its size has grown from 42 to 44, so
    // it needs a mark of its own, set before it is left.
    file->GetCurrentChunk()->dwFlags |= kChunkDirty;
    EXPECT_EQ(file->Ascend(), kOk);
    file->Close();
    EXPECT_EQ(TempFolder::read(name),
              form("WAVE", chunk("fmt ", std::string(16, 'f')) + chunk("data", "abcdefgh")));
}

TEST_F(RiffFile, FailedWritesReachTheCaller)
{
    RiffPtr file = make(m_folder.path("full.wav"));
    file->Open(kOpenCreate);
    platform::failFileWritesAfter(4);
    ASSERT_EQ(file->CreateChunkById(fourCC("data"), 0), kOk);  // buffered
    file->Write("0123456789", 10);
    // The failure surfaces here as a returned code, after a create and a small write that reported
    // nothing; the large write below throws instead.
    EXPECT_EQ(file->Ascend(), static_cast<int32_t>(0x83EB0106));
    std::string big(20000, 'x');
    EXPECT_EQ(thrownBy([&] { file->Write(big.data(), uint32_t(big.size())); }), win32Error(112));
    // Close must come back without throwing even though the writes failed.
    file->Close();
}

}  // namespace
}  // namespace krs::test
