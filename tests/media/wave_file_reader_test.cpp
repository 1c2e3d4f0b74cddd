#include "fixture_values.h"
#include "media_files.h"
#include "support/library_session.h"

#include <krs/id3.h>
#include <krs/krs.h>
#include <krs/listinfo.h>
#include <krs/platform/file.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace krs;
using namespace krs::test;

namespace {

// The result expected when the file has no RIFF form, or when the form lacks its data or format
// chunk.
constexpr int32_t kChunkNotFound = static_cast<int32_t>(0x83EB0109);

struct Parsed {
    Ref<CTarnRiffFile> riff;
    Ref<CTarnWaveFileReader> reader;
    int32_t result = kFail;
    CTarnAttribute* tags() const { return static_cast<CTarnAttribute*>(attributes.get()); }
    Ref<CTarnAttribute> attributes;
};

Parsed parse(const std::filesystem::path& path, bool openFirst = false)
{
    Parsed parsed;
    parsed.riff = create<CTarnRiffFile>(Id8("TNRFFIL "), Id8("TNRFFIL "));
    parsed.reader = create<CTarnWaveFileReader>(kClassWaveFileReader, kClassWaveFileReader);
    EXPECT_TRUE(parsed.riff && parsed.reader);
    parsed.riff->SetFileName(wide(path).c_str());
    if (openFirst)
        parsed.riff->Open(kOpenRead);
    parsed.result = parsed.reader->ParseFile(parsed.riff.get());
    parsed.attributes = query<CTarnAttribute>(parsed.reader.get(), kIidAttribute);
    return parsed;
}

// Takes the four bytes as they lie in memory. On a little-endian machine 0x46464952 gives "RIFF",
// the order the file has.
std::string fourCCText(uint32_t code) { return std::string(reinterpret_cast<const char*>(&code), 4); }

// The whole audio as the reader gives it.
Bytes audioOf(CTarnWaveFileReader* reader)
{
    reader->Open(kOpenRead);
    // Asks for 64 bytes more than the reported size, so a read that ran on into the next chunk
    // would show up as extra audio.
    Bytes audio(static_cast<size_t>(reader->GetSize()) + 64);
    const uint32_t got = reader->Read(audio.data(), static_cast<uint32_t>(audio.size()));
    audio.resize(got);
    // The reader is opened and closed here, so callers hand it over closed.
    reader->Close();
    return audio;
}

// The range must lie inside the bytes; it is not checked.
Bytes slice(const Bytes& bytes, size_t offset, size_t size)
{
    return Bytes(bytes.begin() + static_cast<long>(offset),
                 bytes.begin() + static_cast<long>(offset + size));
}

class WaveReader : public testing::Test {
protected:
    LibrarySession session;
    TempDir dir;
};

// Runs the same test body once for each file name in the list given at the instantiation below.
class WaveFixture : public WaveReader, public testing::WithParamInterface<const char*> {};

TEST_P(WaveFixture, ReadsWhatAnIndependentReaderFinds)
{
    const std::string name = GetParam();
    const FixtureValues& expected = FixtureValues::get();
    const Bytes file = readBytes(fixturePath(name));
    Parsed parsed = parse(fixturePath(name));
    ASSERT_EQ(parsed.result, kOk);
    CTarnWaveFileReader* reader = parsed.reader.get();

    EXPECT_EQ(fourCCText(reader->GetFormType()), expected.value(name, "riff.form"));
    const WAVEFORMATEX* format = reader->GetFormat();
    if (expected.value(name, "fmt.tag")) {
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(format->wFormatTag, expected.number(name, "fmt.tag"));
        EXPECT_EQ(format->nChannels, expected.number(name, "fmt.channels"));
        EXPECT_EQ(format->nSamplesPerSec, expected.number(name, "fmt.rate"));
        EXPECT_EQ(format->nBlockAlign, expected.number(name, "fmt.align"));
        EXPECT_EQ(format->wBitsPerSample, expected.number(name, "fmt.bits"));
        // ffprobe agrees on the shape of the audio.
        EXPECT_EQ(format->nChannels, expected.number(name, "channels"));
        EXPECT_EQ(format->nSamplesPerSec, expected.number(name, "sample_rate"));
        const bool plain = format->wFormatTag == kWaveFormatPcm ||
                           format->wFormatTag == kWaveFormatIeeeFloat;
        const long extra = expected.value(name, "fmt.extra") && !plain
                               ? expected.number(name, "fmt.extra")
                               : 0;
        EXPECT_EQ(format->cbSize, extra);
    } else {
        EXPECT_EQ(format, nullptr);
    }

    const long offset = expected.number(name, "data.offset");
    const long size = expected.number(name, "data.size");
    EXPECT_EQ(reader->GetSize(), size);
    reader->Open(kOpenRead);
    Ref<CTarnFile> inner;
    {
        CTarnFile* out = nullptr;
        ASSERT_EQ(reader->GetFile(&out), kOk);
        inner = Ref<CTarnFile>::adopt(out);
    }
    EXPECT_EQ(inner->GetPosition(), offset);
    EXPECT_EQ(reader->GetPosition(), 0);
    reader->Close();
    EXPECT_EQ(audioOf(reader), slice(file, offset, size));

    Ref<CTarnListInfo> list = query<CTarnListInfo>(reader, kClassListInfo);
    ASSERT_TRUE(list);
    for (const auto& [id, text] : expected.withPrefix(name, "info.after.")) {
        const int32_t index = list->FindChunk(*reinterpret_cast<const uint32_t*>(id.data()));
        ASSERT_GE(index, 0) << id;
        const InfoEntry* entry = list->GetChunk(index);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry->data), entry->size).c_str(),
                  text);
    }
    // A list before the audio is not the file's INFO list.
    for (const auto& [id, text] : expected.withPrefix(name, "info.before."))
        EXPECT_EQ(list->FindChunk(*reinterpret_cast<const uint32_t*>(id.data())), -1) << id;
    if (const auto title = expected.value(name, "info.after.INAM")) {
        EXPECT_EQ(platform::toUtf8(textOf(parsed.tags(), u"TitleName")), *title);
    }
    EXPECT_EQ(list->IsModified(), 0);

    const auto id3 = expected.withPrefix(name, "id3v1.");
    Ref<CTarnID3TAG> tag = query<CTarnID3TAG>(reader, Id8("TNID3   "));
    EXPECT_EQ(bool(tag), expected.value(name, "fmt.tag") == "0x0055" ||
                             expected.value(name, "riff.form") == "RMP3");
    if (!id3.empty()) {
        CTarnAttribute* tags = parsed.tags();
        EXPECT_EQ(platform::toUtf8(textOf(tags, u"TitleName")), id3.at("title"));
        EXPECT_EQ(platform::toUtf8(textOf(tags, u"ArtistName")), id3.at("artist"));
        EXPECT_EQ(platform::toUtf8(textOf(tags, u"Comment")), id3.at("comment"));
        EXPECT_EQ(numberOf(tags, u"Year"), std::stoi(id3.at("year")));
        EXPECT_EQ(numberOf(tags, u"GenreCode"), std::stoi(id3.at("genre")));
        // Only the tag object knows the track number.
        EXPECT_EQ(numberOf(tags, u"TrackNumber"), std::stoi(id3.at("track")));
    }
}

