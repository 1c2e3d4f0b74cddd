#include "format_plugins.h"

#include "support/test_streams.h"

#include "../../plugins/common/plugin_stream.h"  // the seek requests the readers relay

#include <krs/sourceinfo.h>

#include <krs/stream_forward.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace krs::test {
namespace {

struct ReaderCase {
    const char* file;
    Id8 reader;
    // Lossless: the samples equal ffmpeg's (checksum); otherwise each of the
    // stored values lies within this many 16-bit steps of ffmpeg's.
    bool lossless;
    int32_t tolerance;
    // The exact length: ffmpeg's decode, or for Ogg Vorbis the container's
    // length (ffmpeg's decode keeps the last page's padding, which the
    // stream's final granule position cuts off).
    const char* lengthKey;
};

const ReaderCase kReaderCases[] = {
    {"vbr_xing.mp3", kClassMp3Reader, false, 2, "ff.frames"},
    {"id3v24_utf8.mp3", kClassMp3Reader, false, 2, "ff.frames"},
    {"id3v1v2.mp3", kClassMp3Reader, false, 2, "ff.frames"},
    {"mpeg_in_wave.wav", kClassMp3Reader, false, 2, "ff.frames"},
    {"flac16_tags.flac", kClassSndfileReader, true, 0, "ff.frames"},
    {"flac24_tags.flac", kClassSndfileReader, true, 0, "ff.frames"},
    {"tone.aiff", kClassSndfileReader, true, 0, "ff.frames"},
    {"alaw.wav", kClassSndfileReader, true, 0, "ff.frames"},
    {"vorbis_tags.ogg", kClassSndfileReader, false, 2, "ff.duration_ts"},
    {"opus_tags.opus", kClassSndfileReader, false, 3, "ff.frames"},
};

class FormatReader : public FormatPluginTest, public testing::WithParamInterface<ReaderCase> {};

// The audio the graph delivers from each fixture is ffmpeg's decode of it:
// the same frames, the same samples (lossless) or within rounding (lossy),
// and the reader's length is exact.
TEST_P(FormatReader, DecodesAsFfmpegDoes)
{
    const ReaderCase& c = GetParam();
    const std::u16string file = fixturePath(c.file).u16string();
    int32_t result = 0;
    auto reader = readerFor(file, &result);
    ASSERT_EQ(result, kOk);
    EXPECT_EQ(Id8::fromValue(reader->GetClassId()), c.reader);
    const auto& values = FixtureValues::get();
    const long frames = values.number(c.file, c.lengthKey);
    LengthRecord duration{kUnitFrames, -1};
    ASSERT_EQ(reader->GetDuration(nullptr, &duration), kOk);
    EXPECT_EQ(int64_t{duration.value}, frames);
    reader.reset();

    const auto decoded = decodeThroughGraph(file);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->frames(), frames);
    EXPECT_EQ(decoded->format.Format.nSamplesPerSec, values.number(c.file, "ff.rate"));
    const long channels = values.number(c.file, "ff.channels");
    EXPECT_EQ(decoded->format.Format.nChannels, channels);
    if (c.lossless) {
        const auto key = decoded->format.Format.wBitsPerSample == 24 ? "ff.fnv.s32le" : "ff.fnv.s16le";
        EXPECT_EQ(fnvOf(*decoded), values.value(c.file, key).value_or("none"));
    }
    // 32 evenly spread frames of ffmpeg's decode, as make_fixtures.sh picks them.
    const std::vector<int32_t> ours = samples16(*decoded);
    std::istringstream points(values.value(c.file, "ff.s16.points").value_or(""));
    const long ffFrames = values.number(c.file, "ff.frames");
    std::string point;
    for (int k = 0; points >> point; ++k) {
        const long frame = k * (ffFrames - 1) / 31;
        if (frame >= frames)
            break;  // past our end: only ffmpeg's padding is there
        std::istringstream channelValues(point);
        std::string value;
        for (long ch = 0; std::getline(channelValues, value, ','); ++ch) {
            const size_t at = static_cast<size_t>(frame * channels + ch);
            ASSERT_LT(at, ours.size());
            EXPECT_NEAR(ours[at], std::stol(value), c.tolerance) << "frame " << frame << " channel " << ch;
        }
    }
}

