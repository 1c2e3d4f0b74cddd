#pragma once

// Seeded music with clicks, and the measures a click repair is judged by.
// The benchmark and the engine's tests share it, so a figure in one is a
// figure in the other.
//
// The music: five voices playing notes one after another, each note a
// fundamental between 98 Hz and 1 kHz with up to six partials, a slow
// vibrato, a soft attack, an exponential decay and a release; the voices are
// panned across the two channels, over a darkened noise floor about 60 dB
// below full scale in each channel. Nothing in it has a corner.
//
// The clicks: 40 a second in all, where a click is one burst in one channel
// (a quarter of the bursts strike both channels at once, the second a
// little weaker, and count twice), at random times, of four shapes: a spike
// of one to three samples, a ringing of 3 to 12 that decays to 2 %, a sharp
// step that falls exponentially (time constant 0.7 to 3 samples) to 1 %,
// and a windowed noise burst of 3 to 16; each with a peak between −30 and
// −4 dB of full scale, spread evenly in decibels. Wider or fainter bursts
// stop being a test of the repair: with the true extent and a model fitted
// to the clean music, least-squares interpolation of order 80 already cuts
// only about 97 % of these by 20 dB, the faintest being lost in the music. Within
// one channel the windows of two clicks (below) never overlap.
//
// The measures, over the whole file save `edgeSeconds` at either end (where
// an engine lacks context or has not emitted its last block):
// - SNR: 10 log10 of the clean signal's energy over the energy of output −
//   clean, both channels together;
// - a click is cut by 20 dB when the energy of output − clean in its window
//   (the burst plus `kWindowSeconds` on either side) is at most a hundredth
//   of the energy of input − clean there;
// - where the output's error lies: in the windows of clicks left exactly as
//   they were (missed), on the burst samples of the others (the repair
//   itself), on the clean samples of their windows (repairs wider than the
//   burst) and outside every window (repairs of what was no click).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace krs::clicksignal {

inline constexpr double kWindowSeconds = 0.002;
inline constexpr double kEdgeSeconds = 0.25;

// splitmix64: the same numbers on every compiler and library, unlike the
// standard distributions.
class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int between(int lo, int hi) { return lo + static_cast<int>(uniform() * (hi - lo + 1)); }  // [lo, hi]
    double gauss()
    {
        const double u = 1.0 - uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * uniform());
    }

private:
    uint64_t m_state;
};

enum class Shape : uint8_t { kSpike, kRinging, kStep, kNoise };

struct Click {
    size_t frame;      // first sample of the burst
    unsigned channel;
    uint32_t width;    // samples of the burst
    Shape shape;
    double peakDb;     // of full scale
};

struct Signal {
    uint32_t rate = 44100;
    unsigned channels = 2;
    std::vector<int16_t> clean;  // interleaved
    std::vector<int16_t> noisy;  // clean + clicks
    std::vector<Click> clicks;   // in order of frame
    size_t frames() const { return clean.size() / channels; }
};

