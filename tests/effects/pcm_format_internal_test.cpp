#include "effects/format_helpers.h"
#include "effects/pcm_format.h"
#include "effects/pcm_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <string>

namespace krs {
namespace {

using test::pcmFormat;
using test::putSample;
using test::sampleAt;

// A valid count of 0 lets buildExtensible take it from bits, and the channel mask passed here is
// always 0, which selects the default for the channel count. A refused combination fails the
// calling test but still returns the structure.
WAVEFORMATEXTENSIBLE extensible(pcm::Kind kind, uint16_t channels, uint16_t bits, uint16_t valid)
{
    WAVEFORMATEXTENSIBLE f{};
    EXPECT_TRUE(pcm::buildExtensible(f, kind, channels, 44100, bits, valid, 0));
    return f;
}

using test::formatOf;
using test::putValue;
using test::Samples;
using test::valueAt;
using test::kF32;
using test::kF64;
using test::kS16;
using test::kS20;
using test::kS24;
using test::kS32;
using test::kU8;

// One sample through one kernel: the documented values of every width.
struct KernelCase {
    const char* name;
    Samples from;
    Samples to;
    double in;
    double out;
};
const KernelCase kKernelCases[] = {
    {"U8MidTo16", kU8, kS16, 0x80, 0},
    {"U8MidTo24", kU8, kS24, 0x80, 0},
    {"U8MidToFloat", kU8, kF32, 0x80, 0.0},
    {"U8MinTo16", kU8, kS16, 0x00, -32768},
    {"U8MinTo24", kU8, kS24, 0x00, -8388608},
    {"U8MinToFloat", kU8, kF32, 0x00, -1.0},
    {"U8MaxTo16", kU8, kS16, 0xFF, 32512},
    {"U8MaxTo24", kU8, kS24, 0xFF, 8323072},
    {"U8MaxToFloat", kU8, kF32, 0xFF, 0.9921875},
    {"FloatOneTo8", kF32, kU8, 1.0, 255},
    {"FloatOneTo16", kF32, kS16, 1.0, 32767},
    {"FloatOneTo24", kF32, kS24, 1.0, 8388607},
    {"FloatOneTo20", kF32, kS20, 1.0, 8388592},
    {"FloatLowClampTo8", kF32, kU8, -1.5, 0},
    {"FloatLowClampTo16", kF32, kS16, -1.5, -32768},
    {"FloatLowClampTo24", kF32, kS24, -1.5, -8388608},
    {"FloatTruncatesTowardZero16", kF32, kS16, -0.5 / 32767 * 3, -1},
    {"Top16Of24", kS24, kS16, 0x7FFFFF, 0x7FFF},
    {"Top16Of24Negative", kS24, kS16, -1, -1},
    {"Top16Of24NoRounding", kS24, kS16, 0x0001FF, 0x0001},
    {"Top8Of24", kS24, kU8, -8388608, 0},
    {"S16To8Shift", kS16, kU8, -1, 127},
    {"S16MaxTo8", kS16, kU8, 32767, 255},
    {"S16To24", kS16, kS24, -32768, -8388608},
    {"S16ToFloat", kS16, kF32, -32768, -1.0},
    {"S24ToFloat", kS24, kF32, 4194304, 0.5},
    {"S24To20ClearsLowNibble", kS24, kS20, 0x12345F, 0x123450},
    {"S20To24Unchanged", kS20, kS24, 0x12345F, 0x12345F},
    // 32-bit integers are integers: shifts to and from the other widths,
    // 2^31 to and from float.
    {"S32TopBitsTo16", kS32, kS16, 0x7FFFFFFF, 32767},
    {"S32NegativeTo16", kS32, kS16, -65537, -2},
    {"S32To24", kS32, kS24, -0x123457, -0x1235},
    {"S32To20", kS32, kS20, 0x12345678, 0x123450},
    {"S32To8", kS32, kU8, -0x80000000LL, 0},
    {"S32ToFloat", kS32, kF32, -0x80000000LL, -1.0},
    {"S32HalfToFloat", kS32, kF32, 0x40000000, 0.5},
    {"S32ToDouble", kS32, kF64, 0x7FFFFFFF, 2147483647.0 / 2147483648.0},
    {"S16To32", kS16, kS32, -32768, -0x80000000LL},
    {"S24To32", kS24, kS32, 0x7FFFFF, 0x7FFFFF00},
    {"U8To32", kU8, kS32, 0xFF, 0x7F000000},
    {"FloatOneTo32", kF32, kS32, 1.0, 2147483647},
    {"FloatLowClampTo32", kF32, kS32, -1.5, -0x80000000LL},
    {"FloatMinusOneTo32", kF32, kS32, -1.0, -2147483647},
    // 64-bit float: the rules of 32-bit float with the products in double.
    {"DoubleOneTo16", kF64, kS16, 1.0, 32767},
    {"DoubleOneTo8", kF64, kU8, 1.0, 255},
    {"DoubleLowClampTo24", kF64, kS24, -2.0, -8388608},
    {"DoubleOneTo32", kF64, kS32, 1.0, 2147483647},
    {"DoubleToFloatRounds", kF64, kF32, 1.0 + 0x1p-30, 1.0},
    {"FloatToDouble", kF32, kF64, 0.1f, double(0.1f)},
    {"S16ToDouble", kS16, kF64, -32768, -1.0},
    {"U8ToDouble", kU8, kF64, 0x00, -1.0},
};

class WidthKernel : public testing::TestWithParam<KernelCase> {};

TEST_P(WidthKernel, ConvertsOneSample)
{
    const KernelCase& c = GetParam();
    const WAVEFORMATEX in = formatOf(1, 44100, c.from);
    const WAVEFORMATEX out = formatOf(1, 44100, c.to);
    std::vector<uint8_t> buffer(8);
    putValue(buffer, c.from, 0, c.in);
    const auto record = pcm::selectWidthKernel(&in, &out);
    if (record->inPlace)
        record->inPlace(record.get(), buffer.data(), 1);
    EXPECT_EQ(valueAt(buffer, c.to, 0), c.out);
}

// The row name becomes part of the test name, so a new row needs a unique name of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Pcm, WidthKernel, testing::ValuesIn(kKernelCases),
                         [](const auto& info) { return std::string(info.param.name); });

const Samples kLayouts[] = {kU8, kS16, kS20, kS24, kS32, kF32, kF64};

std::string nameOf(Samples s) { return (s.isFloat ? "F" : s.bits == 8 ? "U" : "S") + std::to_string(s.bits); }

// What each kernel must give for one sample, written from the rules alone,
// so that a faster kernel can be held to it. Integers keep their top bits
// (an arithmetic shift, no rounding; 20-bit output clears the low nibble of
// the 24-bit value). Integer to float divides by 2^(n-1). Float to integer
// multiplies by 2^(n-1) - 1, clamps and truncates toward zero (8-bit output
// after adding 128); the arithmetic is single precision from 32-bit float
// to 8, 16, 20 and 24 bits and double precision otherwise; NaN lands on the
// top.
double expected(Samples from, Samples to, double in)
{
    const auto intBits = [](Samples s) { return s.bits == 20 ? 24 : s.bits; };
    if (!from.isFloat) {
        const long double v = from.bits == 8 ? in - 128 : in;  // signed value
        if (to.isFloat) {
            const long double f = v / std::ldexp(1.0L, intBits(from) - 1);
            return to.bits == 32 ? double(float(f)) : double(f);
        }
        const int shift = intBits(from) - intBits(to);
        long double out = shift >= 0 ? std::floor(v / std::ldexp(1.0L, shift)) : v * std::ldexp(1.0L, -shift);
        if (to.bits == 20)
            out = std::floor(out / 16) * 16;
        return double(to.bits == 8 ? out + 128 : out);
    }
    if (to.isFloat)
        return to.bits == 32 ? double(float(in)) : in;
    const int bits = intBits(to);
    const double scale = std::ldexp(1.0, bits - 1) - 1;
    const double lo = -std::ldexp(1.0, bits - 1);
    const double hi = scale;
    const bool single = from.bits == 32 && bits <= 24;
    double product = single ? double(float(in) * float(scale)) : in * scale;
    if (std::isnan(product))
        product = hi;
    product = std::clamp(product, lo, hi);
    if (to.bits == 8)
        return std::trunc(single ? double(float(product) + 128.0f) : product + 128.0);
    const double out = std::trunc(product);
    return to.bits == 20 ? std::floor(out / 16) * 16 : out;
}

// Inputs for a layout: every value of 8 and 16 bits; for the wider ones the
// extremes, the values next to them and to 0, and many random ones; floats
// add the values on either side of each truncation step near full scale,
// infinities and NaN.
std::vector<double> inputsFor(Samples s, std::mt19937& random)
{
    std::vector<double> v;
    if (s.bits == 8) {
        for (int i = 0; i < 256; ++i)
            v.push_back(i);
        return v;
    }
    if (s.bits == 16) {
        for (int i = -32768; i < 32768; ++i)
            v.push_back(i);
        return v;
    }
    if (!s.isFloat) {
        const int64_t top = (int64_t{1} << ((s.bits == 20 ? 24 : s.bits) - 1)) - 1;
        for (int64_t x : {-top - 1, -top, -1 - top / 2, int64_t{-17}, int64_t{-1}, int64_t{0}, int64_t{1},
                          int64_t{15}, int64_t{16}, top / 2, top - 1, top})
            v.push_back(double(x));
        std::uniform_int_distribution<int64_t> any(-top - 1, top);
        for (int i = 0; i < 20000; ++i)
            v.push_back(double(s.bits == 20 ? any(random) & ~int64_t{0xF} : any(random)));
        return v;
    }
    for (double x : {0.0, -0.0, 1.0, -1.0, 1.5, -1.5, 0.5, -0.5, 1e-40, -1e-300, 2.0, -2.0,
                     std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()})
        v.push_back(x);
    for (double scale : {127.0, 32767.0, 8388607.0, 2147483647.0})
        for (int k : {1, 2, 3, 1000})
            for (double sign : {1.0, -1.0}) {
                const double step = sign * (scale - k) / scale;
                v.push_back(step);
                v.push_back(std::nextafter(step, 0.0));
                v.push_back(std::nextafter(step, 2 * step));
            }
    std::uniform_real_distribution<double> any(-1.2, 1.2);
    for (int i = 0; i < 20000; ++i)
        v.push_back(any(random));
    if (s.bits == 32)
        for (double& x : v)
            x = double(float(x));
    return v;
}

// Every kernel of the table, over a whole buffer of its inputs (much longer
// than a staging block, so the in-place walk is checked too), against the
// rules.
TEST(WidthKernels, EveryPairFollowsTheRules)
{
    std::mt19937 random(11);
    for (Samples from : kLayouts) {
        const std::vector<double> inputs = inputsFor(from, random);
        for (Samples to : kLayouts) {
            if (from.bits == to.bits && from.isFloat == to.isFloat)
                continue;
            SCOPED_TRACE(nameOf(from) + " -> " + nameOf(to));
            const WAVEFORMATEX in = formatOf(1, 44100, from);
            const WAVEFORMATEX out = formatOf(1, 44100, to);
            const auto record = pcm::selectWidthKernel(&in, &out);
            if (from.bits == 20 && to.bits == 24) {
                EXPECT_EQ(record->inPlace, nullptr);  // 20 bits in 24 are already right
                continue;
            }
            ASSERT_NE(record->inPlace, nullptr);
            std::vector<uint8_t> buffer(inputs.size() * std::max(from.bytes(), to.bytes()));
            for (size_t i = 0; i < inputs.size(); ++i)
                putValue(buffer, from, i, inputs[i]);
            record->inPlace(record.get(), buffer.data(), static_cast<uint32_t>(inputs.size()));
            for (size_t i = 0; i < inputs.size(); ++i) {
                const double want = expected(from, to, inputs[i]);
                const double got = valueAt(buffer, to, i);
                ASSERT_TRUE(got == want || (std::isnan(got) && std::isnan(want)))
                    << "input " << std::setprecision(17) << inputs[i] << " gave " << got << ", not " << want;
            }
        }
    }
}

// Every kernel over a buffer much longer than its staging block gives, at
// every position, what it gives for that sample alone: the in-place walk
// never overwrites input it has still to read.
TEST(WidthKernels, LongBuffersMatchSampleBySample)
{
    std::mt19937 random(7);
    for (Samples from : kLayouts) {
        for (Samples to : kLayouts) {
            const WAVEFORMATEX in = formatOf(2, 44100, from);
            const WAVEFORMATEX out = formatOf(2, 44100, to);
            const auto record = pcm::selectWidthKernel(&in, &out);
            if (!record->inPlace)
                continue;
            const unsigned inBytes = from.bytes(), outBytes = to.bytes();
            const uint32_t frames = 1777;
            std::vector<uint8_t> buffer(frames * 2 * 8 + 8);
            for (size_t i = 0; i < frames * 2 * inBytes; ++i)
                buffer[i] = static_cast<uint8_t>(random());
            if (from.isFloat)
                for (size_t i = 0; i < frames * 2; ++i)
                    putValue(buffer, from, i, std::uniform_real_distribution<float>(-1.2f, 1.2f)(random));
            const std::vector<uint8_t> original = buffer;
            record->inPlace(record.get(), buffer.data(), frames);
            const WAVEFORMATEX monoIn = formatOf(1, 44100, from);
            const auto single = pcm::selectWidthKernel(&monoIn, &out);
            for (size_t i = 0; i < frames * 2; ++i) {
                std::vector<uint8_t> one(8);
                std::memcpy(one.data(), original.data() + i * inBytes, inBytes);
                single->inPlace(single.get(), one.data(), 1);
                ASSERT_EQ(valueAt(buffer, to, i), valueAt(one, to, 0))
                    << nameOf(from) << " -> " << nameOf(to) << " at sample " << i << " of " << outBytes;
            }
        }
    }
}

// ---- the vector kernel sets against the reference ---------------------------

pcm::Width widthOfSamples(Samples s) { return pcm::widthOf(formatOf(1, 44100, s)); }

template <class T>
void append(std::vector<uint8_t>& bytes, T v)
{
    const size_t at = bytes.size();
    bytes.resize(at + sizeof v);
    std::memcpy(bytes.data() + at, &v, sizeof v);
}

// Input bytes for a layout, in slices of at most 2^20 samples. Every value of
// 8, 16 and 24 bits. For 32-bit integers the extremes, the values next to 0,
// the ties of the rounding to float near full scale and to 2^24, and many
// random values of every magnitude. For floats the inputs of the rules test
// (the steps of every truncation near full scale), zeros, infinities, NaNs
// with payloads, subnormals, the largest values, values that overflow or
// underflow single precision, uniform values around full scale and random
// bit patterns.
std::vector<std::vector<uint8_t>> rawInputs(Samples s, std::mt19937& random)
{
    constexpr size_t kSlice = size_t{1} << 20;
    std::vector<std::vector<uint8_t>> slices;
    if (!s.isFloat && s.bits <= 24) {
        const uint32_t count = uint32_t{1} << (s.bits == 20 ? 24 : s.bits);
        for (uint32_t start = 0; start < count; start += kSlice) {
            std::vector<uint8_t>& bytes = slices.emplace_back();
            for (uint32_t v = start; v < std::min<uint32_t>(count, start + kSlice); ++v)
                for (unsigned b = 0; b < s.bytes(); ++b)
                    bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
        }
        return slices;
    }
    std::vector<uint8_t>& bytes = slices.emplace_back();
    if (!s.isFloat) {
        for (int64_t v : {-0x80000000LL, -0x7FFFFFFFLL, -2LL, -1LL, 0LL, 1LL, 2LL, 0x7FFFFFFELL, 0x7FFFFFFFLL,
                          0x7FFFFFC0LL, 0x7FFFFF40LL, -0x7FFFFFC0LL, 0x1000001LL, 0x1000003LL, -0x1000001LL})
            append(bytes, static_cast<int32_t>(v));
        for (int i = 0; i < 1 << 19; ++i) {
            const int shift = static_cast<int>(random() % 32);
            append(bytes, static_cast<int32_t>(random()) >> shift);
        }
        return slices;
    }
    std::mt19937 rulesRandom(3);
    for (double v : inputsFor(s, rulesRandom)) {
        if (s.bits == 32)
            append(bytes, static_cast<float>(v));
        else
            append(bytes, v);
    }
    if (s.bits == 32) {
        for (uint32_t bits : {0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u,
                              0x7F800001u, 0xFFC12345u, 0x7FA5A5A5u, 0x00000001u, 0x807FFFFFu, 0x00800000u,
                              0x7F7FFFFFu, 0xFF7FFFFFu, 0x3F800000u, 0xBF800000u, 0x3F7FFFFFu, 0x3F800001u})
            append(bytes, bits);
        std::uniform_real_distribution<float> nearFullScale(-1.5f, 1.5f);
        for (int i = 0; i < 1 << 18; ++i) {
            append(bytes, static_cast<uint32_t>(random()));
            append(bytes, nearFullScale(random));
        }
    } else {
        for (uint64_t bits : {0x0000000000000000ull, 0x8000000000000000ull, 0x7FF0000000000000ull,
                              0xFFF0000000000000ull, 0x7FF8000000000000ull, 0x7FF0000000000001ull,
                              0xFFF8123456789ABCull, 0x7FF4000000000000ull, 0x0000000000000001ull,
                              0x800FFFFFFFFFFFFFull, 0x7FEFFFFFFFFFFFFFull, 0x3FF0000000000001ull,
                              0x3FEFFFFFFFFFFFFFull, 0x47EFFFFFE0000000ull, 0x47EFFFFFF0000000ull,
                              0x36A0000000000000ull, 0x3690000000000001ull})
            append(bytes, bits);
        std::uniform_real_distribution<double> nearFullScale(-1.5, 1.5);
        for (int i = 0; i < 1 << 18; ++i) {
            append(bytes, (static_cast<uint64_t>(random()) << 32) | random());
            append(bytes, nearFullScale(random));
        }
    }
    return slices;
}

std::string setName(pcm::KernelSet set)
{
    switch (set) {
    case pcm::KernelSet::Sse2: return "Sse2";
    case pcm::KernelSet::Avx2: return "Avx2";
    case pcm::KernelSet::Avx512: return "Avx512";
    default: return "Reference";
    }
}

// Runs the reference and the set's kernel on copies of one buffer and holds
// the whole buffers equal: the converted samples, the input the kernel
// leaves beyond them when samples shrink, and the bytes past both.
testing::AssertionResult sameAsReference(pcm::KernelSet set, Samples from, Samples to, uint16_t channels,
                                         const uint8_t* input, uint32_t frames, size_t offset)
{
    const WAVEFORMATEX in = formatOf(channels, 44100, from);
    const WAVEFORMATEX out = formatOf(channels, 44100, to);
    const pcm::Kernel fast = pcm::widthKernel(widthOfSamples(from), widthOfSamples(to), set);
    const pcm::Kernel reference = pcm::referenceWidthKernel(widthOfSamples(from), widthOfSamples(to));
    if ((fast == nullptr) != (reference == nullptr))
        return testing::AssertionFailure() << "the set and the reference disagree on the table entry";
    if (!reference)
        return testing::AssertionSuccess();
    const size_t samples = size_t{frames} * channels;
    const size_t span = samples * std::max(from.bytes(), to.bytes());
    std::vector<uint8_t> expectedBytes(offset + span + 64, 0xA5);
    std::memcpy(expectedBytes.data() + offset, input, samples * from.bytes());
    std::vector<uint8_t> actual = expectedBytes;
    const pcm::KernelRecord record{&in, &out, nullptr, nullptr};
    reference(&record, expectedBytes.data() + offset, frames);
    fast(&record, actual.data() + offset, frames);
    const auto [a, b] = std::mismatch(actual.begin(), actual.end(), expectedBytes.begin());
    if (a == actual.end())
        return testing::AssertionSuccess();
    const size_t at = static_cast<size_t>(a - actual.begin()) - offset;
    return testing::AssertionFailure() << nameOf(from) << " -> " << nameOf(to) << ", " << frames << " frames of "
                                       << channels << ": byte " << at << " (output sample " << at / to.bytes()
                                       << ") is " << int(*a) << ", not " << int(*b);
}

class KernelSets : public testing::TestWithParam<pcm::KernelSet> {};

TEST_P(KernelSets, GiveTheReferenceBytesForEveryInput)
{
    if (!pcm::canRun(GetParam()))
        GTEST_SKIP() << "this processor cannot run the " << setName(GetParam()) << " kernels";
    std::mt19937 random(5);
    for (Samples from : kLayouts) {
        const auto slices = rawInputs(from, random);
        for (Samples to : kLayouts)
            for (const auto& slice : slices)
                ASSERT_TRUE(sameAsReference(GetParam(), from, to, 1, slice.data(),
                                            static_cast<uint32_t>(slice.size() / from.bytes()), 0));
    }
}

// Every length up to a few chunks of the widest set, with the channel
// counts multiplying it and buffers at any alignment: the staged tail, the
// walk from either end and the chunk boundaries.
TEST_P(KernelSets, GiveTheReferenceBytesAtEveryLengthAndAlignment)
{
    if (!pcm::canRun(GetParam()))
        GTEST_SKIP() << "this processor cannot run the " << setName(GetParam()) << " kernels";
    std::mt19937 random(9);
    std::vector<uint8_t> input(200 * 5 * 8);
    for (uint8_t& b : input)
        b = static_cast<uint8_t>(random());
    for (Samples from : kLayouts)
        for (Samples to : kLayouts)
            for (uint16_t channels : {1, 2, 5})
                for (uint32_t frames = 0; frames <= 200; frames += channels == 1 ? 1 : 7)
                    for (size_t offset : {0, 1, 3})
                        ASSERT_TRUE(sameAsReference(GetParam(), from, to, channels, input.data(), frames, offset));
}

INSTANTIATE_TEST_SUITE_P(Pcm, KernelSets,
                         testing::Values(pcm::KernelSet::Sse2, pcm::KernelSet::Avx2, pcm::KernelSet::Avx512),
                         [](const auto& info) { return setName(info.param); });

TEST(WidthKernels, SelectionTakesTheWidestSet)
{
    const pcm::KernelSet widest = pcm::widestKernelSet();
    EXPECT_TRUE(pcm::canRun(widest));
    for (Samples from : kLayouts)
        for (Samples to : kLayouts) {
            const WAVEFORMATEX in = formatOf(2, 44100, from);
            const WAVEFORMATEX out = formatOf(2, 44100, to);
            EXPECT_EQ(pcm::selectWidthKernel(&in, &out)->inPlace,
                      pcm::widthKernel(widthOfSamples(from), widthOfSamples(to), widest))
                << nameOf(from) << " -> " << nameOf(to);
        }
}

TEST(WidthKernels, SelectionFollowsKindAndTheTwentyBitRule)
{
    const WAVEFORMATEX s24 = pcmFormat(2, 44100, 24);
    const WAVEFORMATEXTENSIBLE e20 = extensible(pcm::Kind::Integer, 2, 20, 0);
    const WAVEFORMATEXTENSIBLE e24 = extensible(pcm::Kind::Integer, 2, 24, 24);
    EXPECT_EQ(pcm::widthOf(e20.Format), pcm::Width::S20);
    EXPECT_EQ(pcm::widthOf(e24.Format), pcm::Width::S24);
    // 24 -> 20 masks the low nibble; 20 -> 24 and equal widths need nothing.
    EXPECT_NE(pcm::selectWidthKernel(&s24, &e20.Format)->inPlace, nullptr);
    EXPECT_EQ(pcm::selectWidthKernel(&e20.Format, &s24)->inPlace, nullptr);
    EXPECT_EQ(pcm::selectWidthKernel(&s24, &e24.Format)->inPlace, nullptr);
    const WAVEFORMATEX odd = pcmFormat(2, 44100, 12);
    EXPECT_EQ(pcm::selectWidthKernel(&odd, &s24)->inPlace, nullptr);
    // 32 bits are what the kind says, in either record; 24 valid bits in a
    // 32-bit integer container are 32-bit integer samples.
    const WAVEFORMATEX s32 = formatOf(2, 44100, kS32);
    EXPECT_EQ(pcm::widthOf(s32), pcm::Width::S32);
    EXPECT_EQ(pcm::widthOf(formatOf(2, 44100, kF32)), pcm::Width::F32);
    EXPECT_EQ(pcm::widthOf(formatOf(2, 44100, kF64)), pcm::Width::F64);
    EXPECT_EQ(pcm::widthOf(extensible(pcm::Kind::Integer, 2, 32, 24).Format), pcm::Width::S32);
    EXPECT_EQ(pcm::widthOf(extensible(pcm::Kind::Float, 2, 32, 0).Format), pcm::Width::F32);
    const WAVEFORMATEX f32 = formatOf(2, 44100, kF32);
    EXPECT_NE(pcm::selectWidthKernel(&s32, &f32)->inPlace, nullptr);
}

TEST(Mixer, MixesToTheMeanAndDuplicates)
{
    struct Case {
        Samples samples;
        double left, right, mean;
    };
    const Case cases[] = {
        {kS16, -32768, 32767, 0},  // -0.5 truncates toward zero
        {kS16, 1000, 3001, 2000},
        {kU8, 0xFF, 0x00, 127},  // (1 - 128/127) / 2 × 127 + 128 = 127.5
        {kS24, -8388608, -8388608, -8388608},
        {kF32, 0.25, -0.75, -0.25},
        {kS32, 2147483647, 2147483645, 2147483646},  // beyond a float's reach
        {kS32, -2147483648.0, 1, -1073741823},
        {kF64, 1.0 / 3, 1e-17, 1.0 / 6 + 5e-18},
    };
    for (const Case& c : cases) {
        const WAVEFORMATEX stereo = formatOf(2, 44100, c.samples);
        const WAVEFORMATEX mono = formatOf(1, 44100, c.samples);
        pcm::Mixer mixer;
        mixer.SetFormat(&stereo);
        mixer.SetOutputFormat(&mono);
        std::vector<uint8_t> buffer(64);
        for (size_t f = 0; f < 3; ++f) {
            putValue(buffer, c.samples, 2 * f, c.left);
            putValue(buffer, c.samples, 2 * f + 1, c.right);
        }
        mixer.mixDown(buffer.data(), 3, buffer.data());
        for (size_t f = 0; f < 3; ++f)
            EXPECT_EQ(valueAt(buffer, c.samples, f), c.mean) << nameOf(c.samples) << ", frame " << f;

        pcm::Mixer duplicator;
        duplicator.SetFormat(&mono);
        duplicator.SetOutputFormat(&stereo);
        for (size_t f = 0; f < 3; ++f)
            putValue(buffer, c.samples, f, f == 1 ? c.left : c.right);
        duplicator.duplicate(buffer.data(), 3);
        for (size_t f = 0; f < 3; ++f) {
            EXPECT_EQ(valueAt(buffer, c.samples, 2 * f), f == 1 ? c.left : c.right);
            EXPECT_EQ(valueAt(buffer, c.samples, 2 * f + 1), f == 1 ? c.left : c.right);
        }
    }
}

TEST(Mixer, ThreeByteDuplicationRecordOnlyForMonoInput)
{
    const WAVEFORMATEX mono = pcmFormat(1, 44100, 24);
    const WAVEFORMATEX stereo = pcmFormat(2, 44100, 24);
    std::vector<uint8_t> buffer = {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0};
    auto record = pcm::selectDuplicationKernel(&mono, &stereo);
    record->inPlace(record.get(), buffer.data(), 2);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6}));
    // For stereo input the record still has a callable function, but running it must leave all
    // twelve bytes unchanged.
    record = pcm::selectDuplicationKernel(&stereo, &stereo);
    record->inPlace(record.get(), buffer.data(), 2);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6}));
}

