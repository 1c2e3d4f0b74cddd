#include "effects/click_detector.h"
#include "effects/crackle_reducer.h"

#include "effects/noise_test_signals.h"

#include <krs/platform/msgbox.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace krs {
namespace {

using test::noiseFormat;

// Music-like audio without corners: three sines, 16-bit, faded in (the
// silence before the stream would otherwise make its first sample a step).
std::vector<int16_t> smoothAudio(size_t frames, unsigned channels, uint32_t rate)
{
    std::vector<int16_t> out(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c) {
            const double t = static_cast<double>(i) / rate;
            // A half cosine from 0 to 1 over 1000 frames, 0.5 at frame 500, flat at both ends so
            // the fade adds no corner of its own.
            const double fade = i < 1000 ? 0.5 - 0.5 * std::cos(M_PI * i / 1000.0) : 1.0;
            // The amplitudes add up to at most 9000, and the repair tolerance of 450 used below is
            // 5 % of that. Two of the phases depend on c, so the channels differ and a mix-up
            // between them would show.
            const double v = fade * (4000 * std::sin(2 * M_PI * 97 * t + c) +
                                     3000 * std::sin(2 * M_PI * 440 * t + 2 * c) +
                                     2000 * std::sin(2 * M_PI * 1234 * t + 0.5));
            out[i * channels + c] = static_cast<int16_t>(std::lround(v));
        }
    return out;
}

// Feeds the audio in packets and collects everything produced. Every call
// gets exactly the capacity the engine asks for, followed by a guard that
// must stay untouched.
template <class Sample>
std::vector<Sample> deliver(CCrackleReducer& engine, const std::vector<Sample>& input,
                            unsigned channels, size_t packetFrames,
                            std::vector<uint32_t>* producedPerCall = nullptr)
{
    std::vector<Sample> output;
    const size_t frames = input.size() / channels;
    for (size_t at = 0; at < frames; at += packetFrames) {
        const auto count = static_cast<uint32_t>(std::min(packetFrames, frames - at));
        const uint64_t capacity = engine.MaxOutputFrames(count);
        std::vector<Sample> out(capacity * channels + 16, Sample(77));
        // A nonsense start value, so a call that leaves `produced` unset is likely to be noticed.
        uint32_t produced = 12345;
        engine.Process(input.data() + at * channels, count, out.data(), capacity, &produced);
        EXPECT_LE(produced, capacity);
        for (size_t g = capacity * channels; g < out.size(); ++g)
            EXPECT_EQ(out[g], Sample(77)) << "written past the capacity";
        output.insert(output.end(), out.begin(), out.begin() + produced * channels);
        if (producedPerCall)
            producedPerCall->push_back(produced);
    }
    // Nothing is flushed at the end, so the block still held by the engine is missing from the
    // result.
    return output;
}

TEST(ClickDetector, LengthsFollowTheRate)
{
    // The braces fill Lengths by position, so reordering its members would shift these numbers
    // without a compile error. Later tests lean on the 44100 row: maximum length 80, minimum gap
    // 10, widening 8 and block 2205, a twentieth of a second.
    struct Case {
        uint32_t rate;
        CClickDetector::Lengths l;
    } cases[] = {{44100, {110, 10, 80, 8, 440, 5, 880, 20, 100, 2205}},
                 {48000, {120, 11, 87, 9, 479, 5, 958, 22, 109, 2400}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        CClickDetector detector;
        ASSERT_TRUE(detector.SetFormat(c.rate, 1));
        const auto& l = detector.GetLengths();
        EXPECT_EQ(l.average, c.l.average);
        EXPECT_EQ(l.minGap, c.l.minGap);
        EXPECT_EQ(l.maxLength, c.l.maxLength);
        EXPECT_EQ(l.widen, c.l.widen);
        EXPECT_EQ(l.periodWindow, c.l.periodWindow);
        EXPECT_EQ(l.peakWindow, c.l.peakWindow);
        EXPECT_EQ(l.repairWindow, c.l.repairWindow);
        EXPECT_EQ(l.minPeriod, c.l.minPeriod);
        EXPECT_EQ(l.order, c.l.order);
        EXPECT_EQ(l.block, c.l.block);
        EXPECT_TRUE(detector.Detects());
    }
}

TEST(ClickDetector, LevelSetsBothThresholds)
{
    // The click threshold is 9 - level / 250, so 1000 gives 5 and 2000 gives 1. The peak threshold
    // is 0.35 of it. A new detector starts at 7.0 and 2.45, the same as level 500.
    struct Case {
        int32_t level;
        double t1;
    } cases[] = {{0, 9.0}, {250, 8.0}, {500, 7.0}, {1000, 5.0}, {2000, 1.0}};
    CClickDetector detector;
    EXPECT_DOUBLE_EQ(detector.ClickThreshold(), 7.0);
    EXPECT_DOUBLE_EQ(detector.PeakThreshold(), 2.45);
    for (const Case& c : cases) {
        detector.SetLevel(c.level);
        EXPECT_NEAR(detector.ClickThreshold(), c.t1, 1e-12) << c.level;
        EXPECT_NEAR(detector.PeakThreshold(), 0.35 * c.t1, 1e-12) << c.level;
    }
}

TEST(ClickDetector, CleanUpChecksEveryClickAndEveryGap)
{
    using Click = CClickDetector::Click;
    // With a gap limit of 10, {100, 3} ends at 103. A click at 108 is 5 away and merges into {100,
    // 11}, while one at 113 is exactly 10 away and stays separate. The length limit of 80 is
    // inclusive and applies after merging: {100, 60} and {165, 30} join to 95 and are dropped.
    struct Case {
        const char* name;
        std::vector<Click> in;
        std::vector<Click> out;
    } cases[] = {
        {"lone long click", {{100, 81}}, {}},
        {"lone click", {{100, 80}}, {{100, 80}}},
        {"close pair", {{100, 3}, {108, 3}}, {{100, 11}}},
        {"far pair", {{100, 3}, {113, 3}}, {{100, 3}, {113, 3}}},
        {"chain", {{100, 3}, {105, 2}, {110, 4}, {200, 1}}, {{100, 14}, {200, 1}}},
        {"merged too long", {{100, 60}, {165, 30}}, {}},
        {"last pair after a removal", {{0, 90}, {200, 2}, {205, 2}}, {{200, 7}}},
        {"long after short", {{100, 2}, {300, 100}, {500, 2}, {503, 1}}, {{100, 2}, {500, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Click> clicks = c.in;
        // The list is rewritten in place and the count returned; entries past that count are not
        // looked at.
        const int32_t count = CClickDetector::CleanUp(clicks.data(),
                                                      static_cast<int32_t>(clicks.size()), 80, 10);
        ASSERT_EQ(count, static_cast<int32_t>(c.out.size()));
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(clicks[i].start, c.out[i].start) << i;
            EXPECT_EQ(clicks[i].length, c.out[i].length) << i;
        }
    }
}

// Against the normal equations solved by elimination.
TEST(ClickDetector, LevinsonDurbinSolvesTheNormalEquations)
{
    std::mt19937 random(3);
    std::normal_distribution<double> noise;
    std::vector<double> x(400);
    double y1 = 0, y2 = 0;
    for (double& v : x) {  // a resonant second-order process
        v = 1.6 * y1 - 0.8 * y2 + noise(random);
        y2 = y1;
        y1 = v;
    }
    const int p = 8;
    std::vector<double> r(p + 1, 0.0);
    // Plain autocorrelation sums for lags 0 to 8, not divided by the length. A common scale
    // cancels in the equations.
    for (int k = 0; k <= p; ++k)
        for (size_t i = 0; i + k < x.size(); ++i)
            r[k] += x[i] * x[i + k];

    // The last column is the right-hand side. Row i holds r[|i - j|] and -r[i + 1], so the
    // solution has the sign of a prediction error filter whose leading coefficient is 1.
    std::vector<std::vector<double>> m(p, std::vector<double>(p + 1));
    for (int i = 0; i < p; ++i) {
        for (int j = 0; j < p; ++j)
            m[i][j] = r[std::abs(i - j)];
        m[i][p] = -r[i + 1];
    }
    // Elimination needs no row swaps, since an autocorrelation matrix of a signal that is not all
    // zero is positive definite and its pivots stay above zero.
    for (int col = 0; col < p; ++col)
        for (int row = col + 1; row < p; ++row) {
            const double f = m[row][col] / m[col][col];
            for (int j = col; j <= p; ++j)
                m[row][j] -= f * m[col][j];
        }
    std::vector<double> expected(p + 1);
    expected[0] = 1.0;
    // Back substitution from the last row up. Unknown i lands in expected[i + 1], because index 0
    // is the fixed 1.
    for (int i = p - 1; i >= 0; --i) {
        double v = m[i][p];
        for (int j = i + 1; j < p; ++j)
            v -= m[i][j] * expected[j + 1];
        expected[i + 1] = v / m[i][i];
    }

    std::vector<double> a(p + 1), scratch(p + 1);
    CClickDetector::LevinsonDurbin(r.data(), p, a.data(), scratch.data());
    for (int k = 0; k <= p; ++k)
        EXPECT_NEAR(a[k], expected[k], 1e-9) << k;
    // The process was built with 1.6 and -0.8, so the filter that undoes it starts near -1.6 and
    // 0.8. The tolerance is wide because 400 noisy samples only give an estimate.
    EXPECT_NEAR(a[1], -1.6, 0.15);
    EXPECT_NEAR(a[2], 0.8, 0.15);
}

// kBlock is the detector's block length at kRate and has to change with it.
class CrackleReducer : public testing::Test {
protected:
    static constexpr uint32_t kRate = 44100;
    static constexpr size_t kBlock = 2205;
};

TEST_F(CrackleReducer, CleanAudioComesOutUnchangedOneBlockLate)
{
    // 441 divides a block evenly, 1000 does not, and the last size completes five blocks in a
    // single call.
    for (size_t packet : {size_t(441), size_t(1000), size_t(5 * kBlock + 3)}) {
        SCOPED_TRACE(packet);
        const auto input = smoothAudio(6 * kBlock, 2, kRate);
        CCrackleReducer engine;
        ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, 2, 16)));
        std::vector<uint32_t> produced;
        const auto output = deliver(engine, input, 2, packet, &produced);
        // Out only what whole blocks allow, one block held back.
        size_t fed = 0, out = 0;
        for (uint32_t p : produced) {
            fed = std::min(fed + packet, 6 * kBlock);
            out += p;
            // With packets of 1000, 4000 frames fed contain one whole block and give nothing yet;
            // 5000 contain two and release the first 2205.
            EXPECT_EQ(out, (fed / kBlock >= 2 ? fed / kBlock - 1 : 0) * kBlock) << "after " << fed;
        }
        ASSERT_EQ(output.size(), 5 * kBlock * 2);
        // The first output sample is the first input sample. The delay shows as output that
        // arrives later, not as silence put in front.
        EXPECT_TRUE(std::equal(output.begin(), output.end(), input.begin()));
    }
}

// Every 8-bit sample goes through the engine's reading and writing, so a
// sample no click touched must come back as it went in, whatever its value.
TEST_F(CrackleReducer, CleanEightBitAudioComesOutUnchanged)
{
    std::vector<uint8_t> input(4 * kBlock);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<uint8_t>(128 + std::lround(127.4 * std::sin(2 * M_PI * 31 * i / kRate)));
    }
    ASSERT_EQ(*std::min_element(input.begin(), input.end()), 1);  // every value but 0 ...
    ASSERT_EQ(*std::max_element(input.begin(), input.end()), 255);
    CCrackleReducer engine;
    ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, 1, 8)));
    const auto output = deliver(engine, input, 1, 1000);
    ASSERT_EQ(output.size(), 3 * kBlock);
    EXPECT_TRUE(std::equal(output.begin(), output.end(), input.begin()));
}