INSTANTIATE_TEST_SUITE_P(Media, WaveFixture,
                         testing::Values("pcm8_mono.wav", "pcm16_stereo.wav", "pcm24.wav",
                                         "float32.wav", "extensible.wav", "odd_data.wav",
                                         "info_ffmpeg.wav", "info_sndfile.wav",
                                         "chunks_after_data.wav", "mpeg_in_wave.wav", "rmp3.wav",
                                         "int32.wav", "float64.wav", "surround51.wav"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

struct FormatCase {
    const char* name;
    Bytes fmt;
    int32_t result;
    uint16_t extra;  // reported extra size when the parse succeeds
};

TEST_F(WaveReader, FormatRecordIsBoundedByItsChunk)
{
    // The numbers are the format tag, the extra size the record claims and the length of the
    // chunk. WAVEFORMATEX takes 18 bytes, so a 22-byte chunk has room for 22 - 18 = 4 extra bytes
    // and a claim of 40 is cut to 4. A chunk of 14 bytes is still accepted, with no extra.
    const FormatCase cases[] = {
        {"Plain16", formatBytes(1, 0, 16), kOk, 0},
        {"PcmWithExtra", formatBytes(1, 6, 24), kOk, 0},
        {"FloatWithExtra", formatBytes(3, 2, 20), kOk, 0},
        {"MpegExtraFits", formatBytes(0x55, 12, 30), kOk, 12},
        {"MpegExtraClamped", formatBytes(0x55, 40, 22), kOk, 4},
        {"Short", formatBytes(0x55, 0, 14), kOk, 0},
    };
    for (const FormatCase& c : cases) {
        const auto path = dir.file(c.name, Riff().chunk("fmt ", c.fmt).chunk("data", 4).bytes());
        Parsed parsed = parse(path);
        ASSERT_EQ(parsed.result, c.result) << c.name;
        // Stops the test here, since the next line reads through the pointer.
        ASSERT_NE(parsed.reader->GetFormat(), nullptr) << c.name;
        EXPECT_EQ(parsed.reader->GetFormat()->cbSize, c.extra) << c.name;
        EXPECT_EQ(parsed.reader->GetSize(), 4) << c.name;
    }
}

// A format chunk of the given fields; with valid bits it is an extensible
// record of the standard PCM subformat.
Bytes fmtChunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits,
               int validBits = -1)
{
    WAVEFORMATEXTENSIBLE f{};
    f.Format = {tag, channels, rate, rate * align, align, bits, 0};
    size_t size = 16;
    if (validBits >= 0) {
        f.Format.wFormatTag = kWaveFormatExtensible;
        f.Format.cbSize = 22;
        f.wValidBitsPerSample = static_cast<uint16_t>(validBits);
        f.SubFormat = {1, 0, 0x10, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
        size = sizeof f;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(&f);
    return Bytes(bytes, bytes + size);
}

// Fields that no audio has are refused before anyone sizes a buffer or
// divides by them.
TEST_F(WaveReader, ImplausibleFormatFieldsAreRefused)
{
    struct Case {
        const char* name;
        Bytes fmt;
        bool taken;
    };
    const Case cases[] = {
        {"RateAllOnes", fmtChunk(1, 2, 0xFFFFFFFF, 4, 16), false},
        {"RateZero", fmtChunk(1, 2, 0, 4, 16), false},
        {"RateAtTheBound", fmtChunk(1, 2, 1'536'000, 4, 16), true},
        {"RateAboveTheBound", fmtChunk(1, 2, 1'536'001, 4, 16), false},
        {"RateOne", fmtChunk(1, 1, 1, 2, 16), true},
        {"NoChannels", fmtChunk(1, 0, 44100, 0, 16), false},
        {"ManyChannels", fmtChunk(1, 256, 48000, 512, 16), true},
        {"TooManyChannels", fmtChunk(1, 257, 48000, 514, 16), false},
        {"AlignTooSmall", fmtChunk(1, 2, 44100, 2, 16), false},
        {"AlignTooLarge", fmtChunk(3, 1, 44100, 8, 32), false},
        {"NoBits", fmtChunk(1, 2, 44100, 4, 0), false},
        {"TwelveBitsInTwoBytes", fmtChunk(1, 2, 44100, 4, 12), true},
        {"FloatSixtyFour", fmtChunk(3, 2, 96000, 16, 64), true},
        {"ValidBitsFit", fmtChunk(0, 2, 48000, 6, 24, 20), true},
        {"ValidBitsOverflow", fmtChunk(0, 2, 48000, 6, 24, 28), false},
        {"ExtensibleAlignWrong", fmtChunk(0, 2, 48000, 4, 24, 24), false},
        // Compressed audio keeps its own block and bits rules.
        {"MpegWithoutBits", fmtChunk(0x55, 2, 44100, 1, 0), true},
        {"MpegRateAllOnes", fmtChunk(0x55, 2, 0xFFFFFFFF, 1, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed parsed = parse(dir.file(c.name, Riff().chunk("fmt ", c.fmt).chunk("data", 16).bytes()));
        EXPECT_EQ(parsed.result, c.taken ? kOk : kFail);
        EXPECT_EQ(parsed.reader->GetFormat() != nullptr, c.taken);
        EXPECT_EQ(parsed.riff->IsOpen(), 0);
    }
}

TEST_F(WaveReader, DamagedSizesAreCheckedAgainstTheFile)
{
    // A format chunk that claims 4 GB of a 60-byte file fails without
    // taking memory for it.
    Parsed huge = parse(dir.file("huge", Riff().header("fmt ", 0xFFFFFFF0).chunk("data", 4).bytes()));
    EXPECT_EQ(huge.result, kFail);
    EXPECT_EQ(huge.reader->GetFormat(), nullptr);

    // A data size past the end counts what is there.
    Parsed open = parse(dir.file("open", Riff()
                                             .chunk("fmt ", formatBytes(1, 0, 16))
                                             .header("data", 1000)
                                             .bytes()));
    ASSERT_EQ(open.result, kOk);
    // The header claims 1000 bytes but ends the file, so nothing is left to count.
    EXPECT_EQ(open.reader->GetSize(), 0);

    // An INFO sub-chunk that claims more than is there is dropped; the
    // others are kept.
    Bytes info;
    putText(info, "INAM");
    // The entry counts 3 bytes, "ok" and its terminator; the fourth byte written next is the
    // padding to an even length and is not counted.
    putLe32(info, 3);
    putText(info, std::string_view("ok\0\0", 4));
    putText(info, "IART");
    putLe32(info, 0x7FFFFFF0);
    // The list size covers "INFO" (4), the title entry (8 + 4 = 12) and a bare artist header (8),
    // 24 bytes in all. Its body is not written here but appended below.
    const Bytes withList =
        Riff().chunk("fmt ", formatBytes(1, 0, 16)).chunk("data", 6).header("LIST", 4 + 12 + 8)
            .bytes();
    Bytes damagedBytes = withList;
    putText(damagedBytes, "INFO");
    damagedBytes.insert(damagedBytes.end(), info.begin(), info.end());
    // The form size was computed before the list body was appended and has to be set again. It
    // leaves out the first 8 bytes: the file is 58 + 24 = 82 bytes long, so 74 goes to offset 4.
    const uint32_t formSize = static_cast<uint32_t>(damagedBytes.size() - 8);
    std::memcpy(damagedBytes.data() + 4, &formSize, 4);
    Parsed damaged = parse(dir.file("damaged", damagedBytes));
    ASSERT_EQ(damaged.result, kOk);
    EXPECT_EQ(textOf(damaged.tags(), u"TitleName"), u"ok");
    EXPECT_EQ(textOf(damaged.tags(), u"ArtistName"), u"<none>");
}

TEST_F(WaveReader, FilesWithoutTheFormFailAndKeepTheirState)
{
    const auto plain = dir.file("plain", Bytes(64, 'x'));
    Parsed closed = parse(plain);
    EXPECT_EQ(closed.result, kChunkNotFound);
    EXPECT_EQ(closed.riff->IsOpen(), 0);

    Parsed open = parse(plain, true);
    EXPECT_EQ(open.result, kChunkNotFound);
    EXPECT_EQ(open.riff->IsOpen(), 1);
    EXPECT_EQ(open.riff->GetChunkDepth(), 0);
    open.riff->Close();

    Parsed noData = parse(dir.file("nodata", Riff().chunk("fmt ", formatBytes(1, 0, 16)).bytes()));
    EXPECT_EQ(noData.result, kChunkNotFound);
    Parsed noFormat = parse(dir.file("nofmt", Riff().chunk("data", 4).bytes()));
    EXPECT_EQ(noFormat.result, kChunkNotFound);

    // An open file is left open at the position it had.
    const auto good = dir.copy("pcm16_stereo.wav");
    Parsed again;
    again.riff = create<CTarnRiffFile>(Id8("TNRFFIL "), Id8("TNRFFIL "));
    again.reader = create<CTarnWaveFileReader>(kClassWaveFileReader, kClassWaveFileReader);
    again.riff->SetFileName(wide(good).c_str());
    again.riff->Open(kOpenRead);
    again.riff->Seek(17, kSeekStart);
    EXPECT_EQ(again.reader->ParseFile(again.riff.get()), kOk);
    EXPECT_EQ(again.riff->IsOpen(), 1);
    EXPECT_EQ(again.riff->GetPosition(), 17);
    again.riff->Close();

    // Only RIFF file objects are taken.
    Ref<CTarnFile> raw = create<CTarnFile>(Id8("TNRAFIL "), kIidFile);
    EXPECT_EQ(again.reader->ParseFile(raw.get()), kFail);
}

TEST_F(WaveReader, ReadsAndSeeksWithinTheData)
{
    // Byte i holds i modulo 256, so the value read tells the offset it came from.
    Bytes audio(300);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<uint8_t>(i);
    const auto path = dir.file("seek", Riff()
                                            .chunk("fmt ", formatBytes(1, 0, 16))
                                            .chunk("data", audio)
                                            .chunk("JUNK", 20)
                                            .bytes());
    Parsed parsed = parse(path);
    ASSERT_EQ(parsed.result, kOk);
    CTarnWaveFileReader* reader = parsed.reader.get();
    EXPECT_EQ(reader->GetSize(), 300);
    reader->Open(kOpenRead);
    EXPECT_EQ(reader->Seek(200, kSeekStart), 200);
    Bytes buffer(1000);
    // From 200 there are 300 - 200 = 100 bytes of audio left; the JUNK chunk behind them must not
    // be read.
    EXPECT_EQ(reader->Read(buffer.data(), 1000), 100u);
    EXPECT_EQ(buffer[0], 200);
    EXPECT_EQ(reader->Read(buffer.data(), 1000), 0u);
    EXPECT_EQ(reader->Seek(0, kSeekStart), 0);
    EXPECT_EQ(reader->Read(buffer.data(), 1), 1u);
    EXPECT_EQ(buffer[0], 0);
    // The end is the end of the whole file, after the chunk that follows.
    EXPECT_EQ(reader->Seek(0, kSeekEnd), 300 + 28);
    EXPECT_EQ(reader->Read(buffer.data(), 10), 0u);
    EXPECT_EQ(reader->Write(buffer.data(), 10), 0u);
    reader->Close();
}

TEST_F(WaveReader, AnswersItsInterfaces)
{
    Ref<CTarnWaveFileReader> empty =
        create<CTarnWaveFileReader>(kClassWaveFileReader, kClassWaveFileReader);
    void* out = nullptr;
    EXPECT_EQ(empty->QueryInterface(kClassListInfo.first(), kClassListInfo.second(), &out),
              kNoInterface);
    EXPECT_EQ(empty->GetFormType(), fourCC("    "));
    EXPECT_EQ(empty->Read(&out, 1), 0u);
    EXPECT_EQ(empty->Reserved1(0), kFail);
    EXPECT_EQ(empty->SaveTags(), kFail);
    EXPECT_THROW(empty->Open(kOpenRead), CTarnException);
    EXPECT_THROW(empty->GetFileName(nullptr, 0), CTarnException);
    Ref<CTarnAttribute> attributes = query<CTarnAttribute>(empty.get(), kIidAttribute);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->GetClassId(), kClassWaveFileReader.value());
    EXPECT_EQ(attributes->SetAttribute(u"TitleName", 0, u"x", 4), kFail);
    Ref<CTarnFile> back = query<CTarnFile>(attributes.get(), kIidFile);
    EXPECT_EQ(static_cast<void*>(back.get()), static_cast<void*>(empty.get()));
    EXPECT_EQ(empty->QueryInterface(Id8("TNWAVfR ").first(), Id8("TNWAVfR ").second(), &out),
              kNoInterface);
}

// What a save leaves in the file: its bytes, and what a new parse finds.
struct Reloaded {
    Bytes bytes;
    std::u16string title;
    std::u16string artist;
    Bytes audio;
};

// Parses the file afresh, so the result rests on what was written and not on what the saving
// reader still held. If the parse fails, the texts and audio stay empty and the bytes alone are
// filled.
Reloaded reload(const std::filesystem::path& path)
{
    Reloaded out;
    out.bytes = readBytes(path);
    Parsed parsed = parse(path);
    EXPECT_EQ(parsed.result, kOk);
    if (parsed.result < 0)
        return out;
    out.title = textOf(parsed.tags(), u"TitleName");
    out.artist = textOf(parsed.tags(), u"ArtistName");
    out.audio = audioOf(parsed.reader.get());
    return out;
}

// The size is in bytes and includes the terminator: "New" passes 3 * 2 + 2 = 8.
int32_t setText(CTarnAttribute* tags, const char16_t* name, const std::u16string& text)
{
    return tags->SetAttribute(name, kAttributeText, text.c_str(),
                              static_cast<uint32_t>(text.size() * 2 + 2));
}

TEST_F(WaveReader, SavedListReplacesTheLastOneAndCutsTheFile)
{
    const auto path = dir.copy("info_sndfile.wav");
    const Reloaded before = reload(path);
    {
        Parsed parsed = parse(path);
        ASSERT_EQ(setText(parsed.tags(), u"TitleName", u"New"), kOk);
        // Released without SaveTags: the edit is written all the same.
    }
    const Reloaded after = reload(path);
    EXPECT_EQ(after.title, u"New");
    // Editing the title rewrites the whole list, so the entries that were not edited must come
    // through unchanged.
    EXPECT_EQ(after.artist, u"Sndfile Writer");
    EXPECT_EQ(after.audio, before.audio);
    // The form ends the file, and its size says so.
    ASSERT_GE(after.bytes.size(), 8u);
    // The form size stands at offset 4 and does not count the 8 bytes of the form's id and of the
    // size itself.
    uint32_t formSize;
    std::memcpy(&formSize, after.bytes.data() + 4, 4);
    EXPECT_EQ(formSize + 8, after.bytes.size());
    EXPECT_LT(after.bytes.size(), before.bytes.size());  // "After Data" became "New"
}

TEST_F(WaveReader, ListIsAddedAfterTheAudioWhenThereIsNone)
{
    const auto path = dir.copy("pcm16_stereo.wav");
    const Reloaded before = reload(path);
    {
        Parsed parsed = parse(path);
        ASSERT_EQ(setText(parsed.tags(), u"ArtistName", u"Added"), kOk);
        ASSERT_EQ(parsed.reader->SaveTags(), kOk);
        // Saving clears no mark: another save writes the same again.
        ASSERT_EQ(parsed.reader->SaveTags(), kOk);
    }
    const Reloaded after = reload(path);
    EXPECT_EQ(after.artist, u"Added");
    EXPECT_EQ(after.audio, before.audio);
    // The new list takes 12 bytes for "LIST", its size and "INFO", 8 for the entry header and 6
    // for "Added" with its terminator. The second save replaced that list; had it appended
    // another, the file would be longer.
    EXPECT_EQ(after.bytes.size(), before.bytes.size() + 12 + 8 + 6);
}

// RIFF sizes are unsigned 32-bit: 3 GiB of audio (a sparse file: the header,
// the last audio bytes and the INFO list after them are all it holds) are
// read to their end, and a title saved into the list after them, the audio
// kept as it was and the form's size brought up to date.
TEST_F(WaveReader, ThreeGigabytesOfAudioAreReadAndTagged)
{
    constexpr uint32_t kData = 3u << 30;
    constexpr uint64_t kOffset = 44;
    Bytes list;
    putText(list, "LIST");
    putLe32(list, 4 + 8 + 4);
    putText(list, "INFOINAM");
    putLe32(list, 4);
    putText(list, "Old");
    list.push_back(0);
    Bytes head;
    putText(head, "RIFF");
    putLe32(head, static_cast<uint32_t>(4 + 24 + 8 + kData + list.size()));
    putText(head, "WAVEfmt ");
    putLe32(head, 16);
    const Bytes fmt = fmtChunk(kWaveFormatPcm, 2, 44100, 4, 16);
    head.insert(head.end(), fmt.begin(), fmt.end());
    putText(head, "data");
    putLe32(head, kData);
    ASSERT_EQ(head.size(), kOffset);
    const Bytes last = {'l', 'a', 's', 't', 'b', 'y', 't', 'e'};
    const auto path = dir.file("huge.wav", {});
    writeSparse(path, kOffset + kData + list.size(),
                {{0, head}, {kOffset + kData - last.size(), last}, {kOffset + kData, list}});
    {
        Parsed parsed = parse(path);
        ASSERT_EQ(parsed.result, kOk);
        EXPECT_EQ(parsed.reader->GetSize(), int64_t{kData});
        EXPECT_EQ(textOf(parsed.tags(), u"TitleName"), u"Old");
        parsed.reader->Open(kOpenRead);
        EXPECT_EQ(parsed.reader->Seek(kData - last.size(), kSeekStart), int64_t{kData} - 8);
        Bytes end(16);
        EXPECT_EQ(parsed.reader->Read(end.data(), 16), last.size());
        end.resize(last.size());
        EXPECT_EQ(end, last);
        EXPECT_EQ(parsed.reader->Read(end.data(), 1), 0u);
        parsed.reader->Close();
        ASSERT_EQ(setText(parsed.tags(), u"TitleName", u"New Title"), kOk);
    }
    const uint64_t size = std::filesystem::file_size(path);
    EXPECT_EQ(size, kOffset + kData + 12 + 8 + 10);
    EXPECT_EQ(readAt(path, kOffset + kData - last.size(), last.size()), last);
    const Bytes form = readAt(path, 4, 4);
    EXPECT_EQ(uint64_t{form[0] | form[1] << 8 | form[2] << 16 | uint32_t{form[3]} << 24} + 8, size);
    Parsed again = parse(path);
    ASSERT_EQ(again.result, kOk);
    EXPECT_EQ(textOf(again.tags(), u"TitleName"), u"New Title");
    EXPECT_EQ(again.reader->GetSize(), int64_t{kData});
}

TEST_F(WaveReader, ListThatIsNotLastIsNotRewritten)
{
    const auto path = dir.copy("chunks_after_data.wav");
    const Bytes before = readBytes(path);
    Parsed parsed = parse(path);
    ASSERT_EQ(setText(parsed.tags(), u"TitleName", u"Lost"), kOk);
    // Other chunks follow this list, and a save cuts the file after the list it writes, so the
    // save is refused to keep them.
    EXPECT_EQ(parsed.reader->SaveTags(), kFail);
    // Compared while the reader still holds its edit, so this looks at the refused save alone.
    EXPECT_EQ(readBytes(path), before);
    // The same for a list before the audio, the only one a save can find.
    const auto early = dir.copy("info_ffmpeg.wav");
    const Bytes earlyBefore = readBytes(early);
    Parsed other = parse(early);
    ASSERT_EQ(setText(other.tags(), u"TitleName", u"Lost"), kOk);
    EXPECT_EQ(other.reader->SaveTags(), kFail);
    // A refused save must leave the file as it was, with no second list added after the audio.
    EXPECT_EQ(readBytes(early), earlyBefore);
}

TEST_F(WaveReader, SaveActsOnlyOnAClosedFileWithEdits)
{
    const auto path = dir.copy("info_sndfile.wav");
    const Bytes before = readBytes(path);
    Parsed parsed = parse(path);
    EXPECT_EQ(parsed.reader->SaveTags(), kOk);  // nothing edited: nothing written
    ASSERT_EQ(setText(parsed.tags(), u"TitleName", u"Later"), kOk);
    parsed.reader->Open(kOpenRead);
    // The edit stays pending when a save is refused because the reader is open.
    EXPECT_EQ(parsed.reader->SaveTags(), kFail);
    parsed.reader->Close();
    // Checked before the reader is released, since the release would write the pending title.
    EXPECT_EQ(readBytes(path), before);
}

// A data chunk that claims more than the file holds ends where the file
// ends: anything appended there would be read back as audio, so no save may
// touch such a file, neither the INFO path nor the trailing tag's.
TEST_F(WaveReader, SaveIntoAnUnfinishedDataChunkIsRefused)
{
    const auto cut = [](Bytes bytes, size_t size) {
        bytes.resize(size);
        return bytes;
    };
    Bytes allOnes = Riff().chunk("fmt ", formatBytes(1, 0, 16)).header("data", 0xFFFFFFFF).bytes();
    allOnes.insert(allOnes.end(), 100, 0x33);
    std::memset(allOnes.data() + 4, 0xFF, 4);  // a writer that never finished either size
    struct Case {
        const char* name;
        Bytes bytes;
        const char16_t* field;  // "TitleName" goes to INFO, "TrackNumber" to the tag
    };
    const Case cases[] = {
        {"CutInsideData", cut(Riff().chunk("fmt ", formatBytes(1, 0, 16)).chunk("data", 1000).bytes(), 144),
         u"TitleName"},
        {"DataSizeAllOnes", allOnes, u"TitleName"},
        {"MpegCutInfo", cut(Riff().chunk("fmt ", formatBytes(0x55, 0, 18)).chunk("data", 1000).bytes(), 146),
         u"TitleName"},
        {"MpegCutTag", cut(Riff().chunk("fmt ", formatBytes(0x55, 0, 18)).chunk("data", 1000).bytes(), 146),
         u"TrackNumber"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.file(c.name, c.bytes);
        {
            Parsed parsed = parse(path);
            ASSERT_EQ(parsed.result, kOk);
            EXPECT_EQ(parsed.reader->SaveTags(), kOk);  // nothing edited: nothing to refuse
            if (c.field == std::u16string_view(u"TrackNumber")) {
                int32_t track = 7;
                ASSERT_EQ(parsed.tags()->SetAttribute(c.field, kAttributeInt32, &track, 4), kOk);
            } else {
                ASSERT_EQ(setText(parsed.tags(), c.field, u"Hello"), kOk);
            }
            EXPECT_EQ(parsed.reader->SaveTags(), kFail);
            EXPECT_EQ(readBytes(path), c.bytes);
        }
        // Nor does the save at release write anything.
        EXPECT_EQ(readBytes(path), c.bytes);
    }
}

TEST_F(WaveReader, OddDataCutBeforeItsPadGetsOneBeforeTheList)
{
    const Bytes audio{1, 2, 3, 4, 5};
    Bytes bytes = Riff().chunk("fmt ", formatBytes(1, 0, 16)).chunk("data", audio).bytes();
    bytes.pop_back();
    const auto path = dir.file("nopad", bytes);
    {
        Parsed parsed = parse(path);
        ASSERT_EQ(parsed.result, kOk);
        ASSERT_EQ(setText(parsed.tags(), u"TitleName", u"Hello"), kOk);
        EXPECT_EQ(parsed.reader->SaveTags(), kOk);
    }
    // The save at release found the list and rewrote it in place.
    const Reloaded after = reload(path);
    EXPECT_EQ(after.title, u"Hello");
    EXPECT_EQ(after.audio, audio);
    ASSERT_EQ(after.bytes.size(), bytes.size() + 1 + 12 + 8 + 6);
    EXPECT_EQ(after.bytes[bytes.size()], 0);
    EXPECT_EQ(std::string(after.bytes.begin() + bytes.size() + 1, after.bytes.begin() + bytes.size() + 5),
              "LIST");
}

TEST_F(WaveReader, SaveFailingHalfWayKeepsTheAudio)
{
    // The comment alone makes a list of 12 + 8 + 301 = 321 bytes, just over the largest limit of
    // 320 below, so none of the saves can finish.
    const std::u16string longComment(300, u'c');
    for (const char* fixture : {"info_sndfile.wav", "pcm16_stereo.wav", "odd_data.wav"}) {
        for (uint64_t limit : {0, 1, 8, 13, 40, 200, 320}) {
            // A fresh copy for each limit, so a half-written file does not carry over to the next
            // round.
            const auto path = dir.copy(fixture);
            const Reloaded before = reload(path);
            // Declared outside the block because the file is examined after the reader has been
            // released.
            int32_t result;
            {
                Parsed parsed = parse(path);
                ASSERT_EQ(setText(parsed.tags(), u"Comment", longComment), kOk);
                platform::failFileWritesAfter(limit);
                result = parsed.reader->SaveTags();
                // Writes must work again before the next round, and the limit must not reach into
                // other tests.
                platform::failFileWritesAfter(std::nullopt);
                // Look at the failed save alone, not the one at release.
                query<CTarnListInfo>(parsed.reader.get(), kClassListInfo)->SetModified(0);
            }
            EXPECT_EQ(result, kFail) << fixture << " " << limit;
            const Reloaded after = reload(path);
            EXPECT_EQ(after.audio, before.audio) << fixture << " " << limit;
            // 44 bytes are the form header (12), a 16-byte format chunk with its header (24) and
            // the data header (8). Comparing them with the audio shows that the sizes in the
            // headers were also left, or put back, as they were.
            EXPECT_EQ(slice(after.bytes, 0, 44 + before.audio.size()),
                      slice(before.bytes, 0, 44 + before.audio.size()))
                << fixture << " " << limit;
        }
    }
}

TEST_F(WaveReader, MpegListEndsWithAnId3Chunk)
{
    const auto path = dir.copy("mpeg_in_wave.wav");
    {
        Parsed parsed = parse(path);
        ASSERT_EQ(setText(parsed.tags(), u"TitleName", u"Mpeg Title"), kOk);
        int32_t year = 1998;
        ASSERT_EQ(parsed.tags()->SetAttribute(u"Year", kAttributeInt32, &year, 4), kOk);
    }
    const Bytes bytes = readBytes(path);
    ASSERT_GT(bytes.size(), 136u);
    const Bytes last = slice(bytes, bytes.size() - 136, 136);
    EXPECT_EQ(std::string(last.begin(), last.begin() + 4), "IID3");
    EXPECT_EQ(last[4], 128);
    EXPECT_EQ(std::string(last.begin() + 8, last.begin() + 11), "TAG");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&last[11])), "Mpeg Title");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&last[8 + 93]), 4), "1998");
    EXPECT_EQ(last[8 + 126], 0);  // no track number to keep
    // Read back, the list holds the tag block as an entry of its own.
    Parsed again = parse(path);
    Ref<CTarnListInfo> list = query<CTarnListInfo>(again.reader.get(), kClassListInfo);
    EXPECT_GE(list->FindChunk(fourCC("IID3")), 0);
    EXPECT_EQ(textOf(again.tags(), u"TitleName"), u"Mpeg Title");
}

