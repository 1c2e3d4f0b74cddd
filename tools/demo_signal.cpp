#include "demo_signal.h"

#include "hum_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace krs::tool {

namespace {

// A small deterministic generator, so the demo is the same everywhere.
class Lcg {
public:
    explicit Lcg(uint32_t seed) : m_state(seed) {}
    uint32_t next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are dropped. The 24
        // bits left divide by 2^24 in uniform(), giving values from 0 up to but not including 1.
        return m_state >> 8;
    }
    double uniform() { return next() / 16777216.0; }

private:
    uint32_t m_state;
};

// Averages the channels of each frame, so hum or clicks that are equal on both sides keep their
// full height.
std::vector<float> mono(const Audio& audio)
{
    std::vector<float> out(audio.frames());
    for (size_t f = 0; f < out.size(); ++f) {
        float sum = 0;
        for (uint16_t c = 0; c < audio.channels; ++c)
            sum += audio.samples[f * audio.channels + c];
        out[f] = sum / audio.channels;
    }
    return out;
}

}  // namespace

DemoSignal makeDemoSignal(const DemoRecipe& recipe)
{
    constexpr double kTwoPi = 2 * std::numbers::pi;
    // Notes of a minor scale between 220 and 660 Hz, well clear of the hum.
    const double scale[] = {220.0, 246.94, 261.63, 293.66, 329.63, 392.0, 440.0, 493.88, 523.25, 587.33};
    const int chords[][3] = {{0, 2, 4}, {3, 5, 7}, {1, 4, 6}, {2, 4, 8}, {0, 3, 6}, {4, 6, 9}};
    const double chordSeconds = 0.5;

    DemoSignal signal;
    Audio& audio = signal.audio;
    audio.rate = recipe.rate;
    audio.channels = 2;
    audio.bits = 16;
    const size_t frames = static_cast<size_t>(recipe.seconds * recipe.rate);
    audio.samples.assign(frames * 2, 0.0f);

    const double attack = 0.02, release = 0.08;
    for (size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / recipe.rate;
        const size_t chordIndex = static_cast<size_t>(t / chordSeconds);
        // Time within the current chord: at t = 1.3 s the chord index is 2 and local is 0.3 s. The
        // envelope is zero at the start and falls to zero at the end, so changing chords makes no
        // jump that would count as a click.
        const double local = t - chordIndex * chordSeconds;
        double envelope = std::min(1.0, local / attack) * std::exp(-1.5 * local);
        if (chordSeconds - local < release)
            envelope *= (chordSeconds - local) / release;
        const int* chord = chords[chordIndex % std::size(chords)];
        double left = 0, right = 0;
        for (int n = 0; n < 3; ++n) {
            const double base = scale[chord[n]];
            double note = 0;
            for (int h = 1; h <= 4; ++h)
                note += std::sin(kTwoPi * base * h * t) / (h * h);
            // Each note sits somewhere between the two speakers.
            const double pan = 0.25 + 0.25 * n;
            // The pans are 0.25, 0.5 and 0.75, and the two shares of a note add up to 1.
            left += note * (1 - pan);
            right += note * pan;
        }
        double hum = 0;
        for (int h = 1; h <= 3; ++h)
            hum += recipe.humAmplitude / h * std::sin(kTwoPi * recipe.humHz * h * t);
        audio.samples[2 * f] = static_cast<float>(0.18 * envelope * left + hum);
        audio.samples[2 * f + 1] = static_cast<float>(0.18 * envelope * right + hum);
    }

    // Clicks at irregular places, at least 100 ms apart and clear of both
    // ends, each a few samples of alternating sign on both channels.
    Lcg random(20261224);
    if (recipe.clicks) {
        const size_t margin = recipe.rate / 10;
        // Each click gets an equal slot between the margins. The subtraction is unsigned, so the
        // signal must be longer than 0.2 s.
        const double slot = static_cast<double>(frames - 2 * margin) / recipe.clicks;
        for (size_t k = 0; k < recipe.clicks; ++k) {
            // Lands between 20% and 80% of slot k, which keeps neighbours about 0.4 of a slot
            // apart or more. The default recipe has slots of 10657.5 frames.
            const size_t at = margin + static_cast<size_t>((k + 0.2 + 0.6 * random.uniform()) * slot);
            const size_t width = 2 + random.next() % 4;
            const double height = 0.4 + 0.4 * random.uniform();
            for (size_t i = 0; i < width && at + i < frames; ++i) {
                // Alternating signs make the second difference large, which is what countClicks
                // looks for; each further sample is 15% of the height smaller.
                const float v = static_cast<float>((i % 2 ? -height : height) * (1.0 - 0.15 * i));
                audio.samples[2 * (at + i)] += v;
                audio.samples[2 * (at + i) + 1] += v;
            }
            signal.clickFrames.push_back(at);
        }
    }
    return signal;
}

double humLevelDb(const Audio& audio, double humHz) { return humLevelDb(mono(audio), audio.rate, humHz); }

size_t countClicks(const Audio& audio)
{
    const std::vector<float> x = mono(audio);
    if (x.size() < 3 || audio.rate == 0)
        return 0;
    const size_t n = x.size();
    std::vector<double> e(n, 0.0);
    // Smooth sound nearly cancels here while a sudden jump does not. The first two entries stay
    // zero because they lack two earlier samples.
    for (size_t i = 2; i < n; ++i)
        e[i] = std::fabs(static_cast<double>(x[i]) - 2.0 * x[i - 1] + x[i - 2]);
    // Running sums give the mean of any window with one subtraction, however wide the window is.
    std::vector<double> prefix(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i)
        prefix[i + 1] = prefix[i] + e[i];

    const size_t half = audio.rate / 100;  // 10 ms either side
    const size_t merge = audio.rate / 500;  // 2 ms
    const double kRatio = 10.0, kFloor = 0.02;
    size_t clicks = 0;
    size_t last = 0;
    bool any = false;
    for (size_t i = 2; i < n; ++i) {
        // The window is cut off at both ends of the signal, and the division below uses its real
        // width; in the middle at 44100 Hz that is 883 samples.
        const size_t from = i > half ? i - half : 0;
        const size_t to = std::min(n, i + half + 1);
        const double mean = (prefix[to] - prefix[from]) / static_cast<double>(to - from);
        if (e[i] > kFloor && e[i] > kRatio * mean) {
            // The gap is measured from the latest detection, not from the start of the click, so a
            // long burst of close detections still counts once.
            if (!any || i - last > merge)
                ++clicks;
            any = true;
            last = i;
        }
    }
    return clicks;
}

}  // namespace krs::tool
