#include "effects/effect_streams.h"
#include "effects/sample_rate_converter.h"

#include <krs/effect.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace krs {
namespace {

using test::TestSource;

// Whatever the converter's rate stage becomes, its default is the tap-size
// interpolator itself: packets through the converter, with the resampler
// left unset or set to it, come out byte for byte as from the engine run
// by hand on the same packets, the tail at the end included.
TEST(PcmConverterRateStage, DefaultIsTheTapSizeInterpolatorUnchanged)
{
    struct Case {
        const char* name;
        uint16_t channels, bits, tag;
        uint32_t from, to;
    };
    const Case cases[] = {{"Stereo16Up", 2, 16, kWaveFormatPcm, 44100, 48000},
                          {"Mono24Down", 1, 24, kWaveFormatPcm, 48000, 44100},
                          {"StereoFloatTo96", 2, 32, kWaveFormatIeeeFloat, 44100, 96000}};
    for (const Case& c : cases) {
        for (const bool setToDefault : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (setToDefault ? " set" : " unset"));
            test::OwnSession session;
            auto* source = new TestSource(c.channels, c.bits, c.from, c.tag);
            test::EffectChain<CTarnEffecter> chain(source, test::createEffecter(kClassPcmConverter));
            WAVEFORMATEX dst = source->format();
            dst.nSamplesPerSec = c.to;
            dst.nAvgBytesPerSec = c.to * dst.nBlockAlign;
            auto* attributes = test::queryRaw<CTarnAttribute>(chain.effect, kIidAttribute);
            ASSERT_EQ(attributes->SetAttribute(u"SetDstFormat", kAttributeBytes, &dst, sizeof dst), kOk);
            const int32_t choice = kResamplerTapSize;
            if (setToDefault) {
                ASSERT_EQ(attributes->SetAttribute(u"Resampler", kAttributeInt32, &choice, 4), kOk);
            }
            attributes->Release();
            ASSERT_EQ(source->setState(1), kOk);

            auto engine = createSampleRateConverter(processorHasSse2());
            engine->SetFormats(&source->format(), &dst);
            engine->SetTapSize(CSampleRateConverter::kDefaultTapSize);
            ASSERT_EQ(engine->Prepare(), kOk);
            std::vector<uint8_t> expected;
            const size_t inFrame = source->format().nBlockAlign, outFrame = dst.nBlockAlign;
            uint32_t seed = 7;
            for (int p = 0; p < 12; ++p) {
                const uint32_t frames = 1 + (p * 733) % 2500;
                std::vector<uint8_t> bytes(frames * inFrame);
                for (size_t i = 0; i < bytes.size(); ++i) {
                    seed = seed * 1103515245 + 12345;
                    bytes[i] = static_cast<uint8_t>(seed >> 16);
                }
                if (c.tag == kWaveFormatIeeeFloat)
                    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
                        const float v = static_cast<float>(static_cast<int16_t>(bytes[i] << 8 | bytes[i + 1])) / 32768;
                        std::memcpy(&bytes[i], &v, 4);
                    }
                std::vector<uint8_t> out(size_t(engine->maxOutput(frames)) * outFrame);
                uint32_t produced = 0;
                ASSERT_EQ(engine->Process(bytes.data(), frames, out.data(), engine->maxOutput(frames), &produced), kOk);
                expected.insert(expected.end(), out.begin(), out.begin() + long(produced * outFrame));
                CTarnPacket2* packet = source->packetOf(bytes);
                ASSERT_EQ(source->push(packet), kOk);
                packet->Release();
            }
            std::vector<uint8_t> tail(size_t(engine->maxOutput(0)) * outFrame);
            uint32_t produced = 0;
            ASSERT_EQ(engine->Flush(tail.data(), engine->maxOutput(0), &produced), kOk);
            expected.insert(expected.end(), tail.begin(), tail.begin() + long(produced * outFrame));
            CTarnPacket2* end = source->packetOf({});
            end->SetFlags(kPacketEndOfStream);
            ASSERT_EQ(source->push(end), kOk);
            end->Release();

            std::vector<uint8_t> got;
            for (const auto& r : chain.sink->received)
                got.insert(got.end(), r.bytes.begin(), r.bytes.end());
            EXPECT_GT(expected.size(), 0u);
            EXPECT_EQ(got, expected);
        }
    }
}

}  // namespace
}  // namespace krs