TEST_F(WaveReader, TrailingTagIsReplacedOrStripped)
{
    const auto path = dir.copy("rmp3.wav");
    const Reloaded before = reload(path);
    {
        Parsed parsed = parse(path);
        Ref<CTarnID3TAG> tag = query<CTarnID3TAG>(parsed.reader.get(), Id8("TNID3   "));
        ASSERT_TRUE(tag);
        int32_t track = 9;
        ASSERT_EQ(parsed.tags()->SetAttribute(u"TrackNumber", kAttributeInt32, &track, 4), kOk);
        EXPECT_EQ(parsed.reader->SaveTags(), kOk);
    }
    Bytes bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), before.bytes.size());  // replaced in place
    EXPECT_EQ(bytes[bytes.size() - 2], 9);
    {
        Parsed parsed = parse(path);
        Ref<CTarnID3TAG> tag = query<CTarnID3TAG>(parsed.reader.get(), Id8("TNID3   "));
        ASSERT_EQ(setText(tag.get(), u"TitleName", u"Strip Me"), kOk);
        EXPECT_EQ(parsed.reader->StripId3Tag(), kOk);
    }
    // Released after the strip, the reader does not write the tag back.
    const Reloaded stripped = reload(path);
    EXPECT_EQ(stripped.bytes.size(), before.bytes.size() - 128);
    EXPECT_EQ(stripped.audio, before.audio);
}

