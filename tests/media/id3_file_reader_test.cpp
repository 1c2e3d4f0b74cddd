#include "fixture_values.h"
#include "media_files.h"
#include "support/library_session.h"

#include <krs/krs.h>
#include <krs/platform/file.h>

#include <gtest/gtest.h>

#include <string>

using namespace krs;
using namespace krs::test;

namespace {

struct Parsed {
    Ref<CTarnFile> raw;
    Ref<CTarnID3TAGFileReader> reader;
    Ref<CTarnAttribute> tags;
};

Parsed parse(const std::filesystem::path& path, bool openFirst = false)
{
    Parsed parsed;
    parsed.raw = create<CTarnFile>(Id8("TNRAFIL "), kIidFile);
    parsed.reader = create<CTarnID3TAGFileReader>(kClassId3FileReader, kClassId3FileReader);
    EXPECT_TRUE(parsed.raw && parsed.reader);
    parsed.raw->SetFileName(wide(path).c_str());
    if (openFirst)
        parsed.raw->Open(kOpenRead);
    EXPECT_EQ(parsed.reader->ParseFile(parsed.raw.get()), kOk);
    parsed.tags = query<CTarnAttribute>(parsed.reader.get(), kIidAttribute);
    return parsed;
}

// Where the reader's audio starts in the file, seen through the inner file.
int64_t dataOffset(CTarnID3TAGFileReader* reader, CTarnFile* inner)
{
    reader->Open(kOpenRead);
    EXPECT_EQ(reader->GetPosition(), 0);
    // The reader counts from the start of the audio and reports 0 here, while the inner file
    // counts from the start of the file. Its position is therefore the number of bytes skipped,
    // and it must be read before Close.
    const int64_t offset = inner->GetPosition();
    reader->Close();
    return offset;
}

class Id3Reader : public testing::Test {
protected:
    LibrarySession session;
    TempDir dir;
};

class Id3Fixture : public Id3Reader, public testing::WithParamInterface<const char*> {};

TEST_P(Id3Fixture, ReadsWhatAnIndependentReaderFinds)
{
    const std::string name = GetParam();
    const FixtureValues& expected = FixtureValues::get();
    Parsed parsed = parse(fixturePath(name));
    const auto id3 = expected.withPrefix(name, "id3v1.");
    // A fixture without a version 2 tag has no such key, and asking number() for it would fail the
    // test, so the key is looked up first and 0 stands for no tag.
    const long v2 = expected.value(name, "id3v2.size") ? expected.number(name, "id3v2.size") : 0;
    EXPECT_EQ(dataOffset(parsed.reader.get(), parsed.raw.get()), v2);
    // The audio is what remains after the version 2 tag in front and the 128-byte version 1 block
    // at the end.
    EXPECT_EQ(parsed.reader->GetSize(),
              expected.number(name, "file.size") - v2 - (id3.empty() ? 0 : 128));
    ASSERT_TRUE(parsed.tags);
    CTarnAttribute* tags = parsed.tags.get();
    if (id3.empty()) {
        // The version 2 tag is skipped, not read.
        EXPECT_EQ(textOf(tags, u"TitleName"), u"");
        EXPECT_EQ(numberOf(tags, u"GenreCode"), kNoGenre);
        EXPECT_EQ(numberOf(tags, u"InfoReaded"), 0);
        return;
    }
    EXPECT_EQ(platform::toUtf8(textOf(tags, u"TitleName")), id3.at("title"));
    EXPECT_EQ(platform::toUtf8(textOf(tags, u"ArtistName")), id3.at("artist"));
    EXPECT_EQ(platform::toUtf8(textOf(tags, u"AlbumName")), id3.at("album"));
    EXPECT_EQ(platform::toUtf8(textOf(tags, u"Comment")), id3.at("comment"));
    EXPECT_EQ(numberOf(tags, u"Year"), std::stoi(id3.at("year")));
    EXPECT_EQ(numberOf(tags, u"TrackNumber"), std::stoi(id3.at("track")));
    EXPECT_EQ(numberOf(tags, u"GenreCode"), std::stoi(id3.at("genre")));
    // ffprobe names the genre as the genre table does.
    EXPECT_EQ(platform::toUtf8(textOf(tags, u"GenreName")), expected.value(name, "tag.genre"));
    EXPECT_EQ(platform::toUtf8(textOf(tags, u"TitleName")), expected.value(name, "tag.title"));
}

INSTANTIATE_TEST_SUITE_P(Media, Id3Fixture,
                         testing::Values("id3v1.mp3", "id3v2.mp3", "id3v1v2.mp3"),
                         [](const auto& info) {
                             // Test names may hold just letters, digits and underscores, so the
                             // extension goes: "id3v1.mp3" becomes "id3v1".
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// Ten bytes: the mark, two version bytes, a flags byte and the four size bytes. The size does not
// count these ten bytes, so a tag of size n moves the audio to n + 10.
Bytes id3v2Header(uint8_t b6, uint8_t b7, uint8_t b8, uint8_t b9)
{
    return Bytes{'I', 'D', '3', 3, 0, 0, b6, b7, b8, b9};
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

struct SizeCase {
    const char* name;
    Bytes bytes;
    int64_t offset;
    int64_t size;
};

// Offsets are clamped to the file length. In PastTheEndWithV1 the size is 3 x 128 = 384, so the
// tag would end at 394 in a file of 10 + 200 + 128 = 338 bytes. The offset stops at 338 and the
// audio size at 0, although the version 1 block lies inside the skipped range and must not be
// subtracted again.
TEST_F(Id3Reader, TagSizesAreBoundedByTheFile)
{
    const Bytes tag = id3v1Block("T");
    const SizeCase cases[] = {
        // 2 x 128 + 1 + 10 = 267.
        {"V2", joined({id3v2Header(0, 0, 2, 1), Bytes(400, 1)}), 267, 410 - 267},
        {"V2AndV1", joined({id3v2Header(0, 0, 2, 1), Bytes(400, 1), tag}), 267, 410 - 267},
        // Size bytes are taken whole: a top bit counts.
        {"Unmasked", joined({id3v2Header(0, 0, 0, 0x80), Bytes(400, 1)}), 138, 410 - 138},
        // A size past the end neither passes the end nor wraps the size.
        {"PastTheEnd", joined({id3v2Header(0x7F, 0x7F, 0x7F, 0x7F), Bytes(90, 1)}), 100, 0},
        {"PastTheEndWithV1", joined({id3v2Header(0, 0, 3, 0), Bytes(200, 1), tag}), 338, 0},
        {"NoTags", Bytes(300, 7), 0, 300},
        {"Tiny", Bytes{'I', 'D', '3'}, 0, 3},
        {"OnlyV1", tag, 0, 0},
    };
    for (const SizeCase& c : cases) {
        Parsed parsed = parse(dir.file(c.name, c.bytes));
        EXPECT_EQ(dataOffset(parsed.reader.get(), parsed.raw.get()), c.offset) << c.name;
        EXPECT_EQ(parsed.reader->GetSize(), c.size) << c.name;
        EXPECT_GE(parsed.reader->GetSize(), 0) << c.name;
    }
}

TEST_F(Id3Reader, ReadsPassTheEndOfTheAudio)
{
    const auto path = dir.file("through", joined({Bytes(10, 'a'), id3v1Block("Tail")}));
    Parsed parsed = parse(path);
    EXPECT_EQ(parsed.reader->GetSize(), 10);
    parsed.reader->Open(kOpenRead);
    Bytes buffer(200);
    // GetSize leaves out the tag, but reading does not stop there: 10 audio bytes and the 128 tag
    // bytes arrive. Seeking from the end also counts the tag, so 138 - 128 gives 10.
    EXPECT_EQ(parsed.reader->Read(buffer.data(), 200), 138u);
    EXPECT_EQ(parsed.reader->Seek(-128, kSeekEnd), 10);
    EXPECT_EQ(parsed.reader->Write(buffer.data(), 4), 0u);
    parsed.reader->Close();
}

TEST_F(Id3Reader, ParseLeavesTheFileClosed)
{
    const auto path = dir.copy("id3v1.mp3");
    Parsed parsed = parse(path, true);
    EXPECT_EQ(parsed.raw->IsOpen(), 0);
    EXPECT_EQ(parsed.reader->IsOpen(), 0);
    EXPECT_EQ(textOf(parsed.tags.get(), u"TitleName"), u"Version One");
}

TEST_F(Id3Reader, AnswersItsInterfaces)
{
    Ref<CTarnID3TAGFileReader> reader =
        create<CTarnID3TAGFileReader>(kClassId3FileReader, kClassId3FileReader);
    void* out = nullptr;
    EXPECT_EQ(reader->QueryInterface(kIidAttribute.first(), kIidAttribute.second(), &out),
              kNoInterface);
    EXPECT_EQ(reader->SaveTags(), kFail);
    EXPECT_EQ(reader->StripId3Tag(), kFail);
    EXPECT_EQ(reader->Read(&out, 1), 0u);
    EXPECT_EQ(reader->Reserved1(0), kFail);
    EXPECT_THROW(reader->Close(), CTarnException);
    EXPECT_EQ(reader->GetClassId(), kClassId3FileReader.value());
    Ref<CTarnFile> asFile = query<CTarnFile>(reader.get(), kIidFile);
    EXPECT_EQ(static_cast<void*>(asFile.get()), static_cast<void*>(reader.get()));
}

struct Saved {
    Bytes bytes;
    std::u16string artist;
};

Saved reload(const std::filesystem::path& path)
{
    Parsed parsed = parse(path);
    return {readBytes(path), textOf(parsed.tags.get(), u"ArtistName")};
}

// The size is in bytes and includes the terminator: "Strip" is 5 x 2 + 2 = 12.
int32_t setArtist(CTarnAttribute* tags, const std::u16string& text)
{
    return tags->SetAttribute(u"ArtistName", kAttributeText, text.c_str(),
                              static_cast<uint32_t>(text.size() * 2 + 2));
}

TEST_F(Id3Reader, EditedTagIsReplacedAppendedOrStripped)
{
    struct Case {
        const char* fixture;
        long growth;  // bytes the file gains with the save
    };
    for (const Case c : {Case{"id3v1.mp3", 0}, Case{"id3v1v2.mp3", 0}, Case{"id3v2.mp3", 128}}) {
        const auto path = dir.copy(c.fixture);
        const Bytes before = readBytes(path);
        {
            // The inner scope is needed: the edit reaches the file when parsed is destroyed, and
            // reload() must not read before that.
            Parsed parsed = parse(path);
            ASSERT_EQ(setArtist(parsed.tags.get(), u"Edited Artist"), kOk);
            // Released without a save: the edit is written all the same.
        }
        const Saved saved = reload(path);
        EXPECT_EQ(saved.artist, u"Edited Artist") << c.fixture;
        ASSERT_EQ(long(saved.bytes.size()), long(before.size()) + c.growth) << c.fixture;
        EXPECT_EQ(Bytes(saved.bytes.end() - 128, saved.bytes.end() - 125), (Bytes{'T', 'A', 'G'}));
        // A file that does not grow had a version 1 tag, so its audio ends 128 bytes before the
        // end. A file that grows by 128 had none, and its whole old content must survive in front
        // of the new tag.
        const size_t audioEnd = before.size() - (c.growth ? 0 : 128);
        EXPECT_EQ(Bytes(saved.bytes.begin(), saved.bytes.begin() + long(audioEnd)),
                  Bytes(before.begin(), before.begin() + long(audioEnd)))
            << c.fixture;

        {
            Parsed parsed = parse(path);
            // Leaves an unsaved edit behind, so that the strip also has to cancel the write that
            // release would otherwise do.
            ASSERT_EQ(setArtist(parsed.tags.get(), u"Strip"), kOk);
            EXPECT_EQ(parsed.reader->StripId3Tag(), kOk);
        }
        // The cut tag does not come back when the reader is released.
        const Saved stripped = reload(path);
        EXPECT_EQ(Bytes(stripped.bytes), Bytes(before.begin(), before.begin() + long(audioEnd)))
            << c.fixture;
        EXPECT_EQ(stripped.artist, u"");
    }
}

TEST_F(Id3Reader, SaveFailingHalfWayKeepsTheAudio)
{
    for (uint64_t limit : {0, 1, 64, 127}) {
        for (const char* fixture : {"id3v1.mp3", "id3v2.mp3"}) {
            const auto path = dir.copy(fixture);
            const Bytes before = readBytes(path);
            Parsed parsed = parse(path);
            ASSERT_EQ(setArtist(parsed.tags.get(), u"Never"), kOk);
            platform::failFileWritesAfter(limit);
            const int32_t result = parsed.reader->SaveTags();
            platform::failFileWritesAfter(std::nullopt);
            EXPECT_EQ(result, kFail) << fixture << " " << limit;
            // Closed after the failure, so a later save can try again.
            EXPECT_EQ(parsed.reader->IsOpen(), 0);
            const Bytes after = readBytes(path);
            const bool appending = std::string(fixture) == "id3v2.mp3";
            const size_t audioEnd = before.size() - (appending ? 0 : 128);
            ASSERT_GE(after.size(), audioEnd);
            EXPECT_EQ(Bytes(after.begin(), after.begin() + long(audioEnd)),
                      Bytes(before.begin(), before.begin() + long(audioEnd)));
            // Nothing of a failed append stays behind.
            if (appending) {
                EXPECT_EQ(after.size(), before.size()) << limit;
            }
            EXPECT_EQ(parsed.reader->SaveTags(), kOk);
            EXPECT_EQ(reload(path).artist, u"Never");
        }
    }
}

// A cut asks for an edited tag, which hosts (the krs tool among them) edit
// only to be allowed to cut: those edits must never reach the file, neither
// as a new tag where there was none nor over a tag the cut could not remove.
TEST_F(Id3Reader, StripNeverWritesTheEditsItNeeded)
{
    struct Case {
        const char* fixture;
        Id8 inner;       // the RIFF file's Truncate does nothing
        int32_t result;
    };
    for (const Case c : {Case{"id3v2.mp3", kClassRawFile, kOk}, Case{"id3v1.mp3", kClassRiffFile, kFail}}) {
        const auto path = dir.copy(c.fixture);
        const Bytes before = readBytes(path);
        {
            Ref<CTarnFile> inner = create<CTarnFile>(c.inner, kIidFile);
            Ref<CTarnID3TAGFileReader> reader =
                create<CTarnID3TAGFileReader>(kClassId3FileReader, kClassId3FileReader);
            ASSERT_TRUE(inner && reader);
            inner->SetFileName(wide(path).c_str());
            ASSERT_EQ(reader->ParseFile(inner.get()), kOk);
            Ref<CTarnAttribute> tags = query<CTarnAttribute>(reader.get(), kIidAttribute);
            ASSERT_EQ(setArtist(tags.get(), u"Only To Cut"), kOk);
            EXPECT_EQ(reader->StripId3Tag(), c.result) << c.fixture;
        }
        EXPECT_EQ(readBytes(path), before) << c.fixture;
    }
}

}  // namespace
