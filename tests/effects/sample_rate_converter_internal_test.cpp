/*
 * Compares the sample rate converter with a slow long double evaluation of the same interpolation
 * formula. Each test sets the formats, optionally a tap size, then calls Prepare, after which
 * design() supplies the filter parameters that Reference works from and Process converts the
 * samples. Because the reference borrows the converter's own design, it verifies the arithmetic
 * and the positions, while a separate test checks the design values against the rate ratio.
 * Further tests cover independence from packet size, a design too large to build, and accuracy
 * deep into a long stream.
 */
#include "effects/format_helpers.h"
#include "effects/sample_rate_converter.h"

#include <krs/result.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace krs {
namespace {

using test::pcmFormat;
using test::sampleAt;

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// The interpolation formula evaluated directly, tap by tap, in long double:
// output frame k at t = k fi / fo (exact), taps ceil(t - H) ... + L - 1.
struct Reference {
    long double F, H, T2;
    int L;
    long double threshold;

    long double h(long double u) const
    {
        // sin(x) / (πu) is 0 / 0 at the centre tap, so small x uses the series 1 - x² / 6, which
        // gives 1 / F there. The first dropped term is x⁴ / 120, about 8e-11 at the larger
        // threshold of 0.01 and so far below the tolerances used here.
        const long double x = kPi * u / F;
        const long double sinc =
            std::fabs(x) < threshold ? (1 - x * x / 6) / F : std::sin(x) / (kPi * u);
        // The raised cosine window is 1 at u = 0 and falls to 0 at |u| = F × T2.
        return sinc * (0.5L + 0.5L * std::cos(kPi * u / (F * T2)));
    }
    // x: one channel's input; k: output frame; fi, fo: rates.
    long double at(const std::vector<long double>& x, uint64_t k, uint32_t fi, uint32_t fo) const
    {
        // The product needs 64 bits: a minute of 48 kHz output reaches 2880000 × 44100, about
        // 1.3e11. Splitting off the whole frames before dividing keeps the fraction precise
        // however large k becomes.
        const uint64_t num = k * fi;
        const long double t = static_cast<long double>(num / fo) + static_cast<long double>(num % fo) / fo;
        const int64_t j0 = static_cast<int64_t>(std::ceil(t - H));
        long double y = 0;
        for (int i = 0; i < L; ++i) {
            const int64_t j = j0 + i;
            // Taps outside the input count as silence. With H = 9.6 the first output frame starts
            // at input frame -9, so the start of every stream depends on this.
            if (j >= 0 && j < static_cast<int64_t>(x.size()))
                y += x[j] * h(static_cast<long double>(j) - t);
        }
        return y;
    }
};

// Call this only after Prepare has succeeded, because the parameters come from the finished
// design. The last value is the limit below which h uses its series, and it differs between the
// SSE2 and extended precision forms.
Reference referenceOf(const CSampleRateConverter& c, bool sse2)
{
    const auto& d = c.design();
    return {d.cutoff, d.windowHalf, static_cast<long double>(d.halfWidth), d.taps,
            sse2 ? 0.01L : 0.001L};
}

std::vector<uint8_t> makeInput(uint16_t channels, uint16_t bits, uint32_t frames, uint32_t rate)
{
    const unsigned bytes = (bits + 7) / 8;
    std::vector<uint8_t> buffer(size_t(frames) * channels * bytes);
    // The fixed seed makes every call with the same arguments return the same bytes, so a failure
    // can be repeated.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> noise(-0.3, 0.3);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint16_t c = 0; c < channels; ++c) {
            // A sine near the top of the pass band plus noise: phase errors show.
            const double v = 0.6 * std::sin(2 * M_PI * (5000.0 + 3000 * c) * f / rate) + noise(random);
            // The sine and the noise together stay within ±0.9, so no format clips: 8-bit samples,
            // for example, lie between 128 - 114.3 and 128 + 114.3. Float samples are cut to steps
            // of 1e-6 on the next line, and integers to whole numbers.
            const double scaled = bits == 32 ? v : bits == 8 ? 128 + 127 * v : bits == 16 ? 32767 * v : 8388607 * v;
            test::putSample(buffer, bytes, size_t(f) * channels + c, std::trunc(bits == 32 ? v * 1e6 : scaled) / (bits == 32 ? 1e6 : 1));
        }
    return buffer;
}