// A host edits the tag only so that the strip may act; on a file without a
// trailing tag that edit must not come back as a new tag when the reader
// is released.
TEST_F(WaveReader, StripWithoutATrailingTagChangesNothing)
{
    const auto path = dir.copy("mpeg_in_wave.wav");
    const Bytes before = readBytes(path);
    {
        Parsed parsed = parse(path);
        ASSERT_EQ(parsed.result, kOk);
        Ref<CTarnID3TAG> tag = query<CTarnID3TAG>(parsed.reader.get(), Id8("TNID3   "));
        ASSERT_TRUE(tag);
        ASSERT_EQ(setText(tag.get(), u"TitleName", u"-"), kOk);
        EXPECT_EQ(parsed.reader->StripId3Tag(), kOk);
        EXPECT_EQ(readBytes(path), before);
    }
    EXPECT_EQ(readBytes(path), before);
}

TEST_F(WaveReader, InfoSaveOfMpegKeepsTheTrackNumber)
{
    const auto path = dir.copy("rmp3.wav");
    const Reloaded before = reload(path);
    {
        Parsed parsed = parse(path);
        // The title belongs to the list, so on release a list is written even though the file had
        // its title in the trailing tag.
        ASSERT_EQ(setText(parsed.tags(), u"TitleName", u"Changed"), kOk);
    }
    // The list goes after the audio, the trailing tag is cut, and the tag
    // built into the list keeps the track number that INFO cannot hold.
    const Reloaded after = reload(path);
    EXPECT_EQ(after.title, u"Changed");
    EXPECT_EQ(after.audio, before.audio);
    const Bytes& bytes = after.bytes;
    ASSERT_GT(bytes.size(), 136u);
    EXPECT_EQ(std::string(bytes.end() - 136, bytes.end() - 132), "IID3");
    // The track number that the old trailing tag held, now in the block at the end of the list.
    EXPECT_EQ(bytes[bytes.size() - 2], 5);
    // The title starts at byte 3 of the block, 128 - 3 = 125 bytes from the end of the file.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[bytes.size() - 125])), "Changed");
}

}  // namespace