TEST(FormatRules, ExtensibleTwentyBitUsesThreeByteContainers)
{
    const WAVEFORMATEXTENSIBLE f = extensible(pcm::Kind::Integer, 6, 20, 0);
    // The unary plus passes a temporary value to the macro instead of binding a reference to the
    // structure's member.
    EXPECT_EQ(+f.Format.wBitsPerSample, 24);
    EXPECT_EQ(+f.wValidBitsPerSample, 20);
    EXPECT_EQ(+f.Format.nBlockAlign, 18);
    EXPECT_EQ(+f.Format.nAvgBytesPerSec, 18u * 44100);
    // With six channels and a mask of 0, the default sets the lowest six bits.
    EXPECT_EQ(+f.dwChannelMask, 0x3Fu);
    // The extension size counts only what follows the 18-byte basic header: 40 - 18 = 22.
    EXPECT_EQ(+f.Format.cbSize, 22);
    EXPECT_EQ(pcm::kindOf(f.Format), pcm::Kind::Integer);
    EXPECT_EQ(pcm::validBits(f.Format), 20);
    // Valid bits may not exceed the container, so 20 in 16 is refused.
    WAVEFORMATEXTENSIBLE bad{};
    EXPECT_FALSE(pcm::buildExtensible(bad, pcm::Kind::Integer, 2, 44100, 16, 20, 0));
    EXPECT_EQ(pcm::defaultChannelMask(9), 0x80000000u);
}

