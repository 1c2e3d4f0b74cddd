#include "plugin_fixture.h"

#include <cmath>

namespace krs::test {
namespace {

// A 44.1 kHz 16-bit stereo source of a tenth of a second: a tone on each
// channel, so that nothing converts to silence.
constexpr uint32_t kSourceRate = 44100;
constexpr uint32_t kSourceFrames = 4410;

std::u16string writeSource(const TempFolder& folder)
{
    Bytes fmt;
    // Low byte first, as RIFF stores its numbers. The calls below follow the field order of
    // WAVEFORMATEX up to the bit depth, 16 bytes in all.
    auto put16 = [&](uint16_t v) {
        fmt.push_back(static_cast<uint8_t>(v));
        fmt.push_back(static_cast<uint8_t>(v >> 8));
    };
    put16(kWaveFormatPcm);
    put16(2);
    putLe32(fmt, kSourceRate);
    putLe32(fmt, kSourceRate * 4);
    put16(4);
    put16(16);
    Bytes data;
    for (uint32_t f = 0; f < kSourceFrames; ++f) {
        for (double hz : {440.0, 660.0}) {
            // The amplitude of 12000 stays well inside the 16-bit range, so the cast cannot
            // overflow. The product is already a double when it is divided by the rate, so no
            // fraction is lost.
            const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * f / kSourceRate));
            data.push_back(static_cast<uint8_t>(v));
            // Going through uint16_t makes the high byte that of the two's complement pattern: -2
            // is 0xFFFE and is stored as FE FF.
            data.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
    }
    const std::u16string path = folder.path("source.wav");
    writeBytes(path, Riff().chunk("fmt ", fmt).chunk("data", data).bytes());
    return path;
}

WAVEFORMATEX pcmFormat(uint16_t channels, uint32_t rate, uint16_t bits)
{
    // Bytes per frame, for whole-byte sample widths: 2 channels of 24 bits give 6, and at 48000 Hz
    // 288000 bytes per second.
    const auto align = static_cast<uint16_t>(channels * bits / 8);
    return WAVEFORMATEX{kWaveFormatPcm, channels, rate, rate * align, align, bits, 0};
}

struct ConvertCase {
    const char* name;
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
};

class ConvertedOutput : public PluginTest, public testing::WithParamInterface<ConvertCase> {
protected:
    // Frames the destination should hold: the source's, at the new rate.
    static uint32_t expectedFrames(const ConvertCase& c)
    {
        // For 48000 Hz this is 4410 * 48000 / 44100 = 4800. Dividing first would reduce the ratio
        // to 1, and the 64-bit product leaves room for higher rates.
        return static_cast<uint32_t>(uint64_t{kSourceFrames} * c.rate / kSourceRate);
    }
};

// The converter lets the source's types through the negotiation and
// changes the format only when it starts: the file must carry the
// destination's header over the converted data.
TEST_P(ConvertedOutput, WriterHeaderIsTheConverterDestination)
{
    const ConvertCase& c = GetParam();
    const WAVEFORMATEX destination = pcmFormat(c.channels, c.rate, c.bits);
    const std::u16string output = m_folder.path("converted.wav");
    HostWindow window;
    Owned<CTarnManager> manager(create<CTarnManager>(kClassManager));
    ASSERT_EQ(manager->OpenFile(writeSource(m_folder).c_str(), output.c_str()), kOk);
    setDestination(manager.get(), destination);
    ASSERT_EQ(manager->SetNotifyWindow(window.handle(), kNotifyMessage, kNotifyValue), kOk);
    ASSERT_EQ(manager->Play(), kOk);
    const auto finished = window.waitFor(kNotifyMessage);
    ASSERT_TRUE(finished);
    EXPECT_EQ(static_cast<int32_t>(finished->wParam), kPlaybackFinished);
    manager->SetNotifyWindow(window.handle(), 0, 0);
    manager->Close();

    // Read only after Close, because waveParts rejects a file whose RIFF size differs from its
    // real length, as a header not yet completed would.
    const auto parts = waveParts(readBytes(output));
    ASSERT_TRUE(parts) << "not a whole WAVE file";
    ASSERT_EQ(parts->fmt.size(), 16u);
    // The 16 bytes end with the bit depth, so cbSize, which a 16-byte chunk does not have, stays
    // out of the comparison.
    EXPECT_EQ(std::memcmp(parts->fmt.data(), &destination, 16), 0);
    ASSERT_EQ(parts->data.size() % destination.nBlockAlign, 0u);
    const auto frames = static_cast<uint32_t>(parts->data.size() / destination.nBlockAlign);
    // The mono case keeps the source rate, so exactly 4410 frames must come out. At 48000 Hz the
    // tolerance is 4800 / 100 = 48 frames either way.
    if (c.rate == kSourceRate)
        EXPECT_EQ(frames, kSourceFrames);
    else  // a rate stage may keep back or pad a few frames at the ends
        EXPECT_NEAR(frames, expectedFrames(c), expectedFrames(c) / 100);
    if (const auto sox = soxInfo(output)) {
        // Only the start of sox's line is compared, since the encoding follows the frame count.
        // The count is the one measured above, so sox has to agree with waveParts.
        const std::string expected = "wav " + std::to_string(c.rate) + " " + std::to_string(c.channels) +
                                     " " + std::to_string(c.bits) + " " + std::to_string(frames);
        EXPECT_EQ(sox->substr(0, expected.size()), expected) << *sox;
    }
}

// Played a second time with another destination, the writer must not
// append audio that its header does not describe: that start fails and
// the file stays as the first run left it.
TEST_F(PluginTest, WriterRefusesASecondRunInAnotherFormat)
{
    const std::u16string output = m_folder.path("converted.wav");
    HostWindow window;
    Owned<CTarnManager> manager(create<CTarnManager>(kClassManager));
    ASSERT_EQ(manager->OpenFile(writeSource(m_folder).c_str(), output.c_str()), kOk);
    const WAVEFORMATEX first = pcmFormat(2, kSourceRate, 16);
    setDestination(manager.get(), first);
    ASSERT_EQ(manager->SetNotifyWindow(window.handle(), kNotifyMessage, kNotifyValue), kOk);
    ASSERT_EQ(manager->Play(), kOk);
    auto notice = window.waitFor(kNotifyMessage);
    ASSERT_TRUE(notice);
    ASSERT_EQ(static_cast<int32_t>(notice->wParam), kPlaybackFinished);
    const Bytes afterFirst = readBytes(output);

    setDestination(manager.get(), pcmFormat(2, kSourceRate, 8));
    ASSERT_EQ(manager->Play(), kOk);
    notice = window.waitFor(kNotifyMessage);
    ASSERT_TRUE(notice);
    EXPECT_LT(static_cast<int32_t>(notice->wParam), 0);
    manager->SetNotifyWindow(window.handle(), 0, 0);
    manager->Close();

    EXPECT_EQ(readBytes(output), afterFirst);
    const auto parts = waveParts(afterFirst);
    ASSERT_TRUE(parts);
    EXPECT_EQ(std::memcmp(parts->fmt.data(), &first, 16), 0);
    EXPECT_EQ(parts->data.size(), kSourceFrames * first.nBlockAlign);
}

// The buffer output, the other renderer the manager puts behind a
// converter, reports the destination to its host and holds whole frames of
// it.
TEST_P(ConvertedOutput, BufferOutputFormatIsTheConverterDestination)
{
    const ConvertCase& c = GetParam();
    const WAVEFORMATEX destination = pcmFormat(c.channels, c.rate, c.bits);
    Owned<CTarnManager> manager(create<CTarnManager>(kClassManager));
    ASSERT_EQ(manager->Open(kBlankId.first(), kBlankId.second(), writeSource(m_folder).c_str(),
                            kClassBufferOutput.first(), kClassBufferOutput.second(), nullptr),
              kOk);
    setDestination(manager.get(), destination);
    void* out = nullptr;
    int32_t index = 0;
    // Looked up by interface here, whereas setDestination looks its object up by class.
    ASSERT_EQ(manager->FindObject(kIidBufferOutputReader.first(), kIidBufferOutputReader.second(), &out,
                                  &index),
              kOk);
    Owned<CTarnBufferOutputReader> buffer(out);
    ASSERT_EQ(manager->Play(), kOk);
    Bytes played;
    uint8_t block[4096];
    while (uint32_t n = buffer->Read(block, sizeof block, 5000))
        played.insert(played.end(), block, block + n);

    // Asked for after the audio has been read to its end, when the converter has certainly
    // started. The larger structure leaves room for an extensible format, and both forms share the
    // 16 bytes compared.
    WAVEFORMATEXTENSIBLE reported{};
    uint32_t size = sizeof reported;
    ASSERT_EQ(buffer->GetFormat(&reported.Format, &size), kOk);
    EXPECT_EQ(std::memcmp(&reported, &destination, 16), 0);
    ASSERT_EQ(played.size() % destination.nBlockAlign, 0u);
    const auto frames = static_cast<uint32_t>(played.size() / destination.nBlockAlign);
    if (c.rate == kSourceRate)
        EXPECT_EQ(frames, kSourceFrames);
    else
        EXPECT_NEAR(frames, expectedFrames(c), expectedFrames(c) / 100);
    manager->Close();
}

// One case changes rate and width, the other channels and width at the source rate, so both
// branches of the frame check are run.
INSTANTIATE_TEST_SUITE_P(Plugins, ConvertedOutput,
                         testing::Values(ConvertCase{"Rate48kWidth24", 2, 48000, 24},
                                         ConvertCase{"Mono8", 1, kSourceRate, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace krs::test
