/*
 * Checks PCM width conversion, mixing between mono and stereo, and the rules for building,
 * comparing, copying and changing wave formats. The conversion tests select a kernel record from
 * an input and an output format, run its inPlace function over a byte buffer and read the samples
 * back; a null inPlace means the buffer stays as it is. The format tests call the pcm functions
 * directly and look at the resulting fields or bytes. Samples travel through putSample and
 * sampleAt as doubles, with 8-bit values unsigned and 32-bit values in float.
 */
#include "effects/format_helpers.h"
#include "effects/pcm_format.h"

#include <gtest/gtest.h>

#include <cmath>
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

// One sample through one kernel: the documented values of every width.
struct KernelCase {
    const char* name;
    uint16_t fromBits;
    uint16_t toBits;
    double in;
    double out;
};
// Widening from 8 bits subtracts 128 and shifts: 0xFF becomes 127, then 127 × 256 = 32512 for 16
// bits and 127 / 128 = 0.9921875 for float. Float to integer clamps and scales by the positive
// maximum, so 1.0 gives 32767, and -1.5 / 32767 scales to -1.5 and truncates to -1, where rounding
// down would give -2. Narrowing integers drops low bits: -1 in 16 bits shifts to -1 and is
// re-centred to 127. A 20-bit target clears the low nibble, turning 8388607 into 8388592.
const KernelCase kKernelCases[] = {
    {"U8MidTo16", 8, 16, 0x80, 0},
    {"U8MidTo24", 8, 24, 0x80, 0},
    {"U8MidToFloat", 8, 32, 0x80, 0.0},
    {"U8MinTo16", 8, 16, 0x00, -32768},
    {"U8MinTo24", 8, 24, 0x00, -8388608},
    {"U8MinToFloat", 8, 32, 0x00, -1.0},
    {"U8MaxTo16", 8, 16, 0xFF, 32512},
    {"U8MaxTo24", 8, 24, 0xFF, 8323072},
    {"U8MaxToFloat", 8, 32, 0xFF, 0.9921875},
    {"FloatOneTo8", 32, 8, 1.0, 255},
    {"FloatOneTo16", 32, 16, 1.0, 32767},
    {"FloatOneTo24", 32, 24, 1.0, 8388607},
    {"FloatOneTo20", 32, 20, 1.0, 8388592},
    {"FloatLowClampTo8", 32, 8, -1.5, 0},
    {"FloatLowClampTo16", 32, 16, -1.5, -32768},
    {"FloatLowClampTo24", 32, 24, -1.5, -8388608},
    {"FloatTruncatesTowardZero16", 32, 16, -0.5 / 32767 * 3, -1},
    {"Top16Of24", 24, 16, 0x7FFFFF, 0x7FFF},
    {"Top16Of24Negative", 24, 16, -1, -1},
    {"Top16Of24NoRounding", 24, 16, 0x0001FF, 0x0001},
    {"Top8Of24", 24, 8, -8388608, 0},
    {"S16To8Shift", 16, 8, -1, 127},
    {"S16MaxTo8", 16, 8, 32767, 255},
    {"S16To24", 16, 24, -32768, -8388608},
    {"S16ToFloat", 16, 32, -32768, -1.0},
    {"S24ToFloat", 24, 32, 4194304, 0.5},
    {"S24To20ClearsLowNibble", 24, 20, 0x12345F, 0x123450},
    {"S20To24Unchanged", 20, 24, 0x12345F, 0x12345F},
};

class WidthKernel : public testing::TestWithParam<KernelCase> {};

TEST_P(WidthKernel, ConvertsOneSample)
{
    const KernelCase& c = GetParam();
    const WAVEFORMATEX in = pcmFormat(1, 44100, c.fromBits);
    const WAVEFORMATEX out = pcmFormat(1, 44100, c.toBits);
    // Rounding up to whole bytes puts 20-bit samples in three bytes, the same as 24-bit ones.
    const unsigned inBytes = (c.fromBits + 7) / 8, outBytes = (c.toBits + 7) / 8;
    std::vector<uint8_t> buffer(8);
    putSample(buffer, inBytes, 0, c.in);
    const auto record = pcm::selectWidthKernel(&in, &out);
    // The 20 to 24 row has no function to run, so its expected value is simply the input read
    // back.
    if (record->inPlace)
        record->inPlace(record.get(), buffer.data(), 1);
    // The comparison can be exact because every expected value, including the float ones, is
    // represented without rounding.
    EXPECT_EQ(sampleAt(buffer, outBytes, 0), c.out);
}

