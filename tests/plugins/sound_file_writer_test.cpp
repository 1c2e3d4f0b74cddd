#include "format_plugins.h"

#include "support/test_streams.h"

#include <cmath>

namespace krs::test {
namespace {

// A WAVE source of a quarter second: a tone on each channel, in integer PCM
// of 16 or 24 bits or 32-bit float.
std::u16string writeSource(const TempFolder& folder, uint32_t rate, uint16_t bits, bool isFloat = false)
{
    const uint16_t channels = 2;
    const auto align = static_cast<uint16_t>(channels * bits / 8);
    Bytes fmt;
    auto put16 = [&](uint16_t v) {
        fmt.push_back(static_cast<uint8_t>(v));
        fmt.push_back(static_cast<uint8_t>(v >> 8));
    };
    put16(isFloat ? kWaveFormatIeeeFloat : kWaveFormatPcm);
    put16(channels);
    putLe32(fmt, rate);
    putLe32(fmt, rate * align);
    put16(align);
    put16(bits);
    Bytes data;
    const uint32_t frames = rate / 4;
    for (uint32_t f = 0; f < frames; ++f) {
        for (double hz : {440.0, 660.0}) {
            const double x = 0.4 * std::sin(2 * M_PI * hz * f / rate);
            if (isFloat) {
                const auto v = static_cast<float>(x);
                uint32_t word;
                std::memcpy(&word, &v, 4);
                putLe32(data, word);
                continue;
            }
            const auto v = static_cast<int32_t>(std::lrint(x * (bits == 24 ? 8388607.0 : 32767.0)));
            for (int b = 0; b < bits / 8; ++b)
                data.push_back(static_cast<uint8_t>(v >> (8 * b)));
        }
    }
    const std::string name = "source" + std::to_string(rate) + "_" + std::to_string(bits) + ".wav";
    const std::u16string path = folder.path(name.c_str());
    writeBytes(path, Riff().chunk("fmt ", fmt).chunk("data", data).bytes());
    return path;
}

// Plays a source into an output chosen by its extension; the status the
// host was told at the end. `prepare` sees the writer before the playing.
int32_t writeThroughGraph(const std::u16string& source, const std::u16string& output,
                          const std::function<void(CTarnBase*, CTarnManager*)>& prepare = {})
{
    HostWindow window;
    auto manager = krs::create<CTarnManager>(kClassManager, kClassManager);
    EXPECT_TRUE(manager);
    if (!manager || manager->OpenFile(source.c_str(), output.c_str()) < 0)
        return kFail;
    if (prepare) {
        Ref<CTarnBase> writer;
        int32_t index = 0;
        manager->FindObject(kClassSoundFileWriter.first(), kClassSoundFileWriter.second(), writer.putVoid(),
                            &index);
        prepare(writer.get(), manager.get());
    }
    manager->SetNotifyWindow(window.handle(), kNotifyMessage, kNotifyValue);
    if (manager->Play() < 0)
        return kFail;
    const auto message = window.waitFor(kNotifyMessage);
    manager->SetNotifyWindow(window.handle(), 0, 0);
    manager->Close();
    return message ? static_cast<int32_t>(message->wParam) : kFail;
}

struct WriterCase {
    const char* output;
    uint32_t rate;
    uint16_t sourceBits;
    bool sourceFloat;
    uint16_t fileBits;       // as the sound file reader gives the file back
    const char* ffCodec;     // ffprobe's codec name (its beginning)
};
const WriterCase kWriterCases[] = {
    {"out16.flac", 44100, 16, false, 16, "flac"},  {"out24.flac", 48000, 24, false, 24, "flac"},
    {"out.ogg", 44100, 16, false, 16, "vorbis"},   {"out.opus", 48000, 16, false, 16, "opus"},
    {"out.aiff", 44100, 24, false, 24, "pcm_s24be"}, {"out.caf", 22050, 16, false, 16, "pcm_s16"},
    {"out.w64", 44100, 32, true, 32, "pcm_f32le"}, {"out.rf64", 44100, 16, false, 16, "pcm_s16le"},
};

class SoundFileWriterFormats : public FormatPluginTest, public testing::WithParamInterface<WriterCase> {};

// Every output is read back by the sound file reader and by ffprobe with
// the source's rate, channels, width and length.
TEST_P(SoundFileWriterFormats, OutputReadsBackAsTheSource)
{
    const WriterCase& c = GetParam();
    const std::u16string source = writeSource(m_folder, c.rate, c.sourceBits, c.sourceFloat);
    const std::u16string output = m_folder.path(c.output);
    ASSERT_EQ(writeThroughGraph(source, output), kPlaybackFinished);

    int32_t result = 0;
    auto reader = readerFor(output, &result);
    ASSERT_EQ(result, kOk);
    EXPECT_EQ(Id8::fromValue(reader->GetClassId()), kClassSndfileReader);
    const WAVEFORMATEX* format = reader->GetMediaType(nullptr)->format;
    EXPECT_EQ(format->nSamplesPerSec, c.rate);
    EXPECT_EQ(format->nChannels, 2);
    EXPECT_EQ(format->wBitsPerSample, c.fileBits);
    LengthRecord duration{kUnitFrames, 0};
    ASSERT_EQ(reader->GetDuration(nullptr, &duration), kOk);
    EXPECT_EQ(int64_t{duration.value}, c.rate / 4);
    reader.reset();

    if (const auto probe = ffprobeOf(output, "stream=codec_name,sample_rate,channels")) {
        EXPECT_NE(probe->find("codec_name=" + std::string(c.ffCodec)), std::string::npos) << *probe;
        EXPECT_NE(probe->find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << *probe;
        EXPECT_NE(probe->find("channels=2"), std::string::npos) << *probe;
    }
}

INSTANTIATE_TEST_SUITE_P(Plugins, SoundFileWriterFormats, testing::ValuesIn(kWriterCases), [](const auto& info) {
    std::string name = info.param.output;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

void setText(CTarnBase* writer, const char16_t* name, const char16_t* text)
{
    auto attributes = krs::query<CTarnAttribute>(writer, kIidAttribute);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->SetAttribute(name, kAttributeText, text, 0), kOk) << platform::toUtf8(name);
}
void setNumber(CTarnBase* writer, const char16_t* name, int32_t value)
{
    auto attributes = krs::query<CTarnAttribute>(writer, kIidAttribute);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->SetAttribute(name, kAttributeInt32, &value, 4), kOk) << platform::toUtf8(name);
}

// Tags given to the writer are in the file, as ffprobe and the sound file
// reader read them.
TEST_F(FormatPluginTest, TagsGivenToTheWriterAreInTheFile)
{
    const std::u16string source = writeSource(m_folder, 48000, 16);
    for (const char* name : {"tagged.flac", "tagged.ogg", "tagged.opus"}) {
        SCOPED_TRACE(name);
        const std::u16string output = m_folder.path(name);
        ASSERT_EQ(writeThroughGraph(source, output,
                                    [](CTarnBase* writer, CTarnManager*) {
                                        ASSERT_NE(writer, nullptr);
                                        setText(writer, u"TitleName", u"Titel mit Ümlaut");
                                        setText(writer, u"ArtistName", u"日本語");
                                        setNumber(writer, u"Year", 1999);
                                        setNumber(writer, u"TrackNumber", 12);
                                        setNumber(writer, u"GenreCode", 8);
                                    }),
                  kPlaybackFinished);
        int32_t result = 0;
        auto reader = readerFor(output, &result);
        ASSERT_EQ(result, kOk);
        EXPECT_EQ(attributeText(reader.get(), u"TitleName"), u"Titel mit Ümlaut");
        EXPECT_EQ(attributeText(reader.get(), u"ArtistName"), u"日本語");
        EXPECT_EQ(attributeNumber(reader.get(), u"Year"), 1999);
        EXPECT_EQ(attributeNumber(reader.get(), u"TrackNumber"), 12);
        EXPECT_EQ(attributeText(reader.get(), u"GenreName"), u"Jazz");
        if (const auto probe = ffprobeOf(output, "format_tags:stream_tags")) {
            // Keys as the file stores them ("TAG:TITLE"), compared as ffmpeg's names.
            std::string tags;
            std::istringstream lines(*probe);
            for (std::string line; std::getline(lines, line);) {
                const size_t equals = line.find('=');
                std::string key = line.substr(0, equals);
                for (char& ch : key)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (key.rfind("tag:", 0) == 0)
                    key = key.substr(4);
                if (key == "tracknumber")
                    key = "track";
                tags += key + line.substr(equals) + "\n";
            }
            for (const char* expected :
                 {"title=Titel mit Ümlaut\n", "artist=日本語\n", "date=1999\n", "track=12\n", "genre=Jazz\n"})
                EXPECT_NE(tags.find(expected), std::string::npos) << expected << " in " << *probe;
        }
    }
}

TEST_F(FormatPluginTest, WriterRefusesTagsItCannotHold)
{
    auto writer = krs::create<CTarnStreamWriter>(kClassSoundFileWriter, kIidWriter);
    ASSERT_TRUE(writer);
    auto attributes = krs::query<CTarnAttribute>(writer.get(), kIidAttribute);
    ASSERT_TRUE(attributes);
    const struct {
        const char16_t* name;
        int32_t value;
    } numbers[] = {{u"Year", 0}, {u"Year", 10000}, {u"TrackNumber", 0}, {u"GenreCode", 200}, {u"GenreCode", -1}};
    for (const auto& n : numbers)
        EXPECT_EQ(attributes->SetAttribute(n.name, kAttributeInt32, &n.value, 4), kFail)
            << platform::toUtf8(n.name) << " " << n.value;
    EXPECT_EQ(attributes->SetAttribute(u"Lyrics", kAttributeText, u"x", 4), kFail);
    EXPECT_EQ(attributes->SetAttribute(u"TitleName", kAttributeInt32, u"x", 4), kFail);
    EXPECT_EQ(textOf(attributes.get(), u"TitleName"), u"<none>");
}

// The quality setting reaches the encoder: the smallest Vorbis file is
// smaller than the best. Out of range, or once the writing started, it is
// refused.
TEST_F(FormatPluginTest, QualitySettingReachesTheEncoder)
{
    const std::u16string source = writeSource(m_folder, 44100, 16);
    uintmax_t sizes[2] = {};
    for (int32_t quality : {0, 10}) {
        const std::u16string output = m_folder.path(quality ? "best.ogg" : "small.ogg");
        ASSERT_EQ(writeThroughGraph(source, output,
                                    [&](CTarnBase*, CTarnManager* manager) {
                                        CTarnRendererSettings* raw = nullptr;
                                        ASSERT_EQ(manager->GetSettings(&raw), kOk);
                                        auto settings = Ref<CTarnEncoderSettings>::adopt(
                                            static_cast<CTarnEncoderSettings*>(raw));
                                        EXPECT_EQ(settings->GetQuality(), kEncoderDefaultQuality);
                                        EXPECT_EQ(settings->SetQuality(11), kFail);
                                        EXPECT_EQ(settings->SetQuality(-1), kFail);
                                        EXPECT_EQ(settings->SetQuality(quality), kOk);
                                    }),
                  kPlaybackFinished);
        sizes[quality ? 1 : 0] = std::filesystem::file_size(std::filesystem::path(output));
    }
    EXPECT_LT(sizes[0], sizes[1]);
}

// Opus takes five rates only: the writing ends with a code that says so,
// not with a file of the wrong rate.
TEST_F(FormatPluginTest, OpusAtARateItCannotTakeIsRefused)
{
    const std::u16string output = m_folder.path("refused.opus");
    EXPECT_EQ(writeThroughGraph(writeSource(m_folder, 44100, 16), output), kWriterRateUnsupported);
    int32_t result = 0;
    EXPECT_FALSE(readerFor(output, &result));
}

// The file is whole whenever the writing stops: after Stop and after Abort
// while the writer is still there, and after the last reference goes in a
// graph that negotiated without the writer (the packets carry the format).
TEST_F(FormatPluginTest, FileIsCompleteWheneverTheWritingStops)
{
    const std::u16string source = writeSource(m_folder, 44100, 16);
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "Abort" : "Stop");
        const std::u16string output = m_folder.path(abort ? "aborted.flac" : "stopped.flac");
        HostWindow window;
        auto manager = krs::create<CTarnManager>(kClassManager, kClassManager);
        ASSERT_EQ(manager->OpenFile(source.c_str(), output.c_str()), kOk);
        manager->SetNotifyWindow(window.handle(), kNotifyMessage, kNotifyValue);
        ASSERT_EQ(manager->Play(), kOk);
        ASSERT_TRUE(window.waitFor(kNotifyMessage));
        auto advanced = krs::query<CTarnManagerAdvanced>(manager.get(), kIidManagerAdvanced);
        CTarnRendererControl* raw = nullptr;
        ASSERT_EQ(advanced->GetControl(&raw), kOk);
        auto control = Ref<CTarnRendererControl>::adopt(raw);
        EXPECT_EQ(abort ? control->Abort() : control->Stop(), kOk);
        int32_t result = 0;
        auto reader = readerFor(output, &result);
        ASSERT_EQ(result, kOk);
        LengthRecord duration{kUnitFrames, 0};
        ASSERT_EQ(reader->GetDuration(nullptr, &duration), kOk);
        EXPECT_EQ(int64_t{duration.value}, 44100 / 4);
        // An encoded file cannot go on once finished.
        EXPECT_EQ(control->Play(), kWriterFinished);
        manager->SetNotifyWindow(window.handle(), 0, 0);
        manager->Close();
    }