// A seek lands on the frame asked for: what follows is what a straight
// read gives from there.
TEST_P(FormatReader, SeekGivesTheSamplesOfAStraightRead)
{
    const ReaderCase& c = GetParam();
    const std::u16string file = fixturePath(c.file).u16string();
    const auto whole = decodeThroughGraph(file);
    ASSERT_TRUE(whole);
    const int64_t start = whole->frames() * 2 / 5 + 7;
    const auto tail = decodeThroughGraph(file, start);
    ASSERT_TRUE(tail);
    const size_t offset = static_cast<size_t>(start) * whole->format.Format.nBlockAlign;
    ASSERT_EQ(tail->bytes.size(), whole->bytes.size() - offset);
    const auto mismatch = std::mismatch(tail->bytes.begin(), tail->bytes.end(),
                                        whole->bytes.begin() + static_cast<long>(offset));
    EXPECT_TRUE(mismatch.first == tail->bytes.end())
        << "from byte " << (mismatch.first - tail->bytes.begin()) << " of " << tail->bytes.size();
}

// MPEG audio in a RIFF file whose data chunk passes 2 GiB (a sparse file:
// the fixture's frames, then a hole): the decoder's positions in it are
// 64-bit on every build, so the file opens, plays as the fixture does, and
// a seek in it gives what a straight read gives. (Frames beyond 2 GiB would
// need gigabytes of real frames written: the decoder walks every frame.)
TEST_F(FormatPluginTest, MpegBeyondTwoGigabytesOpensPlaysAndSeeks)
{
    const std::u16string fixture = fixturePath("mpeg_in_wave.wav").u16string();
    Bytes bytes = readBytes(fixturePath("mpeg_in_wave.wav"));
    const auto le32At = [&](size_t at) {
        return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
               uint32_t{bytes[at + 3]} << 24;
    };
    const auto putLe32At = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    size_t data = 12;
    while (data + 8 <= bytes.size() && std::memcmp(&bytes[data], "data", 4) != 0)
        data += 8 + ((le32At(data + 4) + 1) & ~1u);
    ASSERT_LT(data + 8, bytes.size());
    const uint32_t dataSize = 0xC0000000u;  // 3 GiB
    putLe32At(data + 4, dataSize);
    putLe32At(4, static_cast<uint32_t>(data + dataSize));
    const std::u16string big = m_folder.path("big_mpeg.wav");
    writeBytes(std::filesystem::path(big), bytes);
    std::filesystem::resize_file(std::filesystem::path(big), data + 8 + uint64_t{dataSize});

    int32_t result = 0;
    auto reader = readerFor(big, &result);
    ASSERT_EQ(result, kOk);
    EXPECT_EQ(Id8::fromValue(reader->GetClassId()), kClassMp3Reader);
    reader.reset();
    const auto expected = decodeThroughGraph(fixture);
    const auto whole = decodeThroughGraph(big);
    ASSERT_TRUE(expected && whole);
    EXPECT_EQ(whole->bytes, expected->bytes);
    const int64_t start = whole->frames() / 2 + 3;
    const auto tail = decodeThroughGraph(big, start);
    ASSERT_TRUE(tail);
    const size_t offset = static_cast<size_t>(start) * whole->format.Format.nBlockAlign;
    EXPECT_EQ(tail->bytes, Bytes(whole->bytes.begin() + long(offset), whole->bytes.end()));
}