// The row name becomes part of the test name, so a new row needs a unique name of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Pcm, WidthKernel, testing::ValuesIn(kKernelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every kernel over a buffer much longer than its staging block gives, at
// every position, what it gives for that sample alone: the in-place walk
// never overwrites input it has still to read.
TEST(WidthKernels, LongBuffersMatchSampleBySample)
{
    const uint16_t widths[] = {8, 16, 20, 24, 32};
    std::mt19937 random(7);
    for (uint16_t from : widths) {
        for (uint16_t to : widths) {
            const WAVEFORMATEX in = pcmFormat(2, 44100, from);
            const WAVEFORMATEX out = pcmFormat(2, 44100, to);
            const auto record = pcm::selectWidthKernel(&in, &out);
            if (!record->inPlace)
                continue;
            const unsigned inBytes = (from + 7) / 8, outBytes = (to + 7) / 8;
            const uint32_t frames = 1777;
            // Sized for the widest result, two channels of four bytes, because a widening kernel
            // writes beyond the end of its input: 1777 frames grow from 3554 bytes at 8 bits to
            // 14216 as float.
            std::vector<uint8_t> buffer(frames * 2 * 4 + 8);
            for (size_t i = 0; i < frames * 2 * inBytes; ++i)
                buffer[i] = static_cast<uint8_t>(random());
            // Random bytes read as floats could be NaN, which never compares equal. These values
            // replace them and reach past ±1 so that the clamps are exercised too.
            if (from == 32)
                for (size_t i = 0; i < frames * 2; ++i)
                    putSample(buffer, 4, i, std::uniform_real_distribution<float>(-1.2f, 1.2f)(random));
            // The kernel destroys its input, so the sample-by-sample pass below needs this copy.
            const std::vector<uint8_t> original = buffer;
            record->inPlace(record.get(), buffer.data(), frames);
            // With a mono input format a frame count of 1 means a single sample, so each sample
            // can be converted with no neighbour to disturb it.
            const WAVEFORMATEX monoIn = pcmFormat(1, 44100, from);
            const auto single = pcm::selectWidthKernel(&monoIn, &out);
            for (size_t i = 0; i < frames * 2; ++i) {
                std::vector<uint8_t> one(8);
                std::memcpy(one.data(), original.data() + i * inBytes, inBytes);
                single->inPlace(single.get(), one.data(), 1);
                ASSERT_EQ(sampleAt(buffer, outBytes, i), sampleAt(one, outBytes, 0))
                    << from << " -> " << to << " at sample " << i;
            }
        }
    }
}

TEST(WidthKernels, SelectionFollowsTheTwentyBitRule)
{
    const WAVEFORMATEX s24 = pcmFormat(2, 44100, 24);
    const WAVEFORMATEXTENSIBLE e20 = extensible(pcm::Kind::Integer, 2, 20, 0);
    const WAVEFORMATEXTENSIBLE e24 = extensible(pcm::Kind::Integer, 2, 24, 24);
    // Both formats have 24-bit containers, so the width has to come from the valid bits to tell
    // them apart.
    EXPECT_EQ(pcm::kernelWidth(e20.Format), 20u);
    EXPECT_EQ(pcm::kernelWidth(e24.Format), 24u);
    // 24 -> 20 masks the low nibble; 20 -> 24 and equal widths need nothing.
    EXPECT_NE(pcm::selectWidthKernel(&s24, &e20.Format)->inPlace, nullptr);
    EXPECT_EQ(pcm::selectWidthKernel(&e20.Format, &s24)->inPlace, nullptr);
    EXPECT_EQ(pcm::selectWidthKernel(&s24, &e24.Format)->inPlace, nullptr);
    const WAVEFORMATEX odd = pcmFormat(2, 44100, 12);
    // An unsupported width such as 12 still yields a record that can be dereferenced. A null
    // inPlace therefore does not by itself say that the two formats match.
    EXPECT_EQ(pcm::selectWidthKernel(&odd, &s24)->inPlace, nullptr);
}