// The input as the converter reads it: integer samples at their own scale,
// 8-bit centred and scaled by 1/127.
std::vector<long double> channelOf(const std::vector<uint8_t>& buffer, uint16_t channels, uint16_t bits,
                                   uint16_t c)
{
    const unsigned bytes = (bits + 7) / 8;
    const size_t frames = buffer.size() / bytes / channels;
    std::vector<long double> x(frames);
    for (size_t f = 0; f < frames; ++f) {
        const double v = sampleAt(buffer, bytes, f * channels + c);
        // The 8-bit scaling is done in float before widening, so the rounding of 1/127 is part of
        // the reference input and not counted as converter error.
        x[f] = bits == 8 ? static_cast<long double>(static_cast<float>(v - 128) * (1.0f / 127.0f)) : v;
    }
    return x;
}

// Output frames that n input frames allow: those whose last needed frame,
// floor(t + H), has arrived.
uint64_t expectedCount(uint64_t n, uint32_t fi, uint32_t fo, long double H)
{
    // n must be at least 1, as n - 1 is unsigned. With 3000 frames from 44100 to 48000 and H =
    // 9.6, frame 3254 needs input frame 2999 and frame 3255 needs 3000, so the count is 3255.
    uint64_t k = 0;
    while (true) {
        const uint64_t num = k * fi;
        const long double t = static_cast<long double>(num / fo) + static_cast<long double>(num % fo) / fo;
        if (static_cast<uint64_t>(std::floor(t + H)) > n - 1)
            return k;
        ++k;
    }
}

// The converter forms under test: extended precision, SSE2 alone, and SSE2
// with eight-lane vectors where this processor has them.
enum Impl { kX87, kSse2, kWide };

std::unique_ptr<CSampleRateConverter> make(Impl impl)
{
    // Wide vectors are requested only together with SSE2.
    return createSampleRateConverter(impl != kX87, impl == kWide);
}

struct RateCase {
    const char* name;
    uint32_t fi, fo;
    uint16_t channels, bits;
    Impl impl;
};
// The ratios differ in how soon their fractional positions repeat. 44100 to 48000 reduces to 147 /
// 160 and repeats after 160 output frames, while 44100 and 44101 share no factor and repeat only
// after 44101, more than these tests produce.
const RateCase kRateCases[] = {
    {"Up44To48StereoFloatSse2", 44100, 48000, 2, 32, kSse2},
    {"Up44To48StereoFloatWide", 44100, 48000, 2, 32, kWide},
    {"Up44To48StereoFloatX87", 44100, 48000, 2, 32, kX87},
    {"Down48To44Stereo16Sse2", 48000, 44100, 2, 16, kSse2},
    {"Down48To44Stereo16Wide", 48000, 44100, 2, 16, kWide},
    {"Down48To44Stereo16X87", 48000, 44100, 2, 16, kX87},
    {"Double44MonoFloatSse2", 44100, 88200, 1, 32, kSse2},
    {"Double44Mono16Wide", 44100, 88200, 1, 16, kWide},
    {"Double44Stereo8Wide", 44100, 88200, 2, 8, kWide},
    {"Half88Mono24X87", 88200, 44100, 1, 24, kX87},
    {"Half88Stereo24Wide", 88200, 44100, 2, 24, kWide},
    {"Up8To96TwelveTimesSse2", 8000, 96000, 1, 32, kSse2},
    {"Odd44To44101NoTableSse2", 44100, 44101, 2, 32, kSse2},
    {"Odd44To44101NoTableX87", 44100, 44101, 2, 16, kX87},
    {"ThreeChannels8BitSse2", 22050, 32000, 3, 8, kSse2},
};

class RateConversion : public testing::TestWithParam<RateCase> {};

