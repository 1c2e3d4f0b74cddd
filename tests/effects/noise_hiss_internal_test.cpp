#include "effects/hiss_reducer.h"
#include "effects/noise_samples.h"

#include "effects/noise_test_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace krs {
namespace {

using test::decibels;
using test::noiseFormat;
using test::toneAmplitude;

TEST(HissReducer, CutoffFollowsTheLevelInStepsOfTwo)
{
    // The rows fit cut-off = rate * 0.005 * (50 - (level - 1) / 2) in whole-number division, once
    // the level is held to 1..100. Level 50 at 48000 gives 48000 * 0.005 * (50 - 24) = 6240. The
    // 1000 Hz row gives 500, which is the result for a rate of 2000.
    struct Case {
        int32_t level;
        uint32_t rate;
        int32_t engineLevel;
        float cutoff;
    } cases[] = {{1, 44100, 1, 11025.0f},  {2, 44100, 2, 11025.0f}, {50, 48000, 50, 6240.0f},
                 {99, 44100, 99, 220.5f},  {100, 44100, 100, 220.5f}, {0, 44100, 1, 11025.0f},
                 {-3, 44100, 1, 11025.0f}, {250, 44100, 100, 220.5f}, {1, 1000, 1, 500.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << " at " << c.rate);
        CHissReducer engine;
        engine.SetFormat(noiseFormat(c.rate, 1, 16));
        engine.SetLevel(c.level);
        EXPECT_EQ(engine.Level(), c.engineLevel);
        EXPECT_FLOAT_EQ(engine.Cutoff(), c.cutoff);
    }
}

TEST(HissReducer, UnityBelowAndThreeDecibelsDownAtTheCutoff)
{
    const uint32_t rate = 48000;
    CHissReducer engine;
    engine.SetFormat(noiseFormat(rate, 2, 32, kWaveFormatIeeeFloat));
    engine.SetLevel(50);  // 6240 Hz
    engine.Reset();
    struct Case {
        double hz;
        double db;
        double tolerance;
    } cases[] = {{50, 0.0, 0.001}, {6240, -3.0103, 0.02}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        const auto tone = test::sine(rate, c.hz, rate, 1000);
        std::vector<float> buffer(2 * tone.size());
        for (size_t i = 0; i < tone.size(); ++i)
            buffer[2 * i] = buffer[2 * i + 1] = static_cast<float>(tone[i]);
        engine.Process(buffer.data(), static_cast<uint32_t>(tone.size()));
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<double> out(tone.size());
            for (size_t i = 0; i < tone.size(); ++i)
                out[i] = buffer[2 * i + ch];
            EXPECT_NEAR(decibels(toneAmplitude(out, c.hz, rate, rate / 2) / 1000), c.db,
                        c.tolerance);
        }
    }
}

TEST(HissReducer, MoreThanSixteenChannelsPassUntouched)
{
    std::vector<int16_t> buffer(17 * 100, 1234);
    CHissReducer engine;
    engine.SetFormat(noiseFormat(44100, 17, 16));
    engine.SetLevel(100);
    // A low-pass starting from empty history would have to climb to 1234, so even this constant
    // input would show filtering.
    engine.Process(buffer.data(), 100);
    EXPECT_EQ(buffer, std::vector<int16_t>(17 * 100, 1234));
}

// The reading and writing rules every noise engine shares.
TEST(NoiseSamples, ReadAndWriteByTheFormat)
{
    struct Case {
        const char* name;
        NoiseSampleKind kind;
        std::vector<uint8_t> bytes;
        double read;
        double written;                 // value written back ...
        std::vector<uint8_t> expected;  // ... and the bytes it gives
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"u8 low", NoiseSampleKind::kU8, {0}, -128.0f / 127.0f, -2.0, {0}},
        {"u8 high", NoiseSampleKind::kU8, {255}, 127.0f / 127.0f, 0.5, {192}},  // 191.5 to even
        {"u8 nearest", NoiseSampleKind::kU8, {129}, 1.0f / 127.0f, -0.3 / 127, {128}},
        {"s16", NoiseSampleKind::kS16, {0x00, 0x80}, -32768.0, 40000.0, {0xFF, 0x7F}},
        {"s16 toward zero", NoiseSampleKind::kS16, {0x01, 0x00}, 1.0, -2.9, {0xFE, 0xFF}},
        {"s24 sign", NoiseSampleKind::kS24, {0xFF, 0xFF, 0xFF}, -1.0, -9e6, {0x00, 0x00, 0x80}},
        {"s32", NoiseSampleKind::kS32, {0x00, 0x00, 0x00, 0x80}, -2147483648.0, 3e9,
         {0xFF, 0xFF, 0xFF, 0x7F}},
        {"s32 nan", NoiseSampleKind::kS32, {0x05, 0, 0, 0}, 5.0, nan, {0x00, 0x00, 0x00, 0x80}},
        {"f32 unclamped", NoiseSampleKind::kF32, {0x00, 0x00, 0x80, 0x3F}, 1.0, 4.0,
         {0x00, 0x00, 0x80, 0x40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(noiseReadSample(c.kind, c.bytes.data()), c.read, 1e-6);
        std::vector<uint8_t> out(c.expected.size(), 0xAA);
        noiseWriteSample(c.kind, out.data(), c.written);
        EXPECT_EQ(out, c.expected);
    }
}

// A sample read and written back unchanged is the same sample: the 8-bit
// scale is not an exact binary fraction, so the write must round.
TEST(NoiseSamples, EveryEightBitValueSurvivesReadAndWrite)
{
    for (int value = 0; value < 256; ++value) {
        const uint8_t in = static_cast<uint8_t>(value);
        uint8_t out = 0;
        noiseWriteSample(NoiseSampleKind::kU8, &out, noiseReadSample(NoiseSampleKind::kU8, &in));
        EXPECT_EQ(out, in);
    }
}

TEST(NoiseSamples, KindComesFromTagAndWidth)
{
    // Integer widths round up to whole bytes: 12 bits are held in 16, and 20 in 24. Tag 1 is
    // integer and tag 3 float; a pair with no matching sample type gives kNone.
    struct Case {
        uint16_t tag;
        uint16_t bits;
        NoiseSampleKind kind;
    } cases[] = {{1, 8, NoiseSampleKind::kU8},   {1, 16, NoiseSampleKind::kS16},
                 {1, 20, NoiseSampleKind::kS24}, {1, 24, NoiseSampleKind::kS24},
                 {1, 32, NoiseSampleKind::kS32}, {3, 32, NoiseSampleKind::kF32},
                 {3, 64, NoiseSampleKind::kF64}, {1, 64, NoiseSampleKind::kNone},
                 {3, 16, NoiseSampleKind::kNone}, {1, 12, NoiseSampleKind::kS16}};
    for (const auto& c : cases)
        EXPECT_EQ(noiseSampleKindOf(noiseFormat(44100, 1, c.bits, c.tag)), c.kind)
            << c.tag << "/" << c.bits;
}

}  // namespace
}  // namespace krs