TEST_F(CrackleReducer, SilenceStaysSilent)
{
    CCrackleReducer engine;
    ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, 1, 16)));
    const auto output = deliver(engine, std::vector<int16_t>(4 * kBlock, 0), 1, 1024);
    ASSERT_EQ(output.size(), 3 * kBlock);
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](int16_t v) { return v == 0; }));
}

// A spike in the middle of the second block, alone or with a second one
// five samples after its burst.
TEST_F(CrackleReducer, SpikesAreWidenedAndInterpolatedSmoothly)
{
    const size_t k = kBlock + 1000;
    // The expected click is the burst plus 8 samples of widening on each side. One spike makes a
    // burst of 3 from k to k + 2, so 8 + 3 + 8 = 19. With a second spike at k + 8 the bursts are 5
    // apart, merge to 11 samples and give 27 in all.
    struct Case {
        const char* name;
        std::vector<size_t> spikes;
        int32_t start, length;  // of the one click repaired
    } cases[] = {{"single", {k}, int32_t(k) - 8, 19}, {"two bursts 5 apart", {k, k + 8}, int32_t(k) - 8, 27}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto clean = smoothAudio(3 * kBlock, 1, kRate);
        auto input = clean;
        for (size_t at : c.spikes)
            input[at] = static_cast<int16_t>(std::clamp(clean[at] + 20000, -32768, 32767));
        CCrackleReducer engine;
        ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, 1, 16)));
        const auto output = deliver(engine, input, 1, 4096);
        ASSERT_EQ(output.size(), 2 * kBlock);

        // The reported start is compared with stream positions here and also serves as an index
        // into the output.
        const CClickDetector& detector = engine.Detector();
        ASSERT_EQ(detector.LastClickCount(), 1);
        EXPECT_EQ(detector.LastClicks()[0].start, c.start);
        EXPECT_EQ(detector.LastClicks()[0].length, c.length);
        for (size_t i = 0; i < output.size(); ++i) {
            // Samples outside the click must be bit-identical, not merely close, so a repair that
            // touches its surroundings fails.
            const bool inClick = i >= size_t(c.start) && i < size_t(c.start + c.length);
            if (!inClick)
                ASSERT_EQ(output[i], input[i]) << "outside the click at " << i;
            else
                EXPECT_NEAR(output[i], clean[i], 450) << "repaired sample " << i;  // 5 % of the peak
        }
    }
}

