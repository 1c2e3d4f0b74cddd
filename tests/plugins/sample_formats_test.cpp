#include "plugin_fixture.h"

#include <cmath>
#include <sstream>

namespace krs::test {
namespace {

WAVEFORMATEX plainFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    const auto align = static_cast<uint16_t>(channels * bits / 8);
    return WAVEFORMATEX{tag, channels, rate, rate * align, align, bits, 0};
}

// A fixture converted by the manager into a WAVE file of the destination,
// as `krs convert` runs it: the finished status, then the file's parts.
std::optional<WaveParts> convertFixture(const TempFolder& folder, const char* name, const WAVEFORMATEX& destination)
{
    const std::u16string output = folder.path("converted.wav");
    HostWindow window;
    void* made = nullptr;
    EXPECT_EQ(KRSGetInstanceW()->CreateObject(kClassManager.first(), kClassManager.second(), &made), kOk);
    Owned<CTarnManager> manager(static_cast<CTarnManager*>(made));
    EXPECT_EQ(manager->OpenFile(fixturePath(name).u16string().c_str(), output.c_str()), kOk);
    setDestination(manager.get(), destination);
    EXPECT_EQ(manager->SetNotifyWindow(window.handle(), kNotifyMessage, kNotifyValue), kOk);
    EXPECT_EQ(manager->Play(), kOk);
    const auto finished = window.waitFor(kNotifyMessage);
    EXPECT_TRUE(finished);
    if (finished) {
        EXPECT_EQ(static_cast<int32_t>(finished->wParam), kPlaybackFinished);
    }
    manager->SetNotifyWindow(window.handle(), 0, 0);
    EXPECT_EQ(manager->Close(), kOk);
    return waveParts(readBytes(output));
}

std::vector<int32_t> samples16Of(const Bytes& data)
{
    std::vector<int32_t> out(data.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8);
    return out;
}

// 32-bit integer and 64-bit float sources of a -6 dB sine, converted to 16
// bits: ffmpeg's decode of the same files at every point it gives (within
// one step: ffmpeg rounds, the kernels truncate), centred on 0, at half
// scale. A 32-bit integer source once came out as full-scale noise.
TEST_F(PluginTest, DeepSourcesConvertToSixteenBitsAsFfmpegDecodesThem)
{
    for (const char* name : {"int32.wav", "float64.wav"}) {
        SCOPED_TRACE(name);
        const auto parts = convertFixture(m_folder, name, plainFormat(kWaveFormatPcm, 1, 8000, 16));
        ASSERT_TRUE(parts) << "not a whole WAVE file";
        const auto& values = FixtureValues::get();
        const std::vector<int32_t> ours = samples16Of(parts->data);
        ASSERT_EQ(static_cast<long>(ours.size()), values.number(name, "ff.frames"));
        std::istringstream points(values.value(name, "ff.s16.points").value_or(""));
        int32_t expected = 0;
        int checked = 0;
        for (int k = 0; points >> expected; ++k, ++checked) {
            const size_t frame = static_cast<size_t>(k) * (ours.size() - 1) / 31;
            EXPECT_NEAR(ours[frame], expected, 1) << "frame " << frame;
        }
        EXPECT_EQ(checked, 32);
        double sum = 0;
        int32_t peak = 0;
        for (int32_t v : ours) {
            sum += v;
            peak = std::max(peak, std::abs(v));
        }
        EXPECT_NEAR(sum / ours.size() / 32768.0, 0.0, 0.01);
        EXPECT_NEAR(peak, 16384, 200);
    }
}

// A 64-bit float source with a new rate, into 64-bit float and into 32-bit
// integers: whole files of the destination whose frames an independent
// reader counts, and the same tone.
TEST_F(PluginTest, DeepSourcesConvertWithARateChange)
{
    struct Case {
        const char* name;
        const char* fixture;
        WAVEFORMATEX destination;
        const char* soxEncoding;
    };
    const Case cases[] = {
        {"DoubleToDouble", "float64.wav", plainFormat(kWaveFormatIeeeFloat, 1, 16000, 64), "Floating"},
        {"DoubleToInteger32", "float64.wav", plainFormat(kWaveFormatPcm, 1, 16000, 32), "Signed"},
        {"Integer32ToFloat", "int32.wav", plainFormat(kWaveFormatIeeeFloat, 1, 16000, 32), "Floating"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parts = convertFixture(m_folder, c.fixture, c.destination);
        ASSERT_TRUE(parts) << "not a whole WAVE file";
        EXPECT_EQ(std::memcmp(parts->fmt.data(), &c.destination, 16), 0);
        const size_t frames = parts->data.size() / c.destination.nBlockAlign;
        EXPECT_NEAR(double(frames), 800.0, 8.0);
        double peak = 0;
        for (size_t i = 0; i < frames; ++i) {
            const uint8_t* p = parts->data.data() + i * c.destination.nBlockAlign;
            double v = 0;
            if (c.destination.wFormatTag == kWaveFormatPcm) {
                int32_t s;
                std::memcpy(&s, p, 4);
                v = s / 2147483648.0;
            } else if (c.destination.wBitsPerSample == 64) {
                std::memcpy(&v, p, 8);
            } else {
                float f;
                std::memcpy(&f, p, 4);
                v = f;
            }
            peak = std::max(peak, std::fabs(v));
        }
        EXPECT_NEAR(peak, 0.5, 0.01);
        if (const auto sox = soxInfo(m_folder.path("converted.wav"))) {
            EXPECT_NE(sox->find("wav 16000 1 " + std::to_string(c.destination.wBitsPerSample) + " " +
                                std::to_string(frames)),
                      std::string::npos)
                << *sox;
            EXPECT_NE(sox->find(c.soxEncoding), std::string::npos) << *sox;
        }
    }
}

// A 5.1 source with side speakers, widened to 24 bits into a plain
// destination record: the file keeps the speakers (the extensible record
// with the source's mask), as ffprobe sees them, over the widened audio.
TEST_F(PluginTest, FivePointOneKeepsItsSpeakersThroughAWidthChange)
{
    const auto parts = convertFixture(m_folder, "surround51.wav", plainFormat(kWaveFormatPcm, 6, 8000, 24));
    ASSERT_TRUE(parts) << "not a whole WAVE file";
    ASSERT_EQ(parts->fmt.size(), sizeof(WAVEFORMATEXTENSIBLE));
    WAVEFORMATEXTENSIBLE written;
    std::memcpy(&written, parts->fmt.data(), sizeof written);
    EXPECT_EQ(+written.Format.wFormatTag, kWaveFormatExtensible);
    EXPECT_EQ(+written.Format.wBitsPerSample, 24);
    EXPECT_EQ(+written.wValidBitsPerSample, 24);
    EXPECT_EQ(+written.dwChannelMask, 0x60Fu);
    const auto source = waveParts(readBytes(fixturePath("surround51.wav")));
    ASSERT_TRUE(source);
    ASSERT_EQ(parts->data.size(), source->data.size() / 2 * 3);
    for (size_t i = 0; i < source->data.size() / 2; ++i) {
        ASSERT_EQ(parts->data[3 * i], 0) << i;
        ASSERT_EQ(parts->data[3 * i + 1], source->data[2 * i]) << i;
        ASSERT_EQ(parts->data[3 * i + 2], source->data[2 * i + 1]) << i;
    }
    if (const auto probe = ffprobeOf(m_folder.path("converted.wav"), "stream=channel_layout,bits_per_sample")) {
        EXPECT_EQ(*probe, "channel_layout=5.1(side)\nbits_per_sample=24\n");
    }
}

}  // namespace
}  // namespace krs::test