TEST(FormatRules, KindNeedsTheStandardSubformat)
{
    WAVEFORMATEXTENSIBLE f = extensible(pcm::Kind::Float, 2, 32, 0);
    EXPECT_EQ(pcm::kindOf(f.Format), pcm::Kind::Float);
    // One flipped bit in the subformat identifier is enough to lose the kind, although the tag and
    // the bit depth still describe float. reshape then refuses the format.
    f.SubFormat.data4[7] ^= 1;
    EXPECT_EQ(pcm::kindOf(f.Format), pcm::Kind::None);
    EXPECT_FALSE(pcm::reshape(f.Format, 0, 1, 0));
}

TEST(FormatRules, EquivalenceLooksThroughTheExtensibleTag)
{
    const WAVEFORMATEX plain = pcmFormat(2, 44100, 16);
    const WAVEFORMATEXTENSIBLE ext = extensible(pcm::Kind::Integer, 2, 16, 0);
    EXPECT_NE(pcm::compare(plain, ext.Format), 0);
    EXPECT_TRUE(pcm::equivalent(plain, ext.Format));
    WAVEFORMATEX other = plain;
    other.nSamplesPerSec = 48000;
    EXPECT_FALSE(pcm::equivalent(plain, other));
    // Integer PCM compares its first 16 bytes only.
    other = plain;
    // cbSize starts at byte 16, just past the part compared for this tag, so the difference goes
    // unseen.
    other.cbSize = 5;
    EXPECT_EQ(pcm::compare(plain, other), 0);
    // An extension size beyond the storage never takes the comparison out of it.
    WAVEFORMATEX f1 = pcmFormat(2, 44100, 32), f2 = f1;
    f1.cbSize = f2.cbSize = 0xFFFF;
    // Both buffers are zero after the copied header, so a comparison that stays within
    // kFormatStorage finds them equal whatever cbSize claims.
    alignas(8) uint8_t a[pcm::kFormatStorage] = {}, b[pcm::kFormatStorage] = {};
    std::memcpy(a, &f1, sizeof f1);
    std::memcpy(b, &f2, sizeof f2);
    EXPECT_EQ(pcm::compare(*reinterpret_cast<WAVEFORMATEX*>(a), *reinterpret_cast<WAVEFORMATEX*>(b)), 0);
}