// Channels are processed two to a transform; the odd one out must not see
// its neighbour's clicks or lose its own.
TEST_F(CrackleReducer, EachChannelIsRepairedOnItsOwn)
{
    const unsigned channels = 3;
    const auto clean = smoothAudio(3 * kBlock, channels, kRate);
    auto input = clean;
    const size_t k = kBlock + 700;
    // With three channels, channel 2 is the one left without a partner. A missed click there fails
    // the tolerance check, and one leaking into the pair fails the exact checks on channels 0 and
    // 1.
    input[k * channels + 2] = 25000;
    CCrackleReducer engine;
    ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, channels, 16)));
    const auto output = deliver(engine, input, channels, 3000);
    ASSERT_EQ(output.size(), 2 * kBlock * channels);
    for (size_t i = 0; i < 2 * kBlock; ++i) {
        EXPECT_EQ(output[i * channels], input[i * channels]);
        EXPECT_EQ(output[i * channels + 1], input[i * channels + 1]);
        EXPECT_NEAR(output[i * channels + 2], clean[i * channels + 2], 450) << i;
    }
}

TEST_F(CrackleReducer, FloatAudioIsRepairedToo)
{
    const auto clean16 = smoothAudio(3 * kBlock, 1, kRate);
    std::vector<float> clean(clean16.begin(), clean16.end());
    // Scaled to the float range, the peak of 9000 becomes about 0.275, which makes the 5 %
    // tolerance 0.014. The added 0.6 equals about 19660 steps of 16-bit audio.
    for (float& v : clean)
        v /= 32768.0f;
    auto input = clean;
    input[kBlock + 1500] += 0.6f;
    CCrackleReducer engine;
    ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, 1, 32, kWaveFormatIeeeFloat)));
    const auto output = deliver(engine, input, 1, 2000);
    ASSERT_EQ(output.size(), 2 * kBlock);
    for (size_t i = 0; i < output.size(); ++i)
        EXPECT_NEAR(output[i], clean[i], 0.014) << i;  // 5 % of the peak
}

