#include "media/temp_folder.h"
#include "support/library_session.h"

#include <krs/krs.h>

#include <gtest/gtest.h>

#include <memory>

namespace krs::test {
namespace {

struct Releaser {
    void operator()(CTarnBase* object) const { object->Release(); }
};
using FilePtr = std::unique_ptr<CTarnFile, Releaser>;

class RawFile : public testing::Test {
protected:
    FilePtr make(const std::u16string& name = u"")
    {
        FilePtr file(createAs<CTarnFile>(kClassRawFile, kIidFile));
        EXPECT_TRUE(file);
        if (file && !name.empty())
            file->SetFileName(name.c_str());
        return file;
    }

    LibrarySession m_session;
    TempFolder m_folder;
};

TEST_F(RawFile, FactoryAndInterfaces)
{
    void* out = reinterpret_cast<void*>(1);
    const KRSClassInfo* info = m_session.system().FindClass(kClassRawFile.first(),
                                                            kClassRawFile.second());
    ASSERT_TRUE(info);
    const Id8 other("TNRFFIL ");
    EXPECT_EQ(info->factory(other.first(), other.second(), &out), kFail);

    FilePtr file = make();
    void* attribute = nullptr;
    ASSERT_EQ(file->QueryInterface(kIidAttribute.first(), kIidAttribute.second(), &attribute), kOk);
    auto* attributes = static_cast<CTarnAttribute*>(attribute);
    void* back = nullptr;
    ASSERT_EQ(attributes->QueryInterface(kIidFile.first(), kIidFile.second(), &back), kOk);
    EXPECT_EQ(back, file.get());
    EXPECT_EQ(attributes->GetClassId(), kClassRawFile.value());
    uint32_t size = 4;
    uint32_t value = 0;
    EXPECT_EQ(attributes->SetAttribute(u"TitleName", kAttributeText, u"x", 4), kFail);
    EXPECT_EQ(attributes->GetAttribute(u"TitleName", kAttributeInt32, &value, &size), kFail);
    EXPECT_EQ(file->AddRef(), 4u);  // ours, the attribute's, the one given back, this one
    // With four references counted, the three releases that follow step down to 1, the reference
    // held by file.
    file->Release();
    attributes->Release();
    EXPECT_EQ(static_cast<CTarnFile*>(back)->Release(), 1u);

    const Id8 raw("TNRAFIL "), lower("tnrafil "), riff("TNRFFIL ");
    // A known non-null value: a refused query must leave the caller's pointer as it was. The
    // refused ids differ from the accepted one in case or in one letter.
    void* kept = &out;
    EXPECT_EQ(file->QueryInterface(raw.first(), raw.second(), &back), kOk);
    file->Release();
    EXPECT_EQ(file->QueryInterface(lower.first(), lower.second(), &kept), kNoInterface);
    EXPECT_EQ(file->QueryInterface(riff.first(), riff.second(), &kept), kNoInterface);
    EXPECT_EQ(kept, &out);
}

TEST_F(RawFile, OpenModes)
{
    struct Case {
        uint32_t mode;
        bool fileExists;
        int32_t thrown;
        int32_t sizeAfter;  // -1: not opened
    };
    const Case cases[] = {
        {0, true, kFail, -1},
        {4, true, kFail, -1},
        {0x30, true, kFail, -1},
        {kOpenRead, true, kOk, 6},
        {kOpenReadWrite, true, kOk, 6},
        {kOpenCreate, true, kOk, 0},  // emptied
        {kOpenRead, false, win32Error(2), -1},
        {kOpenReadWrite, false, win32Error(2), -1},
        {kOpenCreate, false, kOk, 0},
    };
    for (const Case& c : cases) {
        const std::u16string name = c.fileExists ? m_folder.write("audio.bin", "abcdef")
                                                  : m_folder.path("missing.bin");
        FilePtr file = make(name);
        EXPECT_EQ(thrownBy([&] { file->Open(c.mode); }), c.thrown) << "mode " << c.mode;
        EXPECT_EQ(file->IsOpen(), c.sizeAfter >= 0 ? 1 : 0) << "mode " << c.mode;
        if (c.sizeAfter >= 0) {
            EXPECT_EQ(file->GetSize(), c.sizeAfter) << "mode " << c.mode;
        }
        file->Close();  // Windows removes no file that is open
        std::filesystem::remove(std::filesystem::path(m_folder.path("missing.bin")));
    }
}

TEST_F(RawFile, ShareModesBetweenTwoOpeners)
{
    const std::u16string name = m_folder.write("audio.bin", "abcdef");
    struct Case {
        uint32_t firstMode;
        uint32_t secondMode;
        int32_t thrown;
    };
    const int32_t refused = win32Error(32);
    const Case cases[] = {
        {kOpenRead, kOpenRead, kOk},
        {kOpenRead, kOpenReadWrite, kOk},
        {kOpenRead | kOpenDenyWrite, kOpenRead, kOk},
        {kOpenRead | kOpenDenyWrite, kOpenReadWrite, refused},
        {kOpenRead | kOpenDenyRead | kOpenDenyWrite, kOpenRead, refused},
        {kOpenRead | kOpenDenyRead, kOpenRead, refused},
        {kOpenReadWrite, kOpenRead | kOpenDenyWrite, refused},  // the first one writes
        {kOpenReadWrite | kOpenDenyRead, kOpenCreate, refused},
    };
    // Sharing is checked both ways: the second opener's access against what the first denies, and
    // what the second denies against the access the first already has. A read-write opener
    // followed by a reader that denies writing is refused for the second reason.
    for (const Case& c : cases) {
        FilePtr first = make(name);
        FilePtr second = make(name);
        first->Open(c.firstMode);
        EXPECT_EQ(thrownBy([&] { second->Open(c.secondMode); }), c.thrown)
            << std::hex << c.firstMode << " then " << c.secondMode;
    }
    // A refused create must not have emptied the file.
    EXPECT_EQ(TempFolder::read(name), "abcdef");

    // Exists asks as a reader that shares only reading.
    FilePtr writer = make(name);
    FilePtr probe = make(name);
    EXPECT_EQ(probe->Exists(), 1);
    writer->Open(kOpenReadWrite);
    // The open writer answers 1 for itself, while the closed probe is refused. An answer of 0 can
    // thus mean a file in use as well as a missing one.
    EXPECT_EQ(writer->Exists(), 1);
    EXPECT_EQ(probe->Exists(), 0);
    writer->Close();
    EXPECT_EQ(make(m_folder.path("missing.bin"))->Exists(), 0);
}

TEST_F(RawFile, SizeIsTheOneFoundAtOpen)
{
    const std::u16string name = m_folder.write("audio.bin", "abcdef");
    FilePtr file = make(name);
    file->Open(kOpenReadWrite);
    // The write starts at 6 and ends at 10, but GetSize keeps the 6 found by Open. Three back from
    // 10 is 7, where "hij" remains, so a read of eight bytes returns 3 and the next one 0.
    EXPECT_EQ(file->Seek(0, kSeekEnd), 6);
    EXPECT_EQ(file->Write("ghij", 4), 4u);
    EXPECT_EQ(file->GetSize(), 6);
    EXPECT_EQ(file->GetPosition(), 10);
    EXPECT_EQ(file->Seek(-3, kSeekCurrent), 7);
    char bytes[8] = {};
    EXPECT_EQ(file->Read(bytes, sizeof bytes), 3u);
    EXPECT_STREQ(bytes, "hij");
    EXPECT_EQ(file->Read(bytes, sizeof bytes), 0u);
    EXPECT_EQ(file->IsWritable(), 1);
    file->Close();
    EXPECT_EQ(file->GetSize(), 0);
    EXPECT_EQ(file->IsWritable(), 0);
    EXPECT_EQ(file->IsOpen(), 0);
    file->Close();  // closing twice does nothing
}

TEST_F(RawFile, FailuresThrowTheWindowsError)
{
    const std::u16string name = m_folder.write("audio.bin", "abcdef");
    FilePtr file = make(name);
    char byte = 0;
    // The codes are those of Windows: 6 for an invalid handle, 5 for access denied, 131 for a seek
    // before the start, 87 for a bad parameter and 3 for a folder that does not exist.
    EXPECT_EQ(thrownBy([&] { file->Read(&byte, 1); }), win32Error(6));  // not open
    file->Open(kOpenRead);
    EXPECT_EQ(thrownBy([&] { file->Write("x", 1); }), win32Error(5));
    EXPECT_EQ(thrownBy([&] { file->Seek(-1, kSeekStart); }), win32Error(131));
    EXPECT_EQ(thrownBy([&] { file->Seek(0, 3); }), win32Error(87));
    FilePtr missing = make(m_folder.path("no/such.bin"));
    EXPECT_EQ(thrownBy([&] { missing->Open(kOpenRead); }), win32Error(3));
}

TEST_F(RawFile, TruncateNeedsWriting)
{
    const std::u16string name = m_folder.write("audio.bin", "abcdef");
    FilePtr file = make(name);
    // Truncate reports failure as 0 and does not throw, both on a closed file and on one opened
    // for reading.
    EXPECT_EQ(file->Truncate(), 0);  // closed
    file->Open(kOpenRead);
    file->Seek(2, kSeekStart);
    EXPECT_EQ(file->Truncate(), 0);
    file->Close();
    EXPECT_EQ(TempFolder::read(name), "abcdef");
    file->Open(kOpenReadWrite);
    // The cut is made at the current position, so seeking to 2 keeps "ab".
    file->Seek(2, kSeekStart);
    EXPECT_NE(file->Truncate(), 0);
    file->Close();
    EXPECT_EQ(TempFolder::read(name), "ab");
}

TEST_F(RawFile, SeeksPastFourGibibytes)
{
    FilePtr file = make(m_folder.path("sparse.bin"));
    file->Open(kOpenCreate);
    // This is 4294967306, which would be 10 if cut to 32 bits. One byte written there makes the
    // size one more, and the file is reopened because GetSize gives the size found by Open.
    const int64_t far = (int64_t{1} << 32) + 10;
    EXPECT_EQ(file->Seek(far, kSeekStart), far);
    EXPECT_EQ(file->Write("z", 1), 1u);
    EXPECT_EQ(file->Seek(0, kSeekEnd), far + 1);
    file->Close();
    file->Open(kOpenRead);
    EXPECT_EQ(file->GetSize(), far + 1);
}

TEST_F(RawFile, FileNames)
{
    FilePtr file = make();
    EXPECT_EQ(file->GetFileName(nullptr, 0), 0u);
    file->SetFileName(u"abcdef");
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // The return value is the full length, 6, whatever the room. With room to spare, the rest of
    // the buffer is filled with zeros; with room for 3, only "abc" is written.
    EXPECT_EQ(file->GetFileName(buffer, 8), 6u);
    EXPECT_EQ(std::u16string(buffer, 8), std::u16string(u"abcdef\0\0", 8));
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(file->GetFileName(buffer, 3), 6u);
    EXPECT_EQ(std::u16string(buffer, 4), u"abc#");  // no terminator when it is full
    file->SetFileName(nullptr);
    EXPECT_EQ(file->GetFileName(nullptr, 0), 0u);
}

}  // namespace
}  // namespace krs::test
