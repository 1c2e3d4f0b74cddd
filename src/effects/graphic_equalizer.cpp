#include "effects/graphic_equalizer.h"

#include "effects/pcm_format.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace krs {

namespace {

// One channel per lane: a plain double, or two channels in an SSE2 pair.
template <int Lanes>
struct LaneOps;

template <>
struct LaneOps<1> {
    using V = double;
    static V splat(double v) { return v; }
    static V make(const double* v) { return v[0]; }
    static void put(V v, double* out) { out[0] = v; }
    static V toFloat(V v) { return static_cast<double>(static_cast<float>(v)); }
};

#if defined(__SSE2__)
template <>
struct LaneOps<2> {
    using V = __m128d;
    static V splat(double v) { return _mm_set1_pd(v); }
    static V make(const double* v) { return _mm_loadu_pd(v); }
    static void put(V v, double* out) { _mm_storeu_pd(out, v); }
    static V toFloat(V v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
};
#endif

// How samples are stored: the engine reads each as a double and writes it
// back the same way. Integers keep their scale (8-bit is centred and scaled
// to ±1 by 1/127); floats are not clipped.
enum Encoding : int { kU8, kS16, kS24, kF32, kS32, kF64, kEncodings };
constexpr int bytesOf(int encoding)
{
    constexpr int kBytes[kEncodings] = {1, 2, 3, 4, 4, 8};
    return kBytes[encoding];
}

template <int Enc>
double readSample(const uint8_t* p, float scale8)
{
    if constexpr (Enc == kU8) {
        return static_cast<float>(static_cast<int32_t>(p[0]) - 128) * scale8;
    } else if constexpr (Enc == kS16) {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else if constexpr (Enc == kS24) {
        return sample::readInt24(p);
    } else if constexpr (Enc == kS32) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else if constexpr (Enc == kF64) {
        double v;
        std::memcpy(&v, p, 8);
        return v;
    } else {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
}

template <int Enc>
void writeSample(uint8_t* p, double y)
{
    if constexpr (Enc == kF32) {
        const auto f = static_cast<float>(y);
        std::memcpy(p, &f, 4);
    } else if constexpr (Enc == kF64) {
        std::memcpy(p, &y, 8);
    } else if constexpr (Enc == kS32) {
        const auto v = static_cast<int32_t>(sample::clampTo(y, -2147483648.0, 2147483647.0));
        std::memcpy(p, &v, 4);
    } else {
        sample::write<double>(p, bytesOf(Enc), y);
    }
}

// The encoding of a format's samples; -1 for one the engine leaves alone.
int encodingOf(const WAVEFORMATEX& format)
{
    switch (pcm::widthOf(format)) {
    case pcm::Width::U8: return kU8;
    case pcm::Width::S16: return kS16;
    case pcm::Width::S20:
    case pcm::Width::S24: return kS24;
    case pcm::Width::S32: return kS32;
    case pcm::Width::F32: return kF32;
    case pcm::Width::F64: return kF64;
    default: break;
    }
    // A record of no known kind is read by its sample size, as it always was.
    switch ((format.wBitsPerSample + 7) / 8) {
    case 1: return kU8;
    case 2: return kS16;
    case 3: return kS24;
    case 4: return kF32;
    default: return -1;
    }
}

}  // namespace

CGraphicEqualizer::CGraphicEqualizer()
{
    for (int b = 0; b < kBands; ++b) {
        m_gain[b].store(1.0f, std::memory_order_relaxed);
        m_quality[b] = 3.0f;
    }
}

void CGraphicEqualizer::SetFormat(const WAVEFORMATEX* format)
{
    CAudioProcessor::SetFormat(format);
    m_encoding = format ? encodingOf(*format) : -1;
    // Only bands whose centre lies below half the rate can be run; at very
    // low rates that leaves one band or none.
    m_bandCount = 0;
    if (format) {
        const float half = 0.5f * static_cast<float>(format->nSamplesPerSec);
        while (m_bandCount < kBands && m_centre[m_bandCount] < half)
            ++m_bandCount;
    }
    std::memset(m_x, 0, sizeof m_x);
    std::memset(m_y, 0, sizeof m_y);
}

void CGraphicEqualizer::SetGains(const double dB[kBands])
{
    for (int b = 0; b < kBands; ++b)
        m_gain[b].store(static_cast<float>(std::pow(10.0, 0.05 * dB[b])), std::memory_order_relaxed);
}

void CGraphicEqualizer::SetMasterGain(double dB)
{
    const double limited = std::fmin(std::fmax(dB, kMasterMinDb), kMasterMaxDb);
    m_master.store(static_cast<float>(std::pow(10.0, 0.05 * limited)), std::memory_order_relaxed);
}

void CGraphicEqualizer::updateCoefficients()
{
    if (!m_inFormat || m_inFormat->nSamplesPerSec == 0)
        return;
    const long double fs = m_inFormat->nSamplesPerSec;
    const long double pi = m_pi;
    for (uint32_t b = 0; b < m_bandCount; ++b) {
        const long double fc = m_centre[b];
        const long double g = m_gain[b].load(std::memory_order_relaxed);
        const long double K = std::tan(pi * fc / fs);
        const long double q = 1.0L / m_quality[b];
        const long double fl = fc * (std::sqrt(q * q + 4.0L) - q) / 2.0L;
        const long double B = std::tan(pi * fl / fs);
        const long double C = K * K / B;  // the prewarped upper edge
        const long double A = (C - B) / K;
        const long double N = 1.0L / (1.0L + A * K + K * K);
        float* c = m_coef[b];
        c[0] = 1.0f;
        c[1] = static_cast<float>(2.0L * (K * K - 1.0L) * N);
        c[2] = static_cast<float>((1.0L - A * K + K * K) * N);
        c[3] = static_cast<float>((1.0L + g * A * K + K * K) * N);
        c[4] = c[1];
        c[5] = static_cast<float>((1.0L - g * A * K + K * K) * N);
    }
}

// The bands run in series, each on the previous band's output, and each
// band's recursion depends on its own last output. Run sample by sample,
// that makes one long chain of dependent operations per sample. Here the
// loop is skewed: in step n, band b works on sample n - b, so the bands of
// one step are independent of each other and the processor overlaps them.
// Every band still sees exactly the samples and history it would in order.
template <class Lane, int Bands, int Enc>
void CGraphicEqualizer::run(uint8_t* buffer, uint32_t frames, int firstChannel)
{
    constexpr int Bytes = bytesOf(Enc);
    using Ops = Lane;
    using V = typename Ops::V;
    constexpr int kLanes = sizeof(V) / sizeof(double);
    const int channels = m_inFormat->nChannels;
    const size_t frameBytes = size_t(channels) * Bytes;
    uint8_t* base = buffer + size_t(firstChannel) * Bytes;
    const float scale8 = m_scale8;

    if constexpr (Bands == 0) {
        const double gain = m_master.load(std::memory_order_relaxed);
        for (uint32_t s = 0; s < frames; ++s)
            for (int l = 0; l < kLanes; ++l) {
                uint8_t* p = base + size_t(s) * frameBytes + l * Bytes;
                writeSample<Enc>(p, readSample<Enc>(p, scale8) * gain);
            }
        return;
    }
    constexpr int kN = Bands > 0 ? Bands : 1;
    V b0[kN], b1[kN], b2[kN], a1[kN], a2[kN];
    V x1[kN], x2[kN], y1[kN], y2[kN];
    for (int b = 0; b < Bands; ++b) {
        b0[b] = Ops::splat(m_coef[b][3]);
        b1[b] = Ops::splat(m_coef[b][4]);
        b2[b] = Ops::splat(m_coef[b][5]);
        a1[b] = Ops::splat(m_coef[b][1]);
        a2[b] = Ops::splat(m_coef[b][2]);
        double h[4][kLanes];
        for (int l = 0; l < kLanes; ++l) {
            h[0][l] = m_x[firstChannel + l][b][1];
            h[1][l] = m_x[firstChannel + l][b][0];
            h[2][l] = m_y[firstChannel + l][b][1];
            h[3][l] = m_y[firstChannel + l][b][0];
        }
        x1[b] = Ops::make(h[0]);
        x2[b] = Ops::make(h[1]);
        y1[b] = Ops::make(h[2]);
        y2[b] = Ops::make(h[3]);
    }
    const V master = Ops::splat(m_master.load(std::memory_order_relaxed));

    auto read = [&](int64_t s) {
        const uint8_t* p = base + size_t(s) * frameBytes;
#if defined(__SSE2__)
        // Two channels of 16-bit or float samples go straight into the pair.
        if constexpr (kLanes == 2 && Enc == kS16) {
            int32_t both;
            std::memcpy(&both, p, 4);
            const __m128i v = _mm_cvtsi32_si128(both);
            return _mm_cvtepi32_pd(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
        } else if constexpr (kLanes == 2 && Enc == kF32) {
            return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))));
        }
#endif
        double v[kLanes];
        for (int l = 0; l < kLanes; ++l)
            v[l] = readSample<Enc>(p + l * Bytes, scale8);
        return Ops::make(v);
    };
    auto write = [&](int64_t s, V y) {
        uint8_t* p = base + size_t(s) * frameBytes;
#if defined(__SSE2__)
        // minpd and maxpd keep the clamp's order: a NaN ends at the top.
        if constexpr (kLanes == 2 && Enc == kS16) {
            const __m128d clamped =
                _mm_max_pd(_mm_min_pd(y * master, _mm_set1_pd(32767.0)), _mm_set1_pd(-32768.0));
            const __m128i packed = _mm_packs_epi32(_mm_cvttpd_epi32(clamped), _mm_setzero_si128());
            const int32_t both = _mm_cvtsi128_si32(packed);
            std::memcpy(p, &both, 4);
            return;
        } else if constexpr (kLanes == 2 && Enc == kF32) {
            _mm_store_sd(reinterpret_cast<double*>(p), _mm_castps_pd(_mm_cvtpd_ps(y * master)));
            return;
        }
#endif
        double v[kLanes];
        Ops::put(y * master, v);
        for (int l = 0; l < kLanes; ++l)
            writeSample<Enc>(p + l * Bytes, v[l]);
    };
    // Direct form I. The terms that are known early are summed first, so
    // only b0 x and a1 y1 wait on the last step. A band's input is the
    // previous band's output, so its last two inputs are that band's last
    // two outputs: only band 1 keeps x[n-1] of its own, and every band keeps
    // x[n-2] (the previous band has moved past it).
    auto band = [&](int b, V x, V xPrev) {
        const V early = b1[b] * xPrev + (b2[b] * x2[b] - a2[b] * y2[b]);
        const V y = Ops::toFloat((early + b0[b] * x) - a1[b] * y1[b]);
        x2[b] = xPrev;
        y2[b] = y1[b];
        y1[b] = y;
        return y;
    };
    auto step = [&](int64_t n, auto checked) {
#pragma GCC unroll 10
        for (int b = Bands - 1; b >= 0; --b) {
            const int64_t s = n - b;
            if constexpr (decltype(checked)::value)
                if (s < 0 || s >= frames)
                    continue;
            V y;
            if (b == 0) {
                // The history is kept as floats. Samples that a float does
                // not hold exactly (32-bit integers, doubles) are rounded
                // here, so the result does not depend on where the packets
                // split the audio.
                V x = read(s);
                if constexpr (Enc == kS32 || Enc == kF64)
                    x = Ops::toFloat(x);
                y = band(0, x, x1[0]);
                x1[0] = x;
            } else {
                // Band b - 1 has not yet run in this step: its last outputs
                // are samples s and s - 1.
                y = band(b, y1[b - 1], y2[b - 1]);
            }
            if (b == Bands - 1)
                write(s, y);
        }
    };
    const int64_t total = int64_t(frames) + Bands - 1;
    int64_t n = 0;
    if (int64_t(frames) > Bands - 1) {
        for (; n < Bands - 1; ++n)
            step(n, std::true_type{});
        for (; n < int64_t(frames); ++n)
            step(n, std::false_type{});
    }
    for (; n < total; ++n)
        step(n, std::true_type{});