// At the most sensitive thresholds a corner-filled stretch of silence is a
// burst; past Lmax it is taken to be sound and kept.
TEST_F(CrackleReducer, BurstLongerThanLmaxIsLeftAlone)
{
    auto input = std::vector<int16_t>(3 * kBlock, 0);
    auto burst = [&](size_t at, size_t length) {
        // The sign flips at each sample, so the burst has a corner everywhere and no smooth part
        // inside.
        for (size_t i = 0; i < length; ++i)
            input[at + i] = i % 2 ? -6000 : 6000;
    };
    // 100 samples exceed the limit of 80 and must survive; the 10 further on are short enough to
    // be repaired. Over a thousand samples of silence between them keep the two from merging.
    burst(kBlock + 300, 100);
    burst(kBlock + 1500, 10);
    CCrackleReducer engine;
    ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, 1, 16)));
    // Level 2000 lowers the click threshold to 1.0.
    engine.SetLevel(2000);
    const auto output = deliver(engine, input, 1, 4096);
    ASSERT_EQ(output.size(), 2 * kBlock);
    EXPECT_TRUE(std::equal(output.begin() + kBlock + 250, output.begin() + kBlock + 450,
                           input.begin() + kBlock + 250));
    // The neighbours of the short burst are silent, so the interpolation has to yield exact zeros.
    for (size_t i = kBlock + 1450; i < kBlock + 1560; ++i)
        EXPECT_EQ(output[i], 0) << "short burst at " << i;
}