    const std::u16string output = m_folder.path("released.caf");
    {
        auto writer = krs::create<CTarnStreamWriter>(kClassSoundFileWriter, kIidWriter);
        ASSERT_TRUE(writer);
        ASSERT_EQ(writer->OpenName(output.c_str()), kOk);
        TestFormat format(2, 16, 8000);
        for (int i = 0; i < 3; ++i) {
            auto packet = Ref<CTarnPacket2>::adopt(newPacket(format.type(), 100));
            ASSERT_TRUE(packet);
            const LengthRecord length{kUnitFrames, 100};
            packet->SetLength(&length);
            ASSERT_EQ(writer->Deliver(nullptr, packet.get()), kOk);
        }
    }
    int32_t result = 0;
    auto reader = readerFor(output, &result);
    ASSERT_EQ(result, kOk);
    LengthRecord duration{kUnitFrames, 0};
    ASSERT_EQ(reader->GetDuration(nullptr, &duration), kOk);
    EXPECT_EQ(int64_t{duration.value}, 300);
    EXPECT_EQ(reader->GetMediaType(nullptr)->format->nSamplesPerSec, 8000u);
}

// A file's audio as ffmpeg decodes it, interleaved, as doubles in ±1;
// nothing when ffmpeg is not installed.
std::optional<std::vector<double>> ffmpegDecode(const std::u16string& file)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        return std::nullopt;
    const std::string command =
        "ffmpeg -v error -i '" + std::filesystem::path(file).string() + "' -f f64le -acodec pcm_f64le - 2>/dev/null";
    std::vector<double> out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        double block[1024];
        while (size_t n = fread(block, sizeof(double), 1024, pipe))
            out.insert(out.end(), block, block + n);
        pclose(pipe);
    }
    return out;
}