namespace detail {

inline int16_t toInt16(double v)
{
    return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
}

// The music, in units of 16-bit full scale, frames × 2 interleaved.
inline std::vector<double> music(Random& random, size_t frames, uint32_t rate)
{
    constexpr double kPi = std::numbers::pi;
    std::vector<double> out(2 * frames, 0.0);
    const double fs = rate;
    for (int voice = 0; voice < 5; ++voice) {
        size_t at = static_cast<size_t>(random.uniform(0.0, 0.4) * fs);
        while (at < frames) {
            const size_t length = static_cast<size_t>(random.uniform(0.25, 1.5) * fs);
            const double f0 = 440.0 * std::pow(2.0, (random.between(43, 84) - 69) / 12.0);
            const int partials = random.between(2, 6);
            double amplitude[6];
            for (int h = 0; h < partials; ++h)
                amplitude[h] = std::pow(h + 1.0, -random.uniform(0.8, 1.6));
            const double level = random.uniform(0.03, 0.10) * 32767.0;
            const double pan = random.uniform(0.15, 0.85);
            const double gain[2] = {level * std::sqrt(1.0 - pan), level * std::sqrt(pan)};
            const double vibratoRate = random.uniform(4.5, 6.5);
            const double vibratoDepth = random.uniform(0.0, 0.005);
            const double vibratoPhase = random.uniform(0.0, 2 * kPi);
            const double attack = random.uniform(0.015, 0.06) * fs;
            const double release = random.uniform(0.03, 0.08) * fs;
            const double decay = 1.0 / (random.uniform(0.2, 1.0) * fs);
            const size_t end = std::min(frames, at + length);
            double phase = random.uniform(0.0, 2 * kPi);
            for (size_t i = at; i < end; ++i) {
                const double t = static_cast<double>(i - at);
                double envelope = std::exp(-decay * t);
                if (t < attack)
                    envelope *= 0.5 - 0.5 * std::cos(kPi * t / attack);
                const double left = static_cast<double>(at + length - i);
                if (left < release)
                    envelope *= 0.5 - 0.5 * std::cos(kPi * left / release);
                const double f = f0 * (1.0 + vibratoDepth * std::sin(2 * kPi * vibratoRate * t / fs +
                                                                   vibratoPhase));
                phase += 2 * kPi * f / fs;
                // sin(hθ) by the Chebyshev recursion; partials past 18 kHz
                // are left out.
                const double s1 = std::sin(phase), c2 = 2.0 * std::cos(phase);
                double prev = 0.0, cur = s1, v = 0.0;
                for (int h = 0; h < partials && (h + 1) * f < 18000.0; ++h) {
                    v += amplitude[h] * cur;
                    const double nextValue = c2 * cur - prev;
                    prev = cur;
                    cur = nextValue;
                }
                v *= envelope;
                out[2 * i] += gain[0] * v;
                out[2 * i + 1] += gain[1] * v;
            }
            at = end + static_cast<size_t>(random.uniform(0.0, 0.3) * fs);
        }
    }
    // The noise floor: white noise through a one-pole low-pass, about
    // −60 dB of full scale.
    double lp[2] = {0.0, 0.0};
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) {
            lp[c] = 0.8 * lp[c] + 0.2 * random.gauss();
            out[2 * i + c] += 32767.0 * 0.001 * 3.0 * lp[c];
        }
    // Fades at both ends: a file that starts or stops with a step starts or
    // stops with a click.
    const size_t fade = std::min<size_t>(frames / 2, rate / 100);
    for (size_t i = 0; i < fade; ++i) {
        const double g = static_cast<double>(i) / fade;
        for (int c = 0; c < 2; ++c) {
            out[2 * i + c] *= g;
            out[2 * (frames - 1 - i) + c] *= g;
        }
    }
    return out;
}

// One burst of a random shape, peak near `peak`, written into
// shape[0 … width); returns the width.
inline uint32_t burst(Random& random, double peak, double* shape, Shape* kind)
{
    const double sign = random.uniform() < 0.5 ? -1.0 : 1.0;
    *kind = static_cast<Shape>(random.between(0, 3));
    switch (*kind) {
    case Shape::kSpike: {
        const int width = random.between(1, 3);
        shape[0] = sign * peak;
        for (int k = 1; k < width; ++k)
            shape[k] = sign * peak * random.uniform(-0.6, 0.8);
        return static_cast<uint32_t>(width);
    }
    case Shape::kRinging: {
        const int width = random.between(3, 12);
        const double f = random.uniform(0.3, 1.0);
        const double phi = random.uniform(0.0, 0.5);
        for (int k = 0; k < width; ++k)
            shape[k] = sign * peak * std::exp(-4.0 * k / width) *
                       std::cos(std::numbers::pi * (f * k + phi));
        return static_cast<uint32_t>(width);
    }
    case Shape::kStep: {
        // A sharp edge and an exponential fall to a hundredth of it.
        const double tau = random.uniform(0.7, 3.0);
        const int width = static_cast<int>(std::ceil(4.6 * tau)) + 1;
        for (int k = 0; k < width; ++k)
            shape[k] = sign * peak * std::exp(-k / tau);
        return static_cast<uint32_t>(width);
    }
    case Shape::kNoise:
    default: {
        const int width = random.between(3, 16);
        for (int k = 0; k < width; ++k) {
            const double w = std::sin(std::numbers::pi * (k + 0.5) / width);
            shape[k] = peak * 0.6 * w * std::clamp(random.gauss(), -2.5, 2.5);
        }
        return static_cast<uint32_t>(width);
    }
    }
}

}  // namespace detail