TEST_P(RateConversion, MatchesTheDirectFormula)
{
    const RateCase& c = GetParam();
    const WAVEFORMATEX in = pcmFormat(c.channels, c.fi, c.bits);
    const WAVEFORMATEX out = pcmFormat(c.channels, c.fo, c.bits);
    auto converter = make(c.impl);
    converter->SetFormats(&in, &out);
    converter->SetTapSize(8);
    ASSERT_EQ(converter->Prepare(), kOk);
    const uint32_t frames = 3000;
    const std::vector<uint8_t> input = makeInput(c.channels, c.bits, frames, c.fi);
    const unsigned bytes = (c.bits + 7) / 8;
    // maxOutput is the capacity to allocate; the number of frames really written comes back in
    // produced.
    std::vector<uint8_t> output(size_t(converter->maxOutput(frames)) * c.channels * bytes);
    uint32_t produced = 0;
    ASSERT_EQ(converter->Process(input.data(), frames, output.data(), converter->maxOutput(frames), &produced),
              kOk);
    const Reference ref = referenceOf(*converter, c.impl != kX87);
    EXPECT_EQ(produced, expectedCount(frames, c.fi, c.fo, ref.H));

    const double peak = c.bits == 32 ? 1.0 : c.bits == 8 ? 1.0 : c.bits == 16 ? 32767 : 8388607;
    for (uint16_t ch = 0; ch < c.channels; ++ch) {
        const std::vector<long double> x = channelOf(input, c.channels, c.bits, ch);
        for (uint32_t k = 0; k < produced; ++k) {
            const long double y = ref.at(x, k, c.fi, c.fo);
            const double got = sampleAt(output, bytes, size_t(k) * c.channels + ch);
            // Float output is not truncated, so it is held to a tight tolerance, tighter still for
            // the extended precision form.
            if (c.bits == 32) {
                ASSERT_NEAR(got, static_cast<double>(y), (c.impl != kX87 ? 2e-6 : 1e-7) * peak)
                    << "channel " << ch << " frame " << k;
            } else if (c.bits == 8) {
                // Undoes the 1/127 scale and the centring from channelOf. One step of difference
                // is allowed because truncation magnifies tiny errors: 99.9999 becomes 99 while
                // 100.0001 becomes 100.
                const long double expected = std::trunc(std::clamp(y * 127 + 128, 0.0L, 255.0L));
                ASSERT_NEAR(got, static_cast<double>(expected), 1.0) << "channel " << ch << " frame " << k;
            } else {
                // The upper limit follows from the lower one: -(-32768) - 1 = 32767.
                const long double lo = c.bits == 16 ? -32768 : -8388608, hi = -lo - 1;
                const long double expected = std::trunc(std::clamp(y, lo, hi));
                ASSERT_NEAR(got, static_cast<double>(expected), 1.0) << "channel " << ch << " frame " << k;
            }
        }
    }
}

TEST_P(RateConversion, PacketSizesDoNotChangeTheOutput)
{
    const RateCase& c = GetParam();
    const WAVEFORMATEX in = pcmFormat(c.channels, c.fi, c.bits);
    const WAVEFORMATEX out = pcmFormat(c.channels, c.fo, c.bits);
    const uint32_t frames = 5000;
    const std::vector<uint8_t> input = makeInput(c.channels, c.bits, frames, c.fi);
    const unsigned bytes = (c.bits + 7) / 8;
    const size_t inFrameBytes = size_t(c.channels) * bytes;

    // Each run starts with a new converter, so no history passes from one run to the next. The
    // sizes repeat in turn until the input is used up, and the last packet is shortened to fit.
    auto run = [&](const std::vector<uint32_t>& sizes) {
        auto converter = make(c.impl);
        converter->SetFormats(&in, &out);
        EXPECT_EQ(converter->Prepare(), kOk);
        std::vector<uint8_t> all;
        uint32_t offset = 0;
        for (size_t i = 0; offset < frames; ++i) {
            const uint32_t n = std::min(sizes[i % sizes.size()], frames - offset);
            std::vector<uint8_t> part(size_t(converter->maxOutput(n)) * c.channels * bytes);
            uint32_t produced = 0;
            EXPECT_EQ(converter->Process(input.data() + offset * inFrameBytes, n, part.data(),
                                         converter->maxOutput(n), &produced),
                      kOk);
            // Only the produced frames are kept. A packet may yield none, as the first one-frame
            // packet does, since the filter still waits for later input.
            all.insert(all.end(), part.begin(), part.begin() + produced * inFrameBytes);
            offset += n;
        }
        return all;
    };
    const std::vector<uint8_t> whole = run({frames});
    EXPECT_FALSE(whole.empty());
    // The bytes must match exactly, with no tolerance, so both the input history and the output
    // position have to carry over unchanged between calls.
    EXPECT_EQ(run({1, 7, 1024, 1025, 333}), whole);
    EXPECT_EQ(run({4096, 3}), whole);
}

