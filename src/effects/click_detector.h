#pragma once

#include "effects/fft.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace krs {

// malloc-like source of the crackle engine's buffers (released with
// std::free); replaceable so that a failing allocation can be shown.
using NoiseAllocateFn = void* (*)(size_t bytes);

struct NoiseFree {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using NoiseBuffer = std::unique_ptr<T[], NoiseFree>;

// Shows the one message of the crackle engine: a buffer it needs could not be
// allocated.
void noiseReportAllocationFailure();

// Finds clicks in the middle one of three blocks of audio and repairs them.
// Each block holds M frames, interleaved. A click is a short burst where the
// second difference stands far above its local average; bursts that repeat
// with the period of the music are let through, the rest are replaced by an
// autoregressive interpolation run forwards from the audio before the burst
// and backwards from the audio after it, cross-faded.
class CClickDetector {
public:
    struct Click {
        int32_t start;
        int32_t length;
    };
    // In samples per channel, each rounded from the rate.
    struct Lengths {
        int32_t average;     // moving-average window of the envelope
        int32_t minGap;      // closer bursts are one click
        int32_t maxLength;   // longer bursts are music, not clicks
        int32_t widen;       // added before and after each click
        int32_t periodWindow;
        int32_t peakWindow;  // where a repeat of the burst is looked for
        int32_t repairWindow;
        int32_t minPeriod;
        int32_t order;       // of the autoregressive model
        int32_t block;
    };

    explicit CClickDetector(NoiseAllocateFn allocate = nullptr);

    // The longest block the detector works on: 50 ms at about 1.3 MHz.
    static constexpr int32_t kMaxBlockFrames = 1 << 16;

    // Larger levels find more clicks; 500 is the setting at creation.
    void SetLevel(int32_t level);
    double ClickThreshold() const { return m_t1; }
    double PeakThreshold() const { return m_t2; }

    // Sets up lengths, transforms and working arrays for the rate. Returns
    // false when a buffer could not be allocated; the detector then has no
    // format.
    bool SetFormat(uint32_t sampleRate, unsigned channels);
    bool HasFormat() const { return m_channels != 0; }
    // False at rates where the lengths round to nothing: the middle block is
    // then copied as it is.
    bool Detects() const { return m_detects; }
    const Lengths& GetLengths() const { return m_len; }

    // Writes the repaired middle block into out (channels × M values).
    void Process(const double* previous, const double* current, const double* next, double* out);

    // Clicks repaired since the last SetFormat, over every channel. A click
    // counts in the round whose middle block holds its centre, so one that
    // reaches into the context of two rounds counts once.
    uint64_t RepairedClicks() const { return m_repaired; }
    // Clicks centred here or later (in samples per channel from the start
    // of the previous block) are repaired but not counted: the crackle
    // engine's drain makes up the audio past the last frame it took in.
    void SetCountLimit(int32_t limit) { m_countLimit = limit; }

    // The clicks repaired in the last channel of the last Process call.
    const Click* LastClicks() const { return m_clicks.get(); }
    int32_t LastClickCount() const { return m_clickCount; }

    // The clean-up of the burst list: every click longer than maxLength is
    // dropped, and a click closer than minGap to its successor absorbs it.
    // Returns the new count.
    static int32_t CleanUp(Click* clicks, int32_t count, int32_t maxLength, int32_t minGap);
    // The order-p prediction-error filter (a[0] = 1) of autocorrelation
    // r[0 … p], into a[0 … p]; scratch holds p + 1 values. Coefficients after a
    // step whose error would not be positive are left 0.
    static void LevinsonDurbin(const double* r, int32_t order, double* a, double* scratch);

private:
    template <class T>
    bool allocate(NoiseBuffer<T>& buffer, size_t count);
    void envelopes(int pairSize);
    int32_t scan(const double* e, const double* env);
    void periodicityTest(const double* s, const double* e, const double* env);
    // False when the click was left as it was.
    bool repair(double* x, const Click& click);
    // r[0 … lags-1] of count values from data, through the N1 transform.
    void autocorrelation(const double* data, int32_t count, int32_t lags, double* r);

    NoiseAllocateFn m_allocate;
    double m_t1 = 7.0;
    double m_t2 = 2.45;
    static constexpr double kRepeatRatio = 4.0;
    static constexpr double kPeriodicLimit = 0.35;
    static constexpr double kPeriodicFactor = 4.0;

    unsigned m_channels = 0;
    bool m_detects = false;
    Lengths m_len = {};
    int32_t m_span = 0;  // 3M
    CFft m_corrFft;      // N1: autocorrelations
    CFft m_avgFft;       // N2: the moving average
    // The spectrum of the 1/Na box, and the work arrays of both transforms,
    // each as real and imaginary parts.
    NoiseBuffer<double> m_kernelRe, m_kernelIm;
    NoiseBuffer<double> m_avgRe, m_avgIm;
    NoiseBuffer<double> m_corrRe, m_corrIm;
    // Two channels at a time share one envelope transform, one in the real
    // and one in the imaginary part (the kernel is real).
    NoiseBuffer<double> m_x[2], m_d[2], m_e[2], m_env[2];
    NoiseBuffer<double> m_r;       // max(order + 1, periodWindow / 2) values
    NoiseBuffer<double> m_a;       // order + 1
    NoiseBuffer<double> m_scratch; // order + 1
    NoiseBuffer<double> m_extrap;  // order + the longest click
    NoiseBuffer<Click> m_clicks;
    int32_t m_clickCapacity = 0;
    int32_t m_clickCount = 0;
    uint64_t m_blocks = 0;
    uint64_t m_repaired = 0;
    int32_t m_countLimit = INT32_MAX;
};

}  // namespace krs