TEST(Mixer, MixesToTheMeanAndDuplicates)
{
    struct Case {
        uint16_t bits;
        double left, right, mean;
    };
    // The mean is taken without wrapping in the sample's own width: two 24-bit minimums add up to
    // -16777216 and still average to -8388608. Halves truncate toward zero, as in (1000 + 3001) /
    // 2 = 2000.5 giving 2000.
    const Case cases[] = {
        {16, -32768, 32767, 0},  // -0.5 truncates toward zero
        {16, 1000, 3001, 2000},
        {8, 0xFF, 0x00, 127},  // (1 - 128/127) / 2 × 127 + 128 = 127.5
        {24, -8388608, -8388608, -8388608},
        {32, 0.25, -0.75, -0.25},
    };
    for (const Case& c : cases) {
        const WAVEFORMATEX stereo = pcmFormat(2, 44100, c.bits);
        const WAVEFORMATEX mono = pcmFormat(1, 44100, c.bits);
        pcm::Mixer mixer;
        mixer.SetFormat(&stereo);
        mixer.SetOutputFormat(&mono);
        const unsigned bytes = (c.bits + 7) / 8;
        std::vector<uint8_t> buffer(32);
        for (size_t f = 0; f < 3; ++f) {
            putSample(buffer, bytes, 2 * f, c.left);
            putSample(buffer, bytes, 2 * f + 1, c.right);
        }
        // Source and destination are the same buffer, so mono frames land on top of the stereo
        // input. Three frames are needed to show that later input survives the earlier writes.
        mixer.mixDown(buffer.data(), 3, buffer.data());
        for (size_t f = 0; f < 3; ++f)
            EXPECT_EQ(sampleAt(buffer, bytes, f), c.mean) << c.bits << " bits, frame " << f;

        // Duplication grows the data in place: writing frame 0 as a pair covers the slot where
        // mono frame 1 was. Frame 1 takes a different value from its neighbours wherever left and
        // right differ, so an overwritten frame shows up.
        pcm::Mixer duplicator;
        duplicator.SetFormat(&mono);
        duplicator.SetOutputFormat(&stereo);
        for (size_t f = 0; f < 3; ++f)
            putSample(buffer, bytes, f, f == 1 ? c.left : c.right);
        duplicator.duplicate(buffer.data(), 3);
        for (size_t f = 0; f < 3; ++f) {
            EXPECT_EQ(sampleAt(buffer, bytes, 2 * f), f == 1 ? c.left : c.right);
            EXPECT_EQ(sampleAt(buffer, bytes, 2 * f + 1), f == 1 ? c.left : c.right);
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
    // The arguments are bits, channels and rate, and a 0 keeps the current value. Two channels of
    // one byte give a block of 2 and 2 × 44100 = 88200 bytes per second.
    ASSERT_TRUE(pcm::reshape(f, 0, 2, 44100));
    EXPECT_EQ(+f.nBlockAlign, 2);
    EXPECT_EQ(+f.nAvgBytesPerSec, 88200u);
    ASSERT_TRUE(pcm::changeBits(f, 32));
    EXPECT_EQ(+f.wFormatTag, kWaveFormatIeeeFloat);
    EXPECT_EQ(+f.nBlockAlign, 8);
    ASSERT_TRUE(pcm::changeBits(f, 16));
    EXPECT_EQ(+f.wFormatTag, kWaveFormatPcm);
    EXPECT_EQ(+f.nBlockAlign, 4);
    WAVEFORMATEX fl = pcmFormat(2, 44100, 32);
    // reshape keeps the sample kind, so it refuses 24 bits for float. changeBits is the call that
    // switches between integer and float, as above.
    EXPECT_FALSE(pcm::reshape(fl, 24, 0, 0));

    WAVEFORMATEXTENSIBLE ext{};
    ASSERT_TRUE(pcm::buildExtensible(ext, pcm::Kind::Integer, 2, 44100, 24, 20, 0x3));
    ASSERT_TRUE(pcm::reshape(ext.Format, 0, 0, 48000));
    EXPECT_EQ(+ext.wValidBitsPerSample, 20);  // bits unchanged: valid bits kept
    ASSERT_TRUE(pcm::reshape(ext.Format, 16, 0, 0));
    // A new container size resets the valid bits to match, since the old 20 would not fit in 16.
    EXPECT_EQ(+ext.wValidBitsPerSample, 16);
    ASSERT_TRUE(pcm::changeBits(ext.Format, 32));
    EXPECT_EQ(pcm::kindOf(ext.Format), pcm::Kind::Float);
    // The mask and the rate set earlier must survive both reshape and changeBits.
    EXPECT_EQ(+ext.dwChannelMask, 0x3u);
    EXPECT_EQ(+ext.Format.nSamplesPerSec, 48000u);
}

}  // namespace
}  // namespace krs