TEST(FormatRules, CopyTakesWhatTheTagNeedsAndNoMore)
{
    alignas(8) uint8_t source[64];
    std::memset(source, 0xAB, sizeof source);
    WAVEFORMATEX head = pcmFormat(2, 44100, 16);
    std::memcpy(source, &head, 18);
    alignas(8) uint8_t storage[pcm::kFormatStorage];
    pcm::copy(storage, reinterpret_cast<WAVEFORMATEX*>(source));
    EXPECT_EQ(storage[15], source[15]);
    EXPECT_EQ(storage[16], 0);  // tag 1 copies 16 bytes
    const WAVEFORMATEXTENSIBLE ext = extensible(pcm::Kind::Integer, 2, 24, 0);
    pcm::copy(storage, &ext.Format);
    EXPECT_EQ(std::memcmp(storage, &ext, 40), 0);
    // A source shorter than its tag claims is copied only as far as it goes.
    pcm::copy(storage, &ext.Format, 18);
    EXPECT_EQ(std::memcmp(storage, &ext, 18), 0);
    // Byte 18 held the valid bit count, 24, from the full copy before. Reading 0 shows that copy
    // clears the rest of the storage instead of leaving old bytes behind.
    EXPECT_EQ(storage[18], 0);
}

TEST(FormatRules, ReshapeAndBitChange)
{
    WAVEFORMATEX f = pcmFormat(1, 22050, 8);
    ASSERT_TRUE(pcm::reshape(f, 0, 2, 44100));
    EXPECT_EQ(+f.nBlockAlign, 2);
    EXPECT_EQ(+f.nAvgBytesPerSec, 88200u);
    // Integers stay integers up to 32 bits; only widths a kind lacks change it.
    ASSERT_TRUE(pcm::changeBits(f, 32));
    EXPECT_EQ(+f.wFormatTag, kWaveFormatPcm);
    EXPECT_EQ(+f.nBlockAlign, 8);
    ASSERT_TRUE(pcm::changeBits(f, 64));
    EXPECT_EQ(+f.wFormatTag, kWaveFormatIeeeFloat);
    EXPECT_EQ(+f.nBlockAlign, 16);
    ASSERT_TRUE(pcm::changeBits(f, 32));
    EXPECT_EQ(+f.wFormatTag, kWaveFormatIeeeFloat);
    ASSERT_TRUE(pcm::changeBits(f, 16));
    EXPECT_EQ(+f.wFormatTag, kWaveFormatPcm);
    EXPECT_EQ(+f.nBlockAlign, 4);
    WAVEFORMATEX fl = pcmFormat(2, 44100, 32);
    EXPECT_FALSE(pcm::reshape(fl, 24, 0, 0));

    WAVEFORMATEXTENSIBLE ext{};
    ASSERT_TRUE(pcm::buildExtensible(ext, pcm::Kind::Integer, 2, 44100, 24, 20, 0x3));
    ASSERT_TRUE(pcm::reshape(ext.Format, 0, 0, 48000));
    EXPECT_EQ(+ext.wValidBitsPerSample, 20);  // bits unchanged: valid bits kept
    ASSERT_TRUE(pcm::reshape(ext.Format, 16, 0, 0));
    EXPECT_EQ(+ext.wValidBitsPerSample, 16);
    ASSERT_TRUE(pcm::changeBits(ext.Format, 32));
    EXPECT_EQ(pcm::kindOf(ext.Format), pcm::Kind::Integer);
    ASSERT_TRUE(pcm::changeBits(ext.Format, 64));
    EXPECT_EQ(pcm::kindOf(ext.Format), pcm::Kind::Float);
    EXPECT_EQ(+ext.dwChannelMask, 0x3u);
    EXPECT_EQ(+ext.Format.nSamplesPerSec, 48000u);
}