// Music of `seconds` with clicks, 16-bit stereo at `rate`.
inline Signal musicWithClicks(uint64_t seed, double seconds = 60.0, double clicksPerSecond = 40.0,
                              uint32_t rate = 44100)
{
    Random random(seed);
    Signal s;
    s.rate = rate;
    const size_t frames = static_cast<size_t>(seconds * rate);
    const auto music = detail::music(random, frames, rate);
    s.clean.resize(music.size());
    for (size_t i = 0; i < music.size(); ++i)
        s.clean[i] = detail::toInt16(music[i]);

    std::vector<double> noisy(s.clean.begin(), s.clean.end());
    const size_t guard = static_cast<size_t>(std::lround(kWindowSeconds * rate));
    // A both-channel burst counts twice, so bursts come 1.25 times rarer
    // than clicks.
    const double meanGap = 1.25 * rate / clicksPerSecond;
    size_t free[2] = {guard, guard};  // where a window may start in each channel
    double t = 0.0;
    double shape[64];
    // No clicks asked for: the clean music alone (an endless gap would not
    // convert to a frame).
    while (clicksPerSecond > 0.0) {
        t += -std::log(1.0 - random.uniform()) * meanGap;
        const double draw = random.uniform();
        const unsigned first = draw < 0.75 ? (draw < 0.375 ? 0u : 1u) : 0u;
        const unsigned last = draw < 0.75 ? first : 1u;
        const double peakDb = random.uniform(-30.0, -4.0);
        Shape kind;
        const uint32_t width = detail::burst(random, 32767.0 * std::pow(10.0, peakDb / 20.0), shape, &kind);
        size_t at = static_cast<size_t>(t);
        for (unsigned c = first; c <= last; ++c)
            at = std::max(at, free[c] + guard);
        if (at + width + 2 * guard >= frames)
            break;
        for (unsigned c = first; c <= last; ++c) {
            // The second channel hears the same burst, a little weaker.
            const double gain = c == first ? 1.0 : random.uniform(0.5, 1.0);
            for (uint32_t k = 0; k < width; ++k)
                noisy[2 * (at + k) + c] += gain * shape[k];
            s.clicks.push_back({at, c, width, kind, peakDb});
            free[c] = at + width + guard;
        }
        t = static_cast<double>(at);
    }
    s.noisy.resize(noisy.size());
    for (size_t i = 0; i < noisy.size(); ++i)
        s.noisy[i] = detail::toInt16(noisy[i]);
    return s;
}

// The noise-reduction benchmark's own signals (bench/noise_bench.cpp), made
// here so that it and the click benchmark make them one way.
namespace noisebench {

// Its generator: a linear congruential one, -1 ... 1.
struct Lcg {
    uint32_t seed;
    double operator()()
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int32_t>(seed) / 2147483648.0;
    }
};

// Stereo "music" in -1 ... 1: five held notes with their partials and slow
// swells, over a little noise that a one-pole filter darkens, faded in over
// 10 ms (a file that starts with a step starts with a click).
inline std::vector<double> music(uint32_t rate, double seconds)
{
    constexpr double kPi = std::numbers::pi;
    const size_t frames = static_cast<size_t>(seconds * rate);
    Lcg noise{12345};
    std::vector<double> x(2 * frames);
    const double notes[] = {196.0, 246.9, 293.7, 392.0, 523.3};
    double lp[2] = {0, 0};
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < 2; ++c) {
            double v = 0;
            for (int n = 0; n < 5; ++n) {
                const double swell = 0.5 + 0.5 * std::sin(2 * kPi * (0.3 + 0.11 * n) * t + n + c);
                for (int p = 1; p <= 4; ++p)
                    v += swell * 0.05 / p * std::sin(2 * kPi * notes[n] * p * t + p * c);
            }
            lp[c] = 0.9 * lp[c] + 0.1 * noise();
            const double fade = t < 0.01 ? t / 0.01 : 1.0;
            x[2 * i + c] = fade * (v + 0.05 * lp[c]);
        }
    }
    return x;
}

// Its crackle: about 25 clicks a second in each channel, one to six samples
// of a decaying, sign-flipping burst of up to 0.8 full scale, added to x
// (stereo, -1 ... 1); the clicks in order of channel, then frame.
inline std::vector<Click> addClicks(std::vector<double>& x)
{
    std::vector<Click> clicks;
    const size_t frames = x.size() / 2;
    Lcg noise{777};
    for (unsigned c = 0; c < 2; ++c) {
        size_t at = 2000;
        while (true) {
            at += 200 + static_cast<size_t>((noise() + 1) * 1700);
            if (at + 8 >= frames)
                break;
            const int length = 1 + static_cast<int>((noise() + 1) * 2.99);
            const double amplitude = 0.2 + 0.3 * (noise() + 1);
            for (int k = 0; k < length; ++k)
                x[2 * (at + k) + c] += amplitude * std::exp(-0.5 * k) * (k % 2 ? -1 : 1);
            clicks.push_back({at, c, static_cast<uint32_t>(length), Shape::kRinging, 20 * std::log10(amplitude)});
        }
    }
    return clicks;
}

}  // namespace noisebench