TEST_F(CrackleReducer, SquareWaveIsNotAltered)
{
    std::vector<int16_t> input(4 * kBlock);
    // Half a period is 50 samples, so the same pair of edges returns each 100 samples.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (i / 50) % 2 ? -8000 : 8000;
    CCrackleReducer engine;
    ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, 1, 16)));
    const auto output = deliver(engine, input, 1, 4410);
    ASSERT_EQ(output.size(), 3 * kBlock);
    // The edges of the first period have no earlier one to repeat (before
    // the stream there is silence); from the second period on nothing moves.
    EXPECT_TRUE(std::equal(output.begin() + 100, output.end(), input.begin() + 100));
}

// Rates where windows and widenings round to nothing: no division by zero,
// whole blocks still come out.
TEST_F(CrackleReducer, LowRatesNeverDivideByZero)
{
    for (uint32_t rate : {1000u, 2000u, 2700u, 4000u, 8000u, 11025u, 12000u}) {
        SCOPED_TRACE(rate);
        CCrackleReducer engine;
        ASSERT_TRUE(engine.SetFormat(noiseFormat(rate, 1, 16)));
        // The block length depends on the rate, so it is asked from the engine instead of using
        // kBlock.
        const size_t block = engine.BlockFrames();
        ASSERT_GT(block, 0u);
        auto input = smoothAudio(4 * block, 1, rate);
        // Each seventh sample is a spike of alternating sign, so the detector has plenty to work
        // on at whatever lengths the rate leaves it.
        for (size_t i = 0; i < input.size(); i += 7)
            input[i] = (i / 7) % 2 ? 30000 : -30000;  // corners everywhere
        const auto output = deliver(engine, input, 1, 500);
        EXPECT_EQ(output.size(), 3 * block);
        // At a rate where the detector reports that it cannot work, the blocks are still delayed
        // but must not be altered.
        if (!engine.Detector().Detects()) {
            EXPECT_TRUE(std::equal(output.begin(), output.end(), input.begin()));
        }
    }
}

// The counter is static because the engine takes a plain function without a context. A negative
// value means no limit. With 3, three calls succeed and the fourth and later ones return null,
// since the counter stays at 0.
struct Allocations {
    static inline int callsLeft = -1;  // fail when it reaches 0
    static void* allocate(size_t bytes)
    {
        if (callsLeft == 0)
            return nullptr;
        if (callsLeft > 0)
            --callsLeft;
        return std::malloc(bytes);
    }
};

// The strings are owned copies, because the hook only receives views. The flags start at a value
// unlike kMbOk, so a hook that was not called cannot look right.
struct SeenBoxes {
    int count = 0;
    std::u16string text, caption;
    uint32_t flags = 0xFFFF;
};

// Stands in for the real message box and answers at once with OK, so the test does not wait for a
// user. `context` is the SeenBoxes registered with the hook.
int32_t recordBox(void* context, platform::WindowHandle owner, std::u16string_view text,
                  std::u16string_view caption, uint32_t flags)
{
    auto* seen = static_cast<SeenBoxes*>(context);
    EXPECT_EQ(owner, nullptr);
    ++seen->count;
    seen->text = text;
    seen->caption = caption;
    seen->flags = flags;
    return platform::kIdOk;
}