// The width stage's output: the destination's samples on the stage's own
// channels, rate and mask.
TEST(FormatRules, TakeSampleOfKeepsChannelsRateAndMask)
{
    WAVEFORMATEXTENSIBLE six{};
    ASSERT_TRUE(pcm::buildExtensible(six, pcm::Kind::Integer, 6, 48000, 16, 0, 0x60F));
    const WAVEFORMATEX f32 = formatOf(2, 8000, kF32);
    WAVEFORMATEXTENSIBLE f = six;
    ASSERT_TRUE(pcm::takeSampleOf(f.Format, f32));
    EXPECT_EQ(pcm::widthOf(f.Format), pcm::Width::F32);
    EXPECT_EQ(+f.Format.nChannels, 6);
    EXPECT_EQ(+f.Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(+f.Format.nBlockAlign, 24);
    EXPECT_EQ(+f.dwChannelMask, 0x60Fu);
    // A plain record takes an extensible one's valid bits, and its mask when
    // the counts agree.
    WAVEFORMATEXTENSIBLE plain{};
    plain.Format = formatOf(6, 44100, kS32);
    WAVEFORMATEXTENSIBLE e20 = extensible(pcm::Kind::Integer, 6, 20, 0);
    e20.dwChannelMask = 0x3F;
    ASSERT_TRUE(pcm::takeSampleOf(plain.Format, e20.Format));
    EXPECT_EQ(pcm::widthOf(plain.Format), pcm::Width::S20);
    EXPECT_EQ(+plain.dwChannelMask, 0x3Fu);
    EXPECT_EQ(+plain.Format.nSamplesPerSec, 44100u);
    WAVEFORMATEX none = formatOf(2, 44100, kS16);
    none.wFormatTag = 0x55;
    EXPECT_FALSE(pcm::takeSampleOf(plain.Format, none));
}

}  // namespace
}  // namespace krs