    for (int b = 1; b < Bands; ++b)
        x1[b] = y1[b - 1];
    for (int b = 0; b < Bands; ++b) {
        double h[4][kLanes];
        Ops::put(x1[b], h[0]);
        Ops::put(x2[b], h[1]);
        Ops::put(y1[b], h[2]);
        Ops::put(y2[b], h[3]);
        for (int l = 0; l < kLanes; ++l) {
            m_x[firstChannel + l][b][1] = static_cast<float>(h[0][l]);
            m_x[firstChannel + l][b][0] = static_cast<float>(h[1][l]);
            m_y[firstChannel + l][b][1] = static_cast<float>(h[2][l]);
            m_y[firstChannel + l][b][0] = static_cast<float>(h[3][l]);
        }
    }
}

template <class Lane>
void CGraphicEqualizer::runBands(uint8_t* buffer, uint32_t frames, int firstChannel)
{
    // One instance per band count and sample width, so that the band loop
    // unrolls and the sample conversion is decided outside the loop.
    using Run = void (CGraphicEqualizer::*)(uint8_t*, uint32_t, int);
    static constexpr Run kRuns[kEncodings][kBands + 1] = {
#define KRS_EQ_ROW(B)                                                                          \
    {&CGraphicEqualizer::run<Lane, 0, B>, &CGraphicEqualizer::run<Lane, 1, B>,                 \
     &CGraphicEqualizer::run<Lane, 2, B>, &CGraphicEqualizer::run<Lane, 3, B>,                 \
     &CGraphicEqualizer::run<Lane, 4, B>, &CGraphicEqualizer::run<Lane, 5, B>,                 \
     &CGraphicEqualizer::run<Lane, 6, B>, &CGraphicEqualizer::run<Lane, 7, B>,                 \
     &CGraphicEqualizer::run<Lane, 8, B>, &CGraphicEqualizer::run<Lane, 9, B>,                 \
     &CGraphicEqualizer::run<Lane, 10, B>}
        KRS_EQ_ROW(kU8), KRS_EQ_ROW(kS16), KRS_EQ_ROW(kS24), KRS_EQ_ROW(kF32), KRS_EQ_ROW(kS32), KRS_EQ_ROW(kF64),
#undef KRS_EQ_ROW
    };
    (this->*kRuns[m_encoding][m_bandCount])(buffer, frames, firstChannel);
}

void CGraphicEqualizer::Process(void* buffer, uint32_t frames)
{
    if (!m_inFormat || frames == 0 || m_inFormat->nChannels == 0 ||
        m_inFormat->nChannels > kMaxChannels || m_encoding < 0 || m_outBytes != m_inBytes)
        return;
    updateCoefficients();
    auto* bytes = static_cast<uint8_t*>(buffer);
    const int channels = m_inFormat->nChannels;
    int c = 0;
#if defined(__SSE2__)
    for (; c + 1 < channels; c += 2)
        runBands<LaneOps<2>>(bytes, frames, c);
#endif
    for (; c < channels; ++c)
        runBands<LaneOps<1>>(bytes, frames, c);
}

}  // namespace krs