TEST_F(CrackleReducer, AllocationFailureShowsTheMessageAndPassesAudioThrough)
{
    SeenBoxes seen;
    platform::setMessageBoxHook(recordBox, &seen);
    int failures = 0;
    // Each round lets one more allocation succeed, until SetFormat gets all it asks for and the
    // loop ends.
    for (int failAt = 0;; ++failAt) {
        SCOPED_TRACE(failAt);
        // Set before the engine is built, so allocations in its constructor would count as well.
        Allocations::callsLeft = failAt;
        CCrackleReducer engine(Allocations::allocate);
        seen.count = 0;
        const bool ok = engine.SetFormat(noiseFormat(kRate, 2, 16));
        // The limit is lifted before any audio is processed, so what follows tests the state left
        // by the failure and not a new one.
        Allocations::callsLeft = -1;
        if (ok) {
            EXPECT_EQ(seen.count, 0);
            EXPECT_FALSE(engine.PassesThrough());
            break;
        }
        ++failures;
        EXPECT_EQ(seen.count, 1);
        EXPECT_EQ(seen.text, u"buffer allocate failed.");
        EXPECT_EQ(seen.caption, u"error !");
        EXPECT_EQ(seen.flags, platform::kMbOk);
        EXPECT_TRUE(engine.PassesThrough());
        auto input = smoothAudio(3 * kBlock, 2, kRate);
        // A spike that a working engine would repair, so equal output proves the audio was passed
        // through.
        input[2 * (kBlock + 100)] = 30000;
        const auto output = deliver(engine, input, 2, 1000);
        // The sizes must match too: in this state no block is held back.
        EXPECT_EQ(output, input);
    }
    // The hook points at the local `seen`, so it has to be removed before that goes out of scope.
    platform::setMessageBoxHook(nullptr, nullptr);
    // Guards against a loop that ends at once because the engine does not use the given allocator.
    EXPECT_GT(failures, 10);
}

// Drained wherever the audio stops (priming, a block waiting, part of the
// next one), the engine gives out exactly the frames it held; audio that
// follows comes out one block late again, with the held audio as context.
TEST_F(CrackleReducer, DrainGivesOutEveryHeldFrameAndGoesOn)
{
    for (size_t end : {size_t(1500), kBlock + 100, 3 * kBlock, 3 * kBlock + 700}) {
        SCOPED_TRACE(end);
        const auto input = smoothAudio(end + 3 * kBlock, 2, kRate);
        CCrackleReducer engine;
        ASSERT_TRUE(engine.SetFormat(noiseFormat(kRate, 2, 16)));
        auto output = deliver(engine, std::vector<int16_t>(input.begin(), input.begin() + 2 * end), 2, 1000);
        const uint32_t held = engine.HeldFrames();
        EXPECT_EQ(output.size() / 2 + held, end);
        std::vector<int16_t> tail(2 * held + 16, 77);
        EXPECT_EQ(engine.Drain(tail.data(), held), held);
        EXPECT_TRUE(std::all_of(tail.begin() + 2 * held, tail.end(), [](int16_t v) { return v == 77; }));
        EXPECT_EQ(engine.HeldFrames(), 0u);
        output.insert(output.end(), tail.begin(), tail.begin() + 2 * held);
        const auto more = deliver(engine, std::vector<int16_t>(input.begin() + 2 * end, input.end()), 2, 1000);
        output.insert(output.end(), more.begin(), more.end());
        ASSERT_EQ(output.size(), 2 * (end + 2 * kBlock));
        EXPECT_TRUE(std::equal(output.begin(), output.end(), input.begin()));
    }
}

struct LargestRequest {
    static inline size_t bytes = 0;
    static void* allocate(size_t n)
    {
        bytes = std::max(bytes, n);
        return n > (size_t{64} << 20) ? nullptr : std::malloc(n);
    }
};

// A rate or channel count read from a damaged file must not size the
// engine's buffers: past what a block may hold the audio goes through as it
// is, with no large request and no failure message; a high rate that is
// still plausible is filtered.
TEST_F(CrackleReducer, ImplausibleFormatsPassThroughWithinBoundedMemory)
{
    struct Case {
        const char* name;
        uint32_t rate;
        uint16_t channels;
        bool filters;
    } cases[] = {{"RateFieldAllOnes", 0xFFFFFFFF, 2, false},
                 {"ThousandsOfChannels", 48000, 4096, false},
                 {"HighButPlausible", 768000, 8, true}};
    SeenBoxes seen;
    platform::setMessageBoxHook(recordBox, &seen);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LargestRequest::bytes = 0;
        CCrackleReducer engine(LargestRequest::allocate);
        EXPECT_TRUE(engine.SetFormat(noiseFormat(c.rate, c.channels, 16)));
        EXPECT_EQ(seen.count, 0);
        EXPECT_LE(LargestRequest::bytes, size_t{64} << 20);
        EXPECT_EQ(engine.PassesThrough(), !c.filters);
        if (!c.filters) {
            const auto input = smoothAudio(300, c.channels, 44100);
            EXPECT_EQ(deliver(engine, input, c.channels, 128), input);
        }
    }
    platform::setMessageBoxHook(nullptr, nullptr);
}

}  // namespace
}  // namespace krs