// 32-bit integer samples are integers and doubles are doubles on their way
// into a file, plain or in the extensible record: FLAC holds them in 24
// bits, the other containers in their own layout, and the audio is the
// source's to the last bit the container keeps (full scale included).
TEST_F(FormatPluginTest, WriterKeepsThirtyTwoBitIntegersAndDoubles)
{
    struct Source {
        const char* name;
        bool isFloat, extensible;
    };
    struct Output {
        const char* extension;
        const char* ffCodec[2];  // for integers, for doubles
        uint16_t fileBits[2];  // what the file holds
    };
    const Source sources[] = {{"S32", false, false}, {"F64", true, false}, {"S32Ext", false, true}, {"F64Ext", true, true}};
    const Output outputs[] = {{"flac", {"flac", "flac"}, {24, 24}},
                              {"aiff", {"pcm_s32be", "pcm_f64be"}, {32, 64}},
                              {"w64", {"pcm_s32le", "pcm_f64le"}, {32, 64}}};
    constexpr uint16_t kChannels = 2;
    constexpr uint32_t kFrames = 3000, kRate = 48000;
    for (const Source& src : sources) {
        const uint16_t bits = src.isFloat ? 64 : 32;
        WAVEFORMATEXTENSIBLE format{};
        format.Format = {static_cast<uint16_t>(src.isFloat ? kWaveFormatIeeeFloat : kWaveFormatPcm), kChannels, kRate,
                         kRate * kChannels * bits / 8, static_cast<uint16_t>(kChannels * bits / 8), bits, 0};
        uint32_t formatSize = sizeof(WAVEFORMATEX);
        if (src.extensible) {
            format.Format.wFormatTag = kWaveFormatExtensible;
            format.Format.cbSize = 22;
            format.wValidBitsPerSample = bits;
            format.dwChannelMask = 0x3;
            format.SubFormat = {src.isFloat ? 3u : 1u, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};
            formatSize = sizeof format;
        }
        const MediaType type{1, 1, 1, 0, formatSize, &format.Format};
        // Both ends of the scale first, then a -6 dB tone.
        std::vector<double> values(size_t{kFrames} * kChannels);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = 0.5 * std::sin(2 * M_PI * 1000 * double(i / kChannels) / kRate + double(i % kChannels));
        values[0] = -1.0;
        values[1] = src.isFloat ? 1.0 - 0x1p-40 : 2147483647.0 / 2147483648.0;
        for (const Output& out : outputs) {
            SCOPED_TRACE(std::string(src.name) + " to " + out.extension);
            const std::u16string output = m_folder.path((std::string(src.name) + "." + out.extension).c_str());
            {
                auto writer = krs::create<CTarnStreamWriter>(kClassSoundFileWriter, kIidWriter);
                ASSERT_TRUE(writer);
                ASSERT_EQ(writer->OpenName(output.c_str()), kOk);
                auto packet = Ref<CTarnPacket2>::adopt(newPacket(&type, kFrames));
                ASSERT_TRUE(packet);
                auto* bytes = static_cast<uint8_t*>(packet->GetBuffer());
                for (size_t i = 0; i < values.size(); ++i) {
                    if (src.isFloat) {
                        std::memcpy(bytes + 8 * i, &values[i], 8);
                    } else {
                        const auto v = static_cast<int32_t>(std::clamp(std::lrint(values[i] * 2147483648.0),
                                                                       long{INT32_MIN}, long{INT32_MAX}));
                        std::memcpy(bytes + 4 * i, &v, 4);
                    }
                }
                const LengthRecord length{kUnitFrames, kFrames};
                packet->SetLength(&length);
                ASSERT_EQ(writer->Deliver(nullptr, packet.get()), kOk);
            }
            int32_t result = 0;
            EXPECT_TRUE(readerFor(output, &result));
            EXPECT_EQ(result, kOk);
            if (const auto probe = ffprobeOf(output, "stream=codec_name,bits_per_raw_sample,bits_per_sample")) {
                EXPECT_NE(probe->find(std::string("codec_name=") + out.ffCodec[src.isFloat]), std::string::npos)
                    << *probe;
                const std::string bitsKey = out.fileBits[0] == 24 ? "bits_per_raw_sample=" : "bits_per_sample=";
                EXPECT_NE(probe->find(bitsKey + std::to_string(out.fileBits[src.isFloat])), std::string::npos)
                    << *probe;
            }
            if (const auto decoded = ffmpegDecode(output)) {
                ASSERT_EQ(decoded->size(), values.size());
                // 24 bits keep 2^-23; the other containers the source itself
                // (a 32-bit integer is exact in a double).
                const double step = out.fileBits[0] == 24 ? 0x1p-23 : 0.0;
                double worst = 0;
                for (size_t i = 0; i < values.size(); ++i) {
                    const double sent = src.isFloat ? values[i]
                                                    : std::min(std::lrint(values[i] * 2147483648.0), long{INT32_MAX}) /
                                                          2147483648.0;
                    worst = std::max(worst, std::fabs((*decoded)[i] - sent));
                }
                EXPECT_LE(worst, step) << "worst difference";
            }
        }
    }
}

}  // namespace
}  // namespace krs::test