namespace {

TEST_F(WaveReader, AudioThatLooksLikeATagIsNeverOverwritten)
{
    // MPEG audio whose last 128 bytes, inside the data chunk, begin with "TAG".
    Bytes audio(300, 0x11);
    const Bytes lookalike = id3v1Block("Not A Tag");
    std::copy(lookalike.begin(), lookalike.end(), audio.end() - 128);
    const auto path = dir.file("lookalike.wav", Riff()
                                                    .chunk("fmt ", formatBytes(0x55, 0, 18))
                                                    .chunk("data", audio)
                                                    .bytes());
    const Bytes before = readBytes(path);
    {
        Parsed parsed = parse(path);
        ASSERT_EQ(parsed.result, kOk);
        int32_t track = 3;
        ASSERT_EQ(parsed.tags()->SetAttribute(u"TrackNumber", kAttributeInt32, &track, 4), kOk);
        ASSERT_EQ(parsed.reader->SaveTags(), kOk);
        // The file grew by a whole tag: the save appended one and did not take the end of the
        // audio for an old tag to replace.
        EXPECT_EQ(readBytes(path).size(), before.size() + 128);
        ASSERT_EQ(parsed.reader->StripId3Tag(), kOk);
    }
    // Read after the reader is released, so this also shows that the release wrote nothing more.
    const Bytes after = readBytes(path);
    // The new tag went after the audio and was the one stripped again.
    EXPECT_EQ(after, before);
}

}  // namespace