// The signal of the noise-reduction benchmark (10 s at 44.1 kHz), made as
// that benchmark makes it, with its click list; the clicks go onto the
// music as 16-bit samples, so that the clean signal is exactly what they
// were added to.
inline Signal noiseBenchSignal()
{
    Signal s;
    s.rate = 44100;
    const std::vector<double> x = noisebench::music(s.rate, 10.0);
    s.clean.resize(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        s.clean[i] = detail::toInt16(x[i] * 32767.0);
    std::vector<double> y(s.clean.begin(), s.clean.end());
    for (double& v : y)
        v /= 32767.0;
    s.clicks = noisebench::addClicks(y);
    std::sort(s.clicks.begin(), s.clicks.end(),
              [](const Click& a, const Click& b) { return a.frame < b.frame; });
    s.noisy.resize(y.size());
    for (size_t i = 0; i < y.size(); ++i)
        s.noisy[i] = detail::toInt16(y[i] * 32767.0);
    return s;
}

struct Score {
    double snrBeforeDb = 0;
    double snrAfterDb = 0;
    double cutPercent = 0;  // of the clicks scored, those cut by 20 dB or more
    size_t clicksScored = 0;
    size_t clicksMissed = 0;  // left exactly as they were
    // Shares of the output's error energy, together 1.
    double missedShare = 0;
    double burstShare = 0;
    double aroundShare = 0;
    double elsewhereShare = 0;
};

// Scores `out` (interleaved like the signal, frame 0 aligned with the
// input's frame 0, `outFrames` long, possibly shorter than the input).
inline Score score(const Signal& s, const int16_t* out, size_t outFrames,
                   double edgeSeconds = kEdgeSeconds)
{
    const unsigned ch = s.channels;
    const size_t edge = static_cast<size_t>(edgeSeconds * s.rate);
    // The same stretch for every engine: the edges are wider than any
    // engine's latency, so an output that lacks its last blocks is still
    // scored in full.
    const size_t from = edge;
    const size_t to = std::min(s.frames() > edge ? s.frames() - edge : 0, outFrames);
    const size_t guard = static_cast<size_t>(std::lround(kWindowSeconds * s.rate));
    Score r;
    if (to <= from)
        return r;
    auto err = [&](size_t frame, unsigned c, const int16_t* x) {
        const double d = static_cast<double>(x[frame * ch + c]) - s.clean[frame * ch + c];
        return d * d;
    };
    double signal = 0, before = 0, after = 0;
    for (size_t i = from * ch; i < to * ch; ++i) {
        const double c = s.clean[i];
        signal += c * c;
        const double db = s.noisy[i] - c, da = out[i] - c;
        before += db * db;
        after += da * da;
    }
    r.snrBeforeDb = 10 * std::log10(signal / std::max(before, 1e-30));
    r.snrAfterDb = 10 * std::log10(signal / std::max(after, 1e-30));

    double missed = 0, inBurst = 0, around = 0;
    size_t cut = 0;
    for (const Click& k : s.clicks) {
        if (k.frame < from + guard || k.frame + k.width + guard > to)
            continue;
        double inErr = 0, outBurst = 0, outAround = 0;
        bool untouched = true;
        for (size_t f = k.frame - guard; f < k.frame + k.width + guard; ++f) {
            const bool isBurst = f >= k.frame && f < k.frame + k.width;
            inErr += err(f, k.channel, s.noisy.data());
            (isBurst ? outBurst : outAround) += err(f, k.channel, out);
            if (isBurst && out[f * ch + k.channel] != s.noisy[f * ch + k.channel])
                untouched = false;
        }
        ++r.clicksScored;
        if (outBurst + outAround <= 0.01 * inErr)
            ++cut;
        if (untouched) {
            ++r.clicksMissed;
            missed += outBurst + outAround;
        } else {
            inBurst += outBurst;
            around += outAround;
        }
    }
    r.cutPercent = r.clicksScored ? 100.0 * cut / r.clicksScored : 0.0;
    if (after > 0) {
        r.missedShare = missed / after;
        r.burstShare = inBurst / after;
        r.aroundShare = around / after;
        r.elsewhereShare = std::max(0.0, after - missed - inBurst - around) / after;
    }
    return r;
}

}  // namespace krs::clicksignal