INSTANTIATE_TEST_SUITE_P(Effects, RateConversion, testing::ValuesIn(kRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RateDesign, TapsAndCutoffFollowTheRatio)
{
    struct Case {
        uint32_t fi, fo;
        int32_t taps;
        int32_t L, T2;
        float F;
    };
    // The cutoff is 1.2, multiplied by fi / fo when the rate goes down. L is 2 × F × T2 rounded
    // down: 2 × 1.2 × 8 = 19.2 gives 19, and halving gives 2 × 2.4 × 8 = 38.4, so 38.
    const Case cases[] = {
        {44100, 88200, 8, 19, 8, 1.2f},   // doubling
        {88200, 44100, 8, 38, 8, 2.4f},   // halving
        {8000, 96000, 8, 38, 16, 1.2f},   // more than ten times: T2 doubled
        {48000, 44100, 8, 20, 8, 1.2f * 48000.0f / 44100.0f},
        {44100, 48000, 4, 9, 4, 1.2f},
        {44100, 48000, 0, 19, 8, 1.2f},   // no tap size: the default
    };
    for (const Case& c : cases) {
        const WAVEFORMATEX in = pcmFormat(2, c.fi, 16), out = pcmFormat(2, c.fo, 16);
        auto converter = createSampleRateConverter(true);
        converter->SetFormats(&in, &out);
        converter->SetTapSize(c.taps);
        ASSERT_EQ(converter->Prepare(), kOk);
        EXPECT_EQ(converter->design().taps, c.L) << c.fi << " -> " << c.fo;
        EXPECT_EQ(converter->design().halfWidth, c.T2);
        EXPECT_FLOAT_EQ(converter->design().cutoff, c.F);
    }
}

TEST(RateDesign, ImpossibleDesignIsOutOfMemory)
{
    const WAVEFORMATEX in = pcmFormat(2, 44100, 16), out = pcmFormat(2, 48000, 16);
    for (bool sse2 : {true, false}) {
        auto converter = createSampleRateConverter(sse2);
        converter->SetFormats(&in, &out);
        converter->SetTapSize(0x7FFFFFFF);
        EXPECT_EQ(converter->Prepare(), kOutOfMemory);
        // Starting from 99 shows that Process writes 0 to the count even when it fails, so a
        // caller can rely on it after an error.
        uint32_t produced = 99;
        uint8_t buffer[16] = {};
        EXPECT_LT(converter->Process(buffer, 1, buffer, 1, &produced), 0);
        EXPECT_EQ(produced, 0u);
    }
}

// A minute into the stream output frame k sits at exactly k × 147 / 160
// input frames. A single-precision ratio would put it 0.03 frames off by
// then, which a 17 kHz sine turns into an error thousands of times the
// tolerance. The signal is zero except near the frames compared.
TEST(RateDesign, PositionsStayExactAfterMinutes)
{
    const uint32_t fi = 44100, fo = 48000;
    const uint32_t frames = fi * 60;  // a minute of input
    const WAVEFORMATEX in = pcmFormat(1, fi, 32), out = pcmFormat(1, fo, 32);
    for (Impl impl : {kSse2, kWide, kX87}) {
        const bool sse2 = impl != kX87;
        auto converter = make(impl);
        converter->SetFormats(&in, &out);
        ASSERT_EQ(converter->Prepare(), kOk);
        std::vector<float> input(frames, 0.0f);
        // The last 500 output frames span about 460 input frames plus the filter's reach, so 2000
        // frames of signal cover every tap they use.
        const uint32_t tail = 2000;
        std::vector<long double> x(frames, 0.0L);
        for (uint32_t f = frames - tail; f < frames; ++f) {
            input[f] = static_cast<float>(0.9 * std::sin(2 * M_PI * 17000.0 * f / fi));
            // The reference takes the sample after rounding to float, which is exactly what the
            // converter receives.
            x[f] = input[f];
        }
        std::vector<float> output(converter->maxOutput(frames));
        uint32_t produced = 0;
        ASSERT_EQ(converter->Process(input.data(), frames, output.data(), output.size(), &produced), kOk);
        const Reference ref = referenceOf(*converter, sse2);
        // Also keeps produced - 500 below from wrapping around.
        ASSERT_GT(produced, 1000u);
        for (uint32_t k = produced - 500; k < produced; ++k)
            ASSERT_NEAR(output[k], static_cast<double>(ref.at(x, k, fi, fo)), sse2 ? 2e-6 : 1e-7) << k;
    }
}

}  // namespace
}  // namespace krs