// After the last audio comes one empty packet marked as the end, so that
// stages holding audio back (the rate converter's filter, the click
// remover's block) give it out; every frame of the length comes before it.
TEST_P(FormatReader, EndsTheStreamWithTheEndMarker)
{
    const ReaderCase& c = GetParam();
    int32_t result = 0;
    auto reader = readerFor(fixturePath(c.file).u16string(), &result);
    ASSERT_EQ(result, kOk);
    LengthRecord duration{kUnitFrames, -1};
    ASSERT_EQ(reader->GetDuration(nullptr, &duration), kOk);
    Owned<TestStream> sink(TestStream::create("sink", 1, 0));
    Owned<CTarnPin> out(reader->GetOutputPin(0));
    ASSERT_EQ(out->Connect(sink->inputPin(0)), kOk);
    ASSERT_EQ(sink->inputPin(0)->SetState(sink.get(), 1), kOk);
    auto ended = [&] {
        const auto all = sink->carried();
        return !all.empty() && (all.back().flags & kPacketEndOfStream) != 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(sink->inputPin(0)->SetState(sink.get(), 0), kOk);
    ASSERT_TRUE(ended());
    const auto all = sink->carried();
    EXPECT_EQ(all.back().frames, 0);
    int64_t frames = 0;
    for (size_t i = 0; i + 1 < all.size(); ++i) {
        frames += all[i].frames;
        EXPECT_EQ(all[i].flags & kPacketEndOfStream, 0u) << i;
    }
    EXPECT_EQ(frames, int64_t{duration.value});
}

INSTANTIATE_TEST_SUITE_P(Plugins, FormatReader, testing::ValuesIn(kReaderCases), [](const auto& info) {
    std::string name = info.param.file;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

TEST_F(FormatPluginTest, ReadersAndWriterRegisterTheirExtensions)
{
    const struct {
        Id8 classId;
        Id8 category;
        const char16_t* extensions;
    } cases[] = {
        {kClassMp3Reader, kCategoryReader, u"mp3;mp2;mpa"},
        {kClassSndfileReader, kCategoryReader, u"flac;ogg;oga;opus;aif;aiff;aifc;caf;w64;rf64;au;snd;wav"},
        {kClassSoundFileWriter, kCategoryWriter, u"flac;ogg;opus;aif;aiff;caf;w64;rf64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.classId.toString());
        const KRSClassInfo* info = m_session.system().FindClass(c.classId.first(), c.classId.second());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->category, c.category);
        EXPECT_EQ(std::u16string(info->extensions), c.extensions);
    }
}

// Tags as ffprobe reads them: ID3v2 (2.3 and 2.4, UTF-8 among them) first,
// then ID3v1 or the INFO list, and Vorbis comments of FLAC and Ogg files.
TEST_F(FormatPluginTest, TagsAreWhatFfprobeReports)
{
    const struct {
        const char16_t* attribute;
        const char* ffprobeKey;
        bool number;
    } names[] = {{u"TitleName", "title", false},  {u"ArtistName", "artist", false},
                 {u"AlbumName", "album", false},  {u"Comment", "comment", false},
                 {u"GenreName", "genre", false},  {u"Year", "date", true},
                 {u"TrackNumber", "track", true}};
    const char* files[] = {"id3v24_utf8.mp3", "id3v2.mp3", "id3v1v2.mp3", "flac16_tags.flac",
                           "flac24_tags.flac", "vorbis_tags.ogg", "opus_tags.opus"};
    const auto& values = FixtureValues::get();
    for (const char* file : files) {
        SCOPED_TRACE(file);
        int32_t result = 0;
        auto reader = readerFor(fixturePath(file).u16string(), &result);
        ASSERT_EQ(result, kOk);
        const auto ffTags = values.withPrefix(file, "ff.tag.");
        int checked = 0;
        for (const auto& n : names) {
            const auto found = ffTags.find(n.ffprobeKey);
            if (found == ffTags.end())
                continue;
            ++checked;
            if (n.number)
                EXPECT_EQ(attributeNumber(reader.get(), n.attribute), std::stol(found->second)) << n.ffprobeKey;
            else
                EXPECT_EQ(attributeText(reader.get(), n.attribute), u16(found->second)) << n.ffprobeKey;
        }
        EXPECT_GE(checked, 2);
    }
}

// The ID3v2 tag wins over the ID3v1 tag where both have a field; the rest
// comes from ID3v1.
TEST_F(FormatPluginTest, Id3v2AnswersBeforeId3v1)
{
    int32_t result = 0;
    auto reader = readerFor(fixturePath("id3v1v2.mp3").u16string(), &result);
    ASSERT_EQ(result, kOk);
    EXPECT_EQ(attributeText(reader.get(), u"TitleName"), u"Both Tags");
    EXPECT_EQ(attributeNumber(reader.get(), u"GenreCode"), 8);
    reader = readerFor(fixturePath("id3v1.mp3").u16string(), &result);
    ASSERT_EQ(result, kOk);
    EXPECT_EQ(attributeText(reader.get(), u"TitleName"), u"Version One");
    EXPECT_EQ(attributeNumber(reader.get(), u"TrackNumber"), 7);
}

// The MPEG facts of source information, for a variable-rate MPEG-2 file
// with a Xing header and a constant-rate MPEG-2.5 mono file.
TEST_F(FormatPluginTest, SourceInformationHasTheMpegFacts)
{
    struct Case {
        const char* file;
        int32_t version, layer, vbr, mode, rate, channels;
        std::u16string formatName;
        int32_t bitrate;  // 0: the average over the audio
    };
    const Case cases[] = {
        {"vbr_xing.mp3", 20, 3, kMpegVariableBitrate, 1, 22050, 2, u"MPEG-2 Layer III", 0},
        {"id3v1.mp3", 25, 3, kMpegConstantBitrate, 3, 8000, 1, u"MPEG-2.5 Layer III", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto manager = krs::create<CTarnManager>(kClassManager, kClassManager);
        ASSERT_TRUE(manager);
        CTarnSourceInfo* raw = nullptr;
        ASSERT_EQ(manager->GetSourceInfo(fixturePath(c.file).u16string().c_str(), &raw), kOk);
        auto info = Ref<CTarnSourceInfo>::adopt(raw);
        EXPECT_EQ(info->GetMpegVersion(), c.version);
        EXPECT_EQ(info->GetMpegLayer(), c.layer);
        EXPECT_EQ(info->GetTypeVBR(), c.vbr);
        EXPECT_EQ(info->GetMpegChannelMode(), c.mode);
        EXPECT_EQ(info->GetSamplerate(), c.rate);
        EXPECT_EQ(info->GetChannels(), c.channels);
        std::u16string name;
        info->GetFormatName(name);
        EXPECT_EQ(name, c.formatName);
        const auto bytes = static_cast<double>(readBytes(fixturePath(c.file)).size());
        const long frames = FixtureValues::get().number(c.file, "ff.frames");
        if (c.bitrate) {
            EXPECT_EQ(info->GetBitrate(), c.bitrate);
        } else {
            // The file holds nothing but the audio and its Xing frame.
            const double kbits = bytes * 8.0 * c.rate / frames / 1000.0;
            EXPECT_NEAR(info->GetBitrate(), kbits, kbits * 0.1);
        }
        EXPECT_EQ(info->GetDuration(), frames * 1000 / c.rate);
    }
}

// A file without tags has the title of its name, not an empty one from a
// tag object that found nothing.
TEST_F(FormatPluginTest, UntaggedMpegIsTitledByItsName)
{
    for (const char* file : {"vbr_xing.mp3", "mpeg_in_wave.wav"}) {
        auto manager = krs::create<CTarnManager>(kClassManager, kClassManager);
        CTarnSourceInfo* raw = nullptr;
        ASSERT_EQ(manager->GetSourceInfo(fixturePath(file).u16string().c_str(), &raw), kOk);
        auto info = Ref<CTarnSourceInfo>::adopt(raw);
        std::u16string title;
        info->GetTitle(title);
        EXPECT_EQ(title, u16(std::filesystem::path(file).stem().string()));
    }
}

// A WAVE file goes to the same reader whichever module registered first:
// plain PCM to the WAVE reader, A-law to the sound file reader, MPEG to the
// MP3 reader; each refuses the others' files when asked directly.
class WaveSplit : public FormatPluginTest, public testing::WithParamInterface<bool> {
protected:
    WaveSplit() : FormatPluginTest(GetParam()) {}
};

TEST_P(WaveSplit, EachWaveFileHasOneReaderWhateverTheOrder)
{
    const struct {
        const char* file;
        Id8 reader;
    } cases[] = {{"pcm16_stereo.wav", kClassWaveReader},
                 {"float32.wav", kClassWaveReader},
                 {"extensible.wav", kClassWaveReader},
                 {"alaw.wav", kClassSndfileReader},
                 {"mpeg_in_wave.wav", kClassMp3Reader},
                 {"rmp3.wav", kClassMp3Reader}};
    const Id8 readers[] = {kClassWaveReader, kClassSndfileReader, kClassMp3Reader};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::u16string file = fixturePath(c.file).u16string();
        int32_t result = 0;
        auto picked = readerFor(file, &result);
        ASSERT_EQ(result, kOk);
        EXPECT_EQ(Id8::fromValue(picked->GetClassId()), c.reader);
        for (Id8 other : readers) {
            if (other == c.reader)
                continue;
            auto reader = krs::create<CTarnStreamReader>(other, kIidReader);
            ASSERT_TRUE(reader);
            EXPECT_LT(reader->OpenName(file.c_str()), 0) << other.toString();
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Plugins, WaveSplit, testing::Bool(),
                         [](const auto& info) { return info.param ? "FormatsFirst" : "FormatsLast"; });

// Files the readers must refuse without delivering anything.
TEST_F(FormatPluginTest, ReadersRefuseWhatTheyCannotDecode)
{
    const Bytes flac = readBytes(fixturePath("flac16_tags.flac"));
    m_folder.write("empty.mp3", "");
    m_folder.write("text.mp3", std::string(4000, 'x'));
    m_folder.write("empty.flac", "");
    m_folder.write("text.ogg", "OggS but nothing that follows is a page of any stream");
    m_folder.write("cut.flac", std::string(flac.begin(), flac.begin() + 60));
    const struct {
        std::u16string file;
        Id8 reader;
    } cases[] = {{m_folder.path("missing.mp3"), kClassMp3Reader}, {m_folder.path("empty.mp3"), kClassMp3Reader},
                 {m_folder.path("text.mp3"), kClassMp3Reader},    {m_folder.path("empty.flac"), kClassSndfileReader},
                 {m_folder.path("text.ogg"), kClassSndfileReader}, {m_folder.path("cut.flac"), kClassSndfileReader},
                 {m_folder.path("missing.flac"), kClassSndfileReader}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::filesystem::path(c.file).filename().string());
        auto reader = krs::create<CTarnStreamReader>(c.reader, kIidReader);
        ASSERT_TRUE(reader);
        EXPECT_LT(reader->OpenName(c.file.c_str()), 0);
        EXPECT_EQ(reader->GetMediaType(nullptr)->format, nullptr);
        LengthRecord duration{kUnitFrames, 0};
        EXPECT_LT(reader->GetDuration(nullptr, &duration), 0);
    }
}

// The readers offer 16-bit PCM first and float second: a stream at the end
// that takes the second gets float packets of the same audio.
TEST_F(FormatPluginTest, ReaderDeliversFloatWhenTheChainChoosesIt)
{
    for (const char* file : {"vbr_xing.mp3", "vorbis_tags.ogg"}) {
        SCOPED_TRACE(file);
        int32_t result = 0;
        auto reader = readerFor(fixturePath(file).u16string(), &result);
        ASSERT_EQ(result, kOk);
        EXPECT_EQ(reader->GetMediaType(nullptr)->format->wFormatTag, kWaveFormatPcm);
        auto sink = Ref<TestStream>::adopt(TestStream::create("sink", 1, 0));
        sink->useCallback(1);
        CTarnPin* out = reader->GetOutputPin(0);
        ASSERT_EQ(out->Connect(sink->inputPin(0)), kOk);
        out->Release();
        const WAVEFORMATEX* format = reader->GetMediaType(nullptr)->format;
        EXPECT_EQ(format->wFormatTag, kWaveFormatIeeeFloat);
        EXPECT_EQ(format->wBitsPerSample, 32);
        // As a renderer starts its chain: through its input pin, upstream.
        ASSERT_EQ(sink->inputPin(0)->SetState(sink.get(), 1), kOk);
        // The sink counts on the delivering thread: wait on the reader's own
        // (locked) position, and read the sink once the reader has stopped.
        LengthRecord position{kUnitFrames, 0};
        for (int i = 0; i < 500 && reader->GetPosition(nullptr, &position) >= 0 && position.value < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sink->inputPin(0)->SetState(sink.get(), 0);
        ASSERT_GE(sink->delivered(), 1);
        ASSERT_NE(sink->lastPacket(), nullptr);
        EXPECT_EQ(sink->lastPacket()->GetMediaType()->format->wFormatTag, kWaveFormatIeeeFloat);
    }
}

// An AIFF file of 16-bit mono at 8 kHz whose every sample is its frame
// number, for the sound file reader.
std::u16string countingAiff(const TempFolder& folder, uint32_t frames)
{
    auto be = [](Bytes& to, uint64_t v, int bytes) {
        for (int i = bytes; i-- > 0;)
            to.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    Bytes comm;
    be(comm, 1, 2);
    be(comm, frames, 4);
    be(comm, 16, 2);
    for (uint8_t b : {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0})  // 8000 as an 80-bit float
        comm.push_back(b);
    Bytes ssnd;
    be(ssnd, 0, 8);  // offset and block size
    for (uint32_t f = 0; f < frames; ++f)
        be(ssnd, f & 0xFFFF, 2);
    Bytes file;
    putText(file, "FORM");
    be(file, 4 + 8 + comm.size() + 8 + ssnd.size(), 4);
    putText(file, "AIFFCOMM");
    be(file, comm.size(), 4);
    file.insert(file.end(), comm.begin(), comm.end());
    putText(file, "SSND");
    be(file, ssnd.size(), 4);
    file.insert(file.end(), ssnd.begin(), ssnd.end());
    const std::u16string path = folder.path("count.aiff");
    writeBytes(path, file);
    return path;
}

// A seek while a decoding reader's delivery waits for room in the buffer
// output: the packet it holds belongs to the old position and is dropped,
// so the host reads on from the frame it asked for, as from the WAVE
// reader (one packet of room).
TEST_F(FormatPluginTest, BufferOutputSeekDropsTheDecodedDeliveryThatWaited)
{
    expectSeekDropsTheWaitingDelivery(countingAiff(m_folder, 32000));
}

// A renderer that notes what reaches it from a reader, in order, and holds
// its second delivery until a seek's first request lets it go, as a
// renderer seeking holds back what arrives meanwhile.
class GateSink final : public CTarnStreamForwarder<CTarnStream> {
public:
    GateSink()
    {
        auto base = krs::create<CTarnBaseStream2>(Id8("TNBSTM  "), Id8("TNBSTM2 "));
        EXPECT_TRUE(base);
        base->SetOwner(this);
        EXPECT_EQ(base->AddPin(kPinInput), 0);
        m_base = std::move(base);
        forwardTo(m_base.get());
    }
    uint32_t AddRef() noexcept override { return ++m_refs; }
    uint32_t Release() noexcept override
    {
        const uint32_t left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    int32_t QueryInterface(uint32_t, uint32_t, void**) noexcept override { return kNoInterface; }
    uint64_t GetClassId() noexcept override { return Id8("XTGATE  ").value(); }

    int32_t Deliver(CTarnPin*, CTarnPacket* packet) noexcept override
    {
        LengthRecord stamp{kUnitFrames, -1};
        packet->GetTimeStamp(&stamp);
        std::unique_lock lock(m_lock);
        const bool hold = ++m_deliveries == 2;
        m_events.push_back("deliver " + std::to_string(int64_t{stamp.value}));
        m_changed.notify_all();
        if (hold) {
            m_changed.wait(lock, [this] { return m_open; });
            m_events.push_back("delivered");
        }
        return kOk;
    }
    int32_t RelayRequest(CTarnPin*, uint32_t a, uint32_t, uint32_t, uint32_t) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (a == plugins::kRequestSourceSeeking) {
            m_events.push_back("seeking");
            m_open = true;
            m_changed.notify_all();
        } else if (a == plugins::kRequestSourceMoved) {
            m_events.push_back("moved");
        }
        return kOk;
    }

    CTarnPin* input() const
    {
        CTarnPin* pin = m_base->GetInputPin(0);
        pin->Release();
        return pin;
    }
    void waitForDeliveries(int count)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_deliveries >= count; });
    }
    void open()
    {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    std::vector<std::string> events()
    {
        std::lock_guard lock(m_lock);
        return m_events;
    }

private:
    ~GateSink() override = default;

    std::atomic<uint32_t> m_refs{1};
    Ref<CTarnBaseStream2> m_base;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_deliveries = 0;
    bool m_open = false;
    std::vector<std::string> m_events;
};

// Both kinds of reader seek by one handshake: the packet read before the
// seek goes all the way downstream first (the renderer told to let it go),
// the reader moves only then and says so, and what it delivers after that
// is of the new position.
TEST_F(FormatPluginTest, ReadersMoveOnlyAfterThePacketInFlight)
{
    const std::u16string files[] = {countingAiff(m_folder, 32000), m_folder.path("count.wav")};
    {
        Bytes fmt;
        for (uint32_t v : {0x00010001u, 8000u, 16000u, 0x00100002u})
            putLe32(fmt, v);
        Bytes data;
        for (uint32_t f = 0; f < 32000; ++f) {
            data.push_back(static_cast<uint8_t>(f));
            data.push_back(static_cast<uint8_t>(f >> 8));
        }
        writeBytes(files[1], Riff().chunk("fmt ", fmt).chunk("data", data).bytes());
    }
    for (const std::u16string& file : files) {
        SCOPED_TRACE(std::filesystem::path(file).filename().string());
        int32_t result = 0;
        auto reader = readerFor(file, &result);
        ASSERT_EQ(result, kOk);
        auto sink = Ref<GateSink>::adopt(new GateSink);
        CTarnPin* out = reader->GetOutputPin(0);
        ASSERT_EQ(out->Connect(sink->input()), kOk);
        ASSERT_EQ(sink->input()->SetState(sink.get(), 1), kOk);
        sink->waitForDeliveries(2);  // the second is held
        LengthRecord position{kUnitFrames, 16000};
        EXPECT_EQ(sink->input()->SetPosition(sink.get(), &position), kOk);
        sink->open();  // for a reader that did not ask
        sink->waitForDeliveries(3);
        sink->input()->SetState(sink.get(), 0);
        out->Disconnect();
        out->Release();
        const std::vector<std::string> events = sink->events();
        ASSERT_GE(events.size(), 6u);
        const std::vector<std::string> first(events.begin(), events.begin() + 6);
        EXPECT_EQ(first, (std::vector<std::string>{"deliver 0", "deliver 800", "seeking", "delivered", "moved",
                                                   "deliver 16000"}));
    }
}

}  // namespace
}  // namespace krs::test
