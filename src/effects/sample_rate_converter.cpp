#include "effects/sample_rate_converter.h"

#include "effects/hq_resampler.h"

#include <krs/result.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
// Functions built for processors with eight-lane vectors and fused
// multiply-add, called only after the processor said it has them.
#define KRS_WIDE_TARGET __attribute__((target("avx2,fma")))
#endif

namespace krs {

uint32_t CSampleRateConverter::maxOutput(uint32_t inFrames) const
{
    if (m_inRate == 0)
        return 0;
    // Frames kept from earlier packets (at most the window) can add to what
    // this input alone would give.
    const uint64_t window = static_cast<uint64_t>(m_design.taps) + 2;
    return static_cast<uint32_t>((inFrames + window) * m_outRate / m_inRate + 2);
}

bool processorHasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

bool processorHasSse2()
{
#if defined(__x86_64__)
    return true;  // part of the architecture
#elif defined(__i386__)
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;
// Above this many weights the phase table is not built; the weights are then
// computed for each output frame.
constexpr size_t kMaxTableWeights = size_t{1} << 20;
constexpr long double kMaxTaps = 1 << 20;

// Real: type of the window and the tap sum. Calc: type in which weights are
// computed when there is no phase table.
template <class Real, class Calc>
class SincResampler : public CSampleRateConverter {
public:
    explicit SincResampler(Calc threshold) : m_threshold(threshold) {}

    void SetTapSize(int32_t taps) override { m_tapSize = taps; }

    void ReleaseBuffers() override
    {
        m_window = {};
        m_table = {};
        m_firstTap = {};
        m_reach = {};
        m_row = {};
        m_sums = {};
        for (auto& t : m_trig)
            t = {};
    }

    int32_t Prepare() override
    {
        ReleaseBuffers();
        if (!m_inFormat || !m_outFormat || m_inFormat->nSamplesPerSec == 0 ||
            m_outFormat->nSamplesPerSec == 0 || m_inFormat->nChannels == 0)
            return kFail;
        try {
            design();
            allocate();
        } catch (const std::bad_alloc&) {
            ReleaseBuffers();
            return kOutOfMemory;
        }
        reset();
        return kOk;
    }

    int32_t Process(const void* in, uint32_t inFrames, void* out, uint32_t outCapacity,
                    uint32_t* produced) override
    {
        uint32_t made = 0;
        if (m_window.empty()) {
            *produced = 0;
            return kFail;
        }
        const auto* src = static_cast<const uint8_t*>(in);
        auto* dst = static_cast<uint8_t*>(out);
        const size_t inFrameBytes = size_t{m_channels} * m_inBytes;
        while (inFrames > 0) {
            const uint32_t chunk = std::min(inFrames, kChunkFrames);
            append(src, chunk);
            src += chunk * inFrameBytes;
            inFrames -= chunk;
            made += interpolate(dst, made, outCapacity);
        }
        m_totalProduced += made;
        *produced = made;
        return kOk;
    }

    int32_t Flush(void* out, uint32_t outCapacity, uint32_t* produced) override
    {
        *produced = 0;
        if (m_window.empty())
            return kFail;
        // Output frame k lies at k × advance / period input frames: those
        // before the end number ceil(input × period / advance), computed in
        // two parts so that the product stays within 64 bits.
        const uint64_t advance = uint64_t{m_whole} * m_period + m_step;
        const uint64_t inside = m_inputTotal / advance * m_period +
                                (m_inputTotal % advance * m_period + advance - 1) / advance;
        const uint64_t owed = inside > m_totalProduced ? inside - m_totalProduced : 0;
        const auto limit = static_cast<uint32_t>(std::min<uint64_t>(owed, outCapacity));
        auto* dst = static_cast<uint8_t*>(out);
        uint32_t made = 0;
        // The frames after the last output frame's position are given as
        // silence; frames past the end are counted off, never written.
        while (m_index < static_cast<int64_t>(m_inputTotal) && made < limit) {
            append(nullptr, kChunkFrames);
            made += interpolate(dst, made, limit);
        }
        *produced = made;
        reset();
        return kOk;
    }

    void Reset() override { reset(); }

protected:
    // Produces the output frames whose taps lie inside the window, from
    // output frame `done` of this call on; returns how many it made.
    virtual uint32_t interpolate(uint8_t* out, uint32_t done, uint32_t capacity)
    {
        const unsigned C = m_channels;
        const size_t outFrameBytes = size_t{C} * m_outBytes;
        const int64_t last = m_winStart + static_cast<int64_t>(m_winFrames) - 1;
        const int L = m_design.taps;
        const unsigned E = m_expand;
        uint32_t made = 0;
        Real* sums = m_sums.data();
        while (m_index + reach(m_phase) <= last) {
            const Real* row = weights(m_phase);
            const Real* x = m_window.data() + (m_index + firstTap(m_phase) - m_winStart) * C;
            for (unsigned c = 0; c < C; ++c) {
                Real s = 0;
                for (int i = 0; i < L; ++i)
                    s += row[size_t(i) * E] * x[size_t(i) * C + c];
                sums[c] = s;
            }
            if (done + made < capacity) {
                uint8_t* p = out + size_t(done + made) * outFrameBytes;
                for (unsigned c = 0; c < C; ++c)
                    sample::write<Real>(p + c * m_outBytes, m_outBytes, sums[c]);
                ++made;
            }
            advance();
        }
        return made;
    }

    // The weights of phase p (first tap first).
    const Real* weights(uint32_t p)
    {
        if (m_design.phaseTable)
            return m_table.data() + size_t(p) * m_rowStride;
        computeRow<Calc>(p, m_row.data(), m_expand);
        return m_row.data();
    }
    int64_t firstTap(uint32_t p) const
    {
        return m_design.phaseTable ? m_firstTap[p] : firstTapOf<Calc>(p);
    }
    int64_t reach(uint32_t p) const { return m_design.phaseTable ? m_reach[p] : reachOf<Calc>(p); }

    void advance()
    {
        m_phase += m_step;
        while (m_phase >= m_period) {
            m_phase -= m_period;
            ++m_index;
        }
        m_index += m_whole;
    }

    // Row layout: `expand` copies of each weight, so that a frame of
    // `expand` interleaved channels meets its weight lane by lane.
    template <class T>
    void computeRow(uint32_t p, Real* row, unsigned expand) const
    {
        const T F = m_design.cutoff;
        const T T2 = m_design.halfWidth;
        const T u0 = static_cast<T>(firstTapOf<T>(p)) - static_cast<T>(p) / static_cast<T>(m_period);
        // One sine/cosine pair for the sinc phase and one for the window
        // phase of the first tap; the other taps follow by the angle sums.
        const T a = static_cast<T>(kPi) * u0 / F;
        const T b = static_cast<T>(kPi) * u0 / (F * T2);
        const T sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b);
        const int L = m_design.taps;
        for (int i = 0; i < L; ++i) {
            const T u = u0 + static_cast<T>(i);
            const T x = static_cast<T>(kPi) * u / F;
            T sinc;
            if (std::fabs(x) < static_cast<T>(m_threshold)) {
                sinc = (T(1) - x * x / T(6)) / F;
            } else {
                const T s = sa * static_cast<T>(m_trig[1][i]) + ca * static_cast<T>(m_trig[0][i]);
                sinc = s / (static_cast<T>(kPi) * u);
            }
            const T c = cb * static_cast<T>(m_trig[3][i]) - sb * static_cast<T>(m_trig[2][i]);
            const T h = sinc * (T(0.5) + T(0.5) * c);
            for (unsigned e = 0; e < expand; ++e)
                row[size_t(i) * expand + e] = static_cast<Real>(h);
        }
    }
    template <class T>
    int64_t firstTapOf(uint32_t p) const
    {
        return static_cast<int64_t>(std::ceil(static_cast<T>(p) / static_cast<T>(m_period) -
                                              static_cast<T>(m_design.windowHalf)));
    }
    template <class T>
    int64_t reachOf(uint32_t p) const
    {
        return static_cast<int64_t>(std::floor(static_cast<T>(p) / static_cast<T>(m_period) +
                                               static_cast<T>(m_design.windowHalf)));
    }

    void design()
    {
        const uint32_t fi = m_inFormat->nSamplesPerSec;
        const uint32_t fo = m_outFormat->nSamplesPerSec;
        m_inRate = fi;
        m_outRate = fo;
        m_channels = m_inFormat->nChannels;
        const uint32_t g = std::gcd(fi, fo);
        m_period = fo / g;  // output frames per repetition of the phases
        const uint32_t advanceBy = fi / g;
        m_whole = advanceBy / m_period;
        m_step = advanceBy % m_period;

        Design& d = m_design;
        d.tapSize = m_tapSize > 0 ? m_tapSize : kDefaultTapSize;
        const int64_t halfWidth = fo > 10ull * fi ? 2 * int64_t{d.tapSize} : d.tapSize;
        const float ratio = static_cast<float>(fi) / static_cast<float>(fo);
        d.cutoff = 1.2f * std::max(1.0f, ratio);
        const long double width = 2.0L * halfWidth * static_cast<long double>(d.cutoff);
        // No buffer could hold a design this wide; refusing it here keeps the
        // sizes below from overflowing.
        if (width > kMaxTaps)
            throw std::bad_alloc();
        d.halfWidth = static_cast<int32_t>(halfWidth);
        d.taps = static_cast<int32_t>(std::floor(width));
        d.windowHalf = static_cast<float>(width) * 0.5f;
        d.phases = m_period;
        // The SSE2 stereo kernel wants each weight twice, one per channel lane.
        const unsigned expand = m_channels == 2 && std::is_same_v<Real, float> ? 2 : 1;
        d.phaseTable = size_t{m_period} * static_cast<size_t>(d.taps) * expand <= kMaxTableWeights;
        m_rowStride = static_cast<size_t>(d.taps) * expand;
        m_expand = expand;
    }

    void allocate()
    {
        const int L = m_design.taps;
        for (int t = 0; t < 4; ++t)
            m_trig[t].resize(L);
        // sin and cos of the per-tap sinc step, then of the window step.
        const long double F = m_design.cutoff;
        const long double T2 = m_design.halfWidth;
        for (int i = 0; i < L; ++i) {
            m_trig[0][i] = std::sin(kPi * i / F);
            m_trig[1][i] = std::cos(kPi * i / F);
            m_trig[2][i] = std::sin(kPi * i / (F * T2));
            m_trig[3][i] = std::cos(kPi * i / (F * T2));
        }
        const size_t keep = static_cast<size_t>(std::floor(m_design.windowHalf)) + L + 4;
        m_windowCapacity = kChunkFrames + keep;
        m_window.assign(m_windowCapacity * m_channels, Real(0));
        m_row.assign(m_rowStride, Real(0));
        m_sums.assign(m_channels, Real(0));
        if (m_design.phaseTable) {
            m_table.assign(size_t{m_period} * m_rowStride, Real(0));
            m_firstTap.resize(m_period);
            m_reach.resize(m_period);
            for (uint32_t p = 0; p < m_period; ++p) {
                computeRow<long double>(p, m_table.data() + size_t(p) * m_rowStride, m_expand);
                m_firstTap[p] = firstTapOf<long double>(p);
                m_reach[p] = reachOf<long double>(p);
            }
        }
    }

    void reset()
    {
        // The first output frame sits on input frame 0 with silence before it.
        const auto lead = static_cast<uint32_t>(std::floor(m_design.windowHalf));
        std::fill(m_window.begin(), m_window.end(), Real(0));
        m_winStart = -static_cast<int64_t>(lead);
        m_winFrames = lead;
        m_index = 0;
        m_phase = 0;
        m_totalProduced = 0;
        m_inputTotal = 0;
    }

    // Drops what no later output frame needs, then converts the chunk to the
    // window's type behind what is kept; without a source the chunk is
    // silence (after the end of the stream, not counted as input).
    void append(const uint8_t* src, uint32_t frames)
    {
        const unsigned C = m_channels;
        int64_t drop = m_index + firstTap(m_phase) - m_winStart;
        drop = std::clamp<int64_t>(drop, 0, m_winFrames);
        if (drop > 0) {
            m_winFrames -= static_cast<uint32_t>(drop);
            std::memmove(m_window.data(), m_window.data() + size_t(drop) * C,
                         size_t(m_winFrames) * C * sizeof(Real));
            m_winStart += drop;
        }
        // What is kept never exceeds 2H + 1 frames and a chunk at most 1024,
        // which the window was sized for; the bound only guards the buffer.
        frames = static_cast<uint32_t>(std::min<size_t>(frames, m_windowCapacity - m_winFrames));
        Real* w = m_window.data() + size_t(m_winFrames) * C;
        const size_t n = size_t(frames) * C;
        const Real scale8 = static_cast<Real>(m_scale8);
        if (!src) {
            std::fill(w, w + n, Real(0));
            m_winFrames += frames;
            return;
        }
        m_inputTotal += frames;
        switch (m_inBytes) {
        case 1:
            for (size_t i = 0; i < n; ++i)
                w[i] = static_cast<Real>(static_cast<int32_t>(src[i]) - 128) * scale8;
            break;
        case 2:
            for (size_t i = 0; i < n; ++i) {
                int16_t v;
                std::memcpy(&v, src + 2 * i, 2);
                w[i] = static_cast<Real>(v);
            }
            break;
        case 3:
            for (size_t i = 0; i < n; ++i)
                w[i] = static_cast<Real>(sample::readInt24(src + 3 * i));
            break;
        default:
            for (size_t i = 0; i < n; ++i) {
                float v;
                std::memcpy(&v, src + 4 * i, 4);
                w[i] = static_cast<Real>(v);
            }
            break;
        }
        m_winFrames += frames;
    }

    Calc m_threshold;
    int32_t m_tapSize = kDefaultTapSize;
    unsigned m_channels = 0;
    uint32_t m_period = 1;  // reduced output rate
    uint32_t m_step = 0;    // remainder advance per output frame, in 1/period
    uint32_t m_whole = 0;   // whole input frames advanced per output frame
    unsigned m_expand = 1;
    size_t m_rowStride = 0;
    size_t m_windowCapacity = 0;

    // Window: input frames m_winStart ... m_winStart + m_winFrames - 1.
    std::vector<Real> m_window;
    int64_t m_winStart = 0;
    uint32_t m_winFrames = 0;
    // Position of the next output frame: m_index + m_phase / m_period.
    int64_t m_index = 0;
    uint32_t m_phase = 0;
    uint64_t m_inputTotal = 0;  // frames given since Prepare or the last reset

    std::vector<Real> m_table;
    std::vector<int64_t> m_firstTap;
    std::vector<int64_t> m_reach;
    std::vector<Real> m_row;
    std::vector<Real> m_sums;
    std::vector<long double> m_trig[4];
};

}  // namespace

class CSampleRateConverterX87 final : public SincResampler<long double, long double> {
public:
    CSampleRateConverterX87() : SincResampler(0.001L) {}
};

class CSampleRateConverterSse2 final : public SincResampler<float, double> {
public:
    explicit CSampleRateConverterSse2(bool wide)
        : SincResampler(0.01), m_wide(wide && processorHasAvx2())
    {
    }

private:
    bool m_wide;

protected:
#if defined(__SSE2__)
    uint32_t interpolate(uint8_t* out, uint32_t done, uint32_t capacity) override
    {
        if ((m_channels != 2 && m_channels != 1) || !m_design.phaseTable || m_outBytes < 1 || m_outBytes > 4)
            return SincResampler::interpolate(out, done, capacity);
        using Run = uint32_t (CSampleRateConverterSse2::*)(uint8_t*, uint32_t, uint32_t);
        static constexpr Run kRuns[2][4] = {
            {&CSampleRateConverterSse2::run<1, 1>, &CSampleRateConverterSse2::run<1, 2>,
             &CSampleRateConverterSse2::run<1, 3>, &CSampleRateConverterSse2::run<1, 4>},
            {&CSampleRateConverterSse2::run<2, 1>, &CSampleRateConverterSse2::run<2, 2>,
             &CSampleRateConverterSse2::run<2, 3>, &CSampleRateConverterSse2::run<2, 4>},
        };
        static constexpr Run kWideRuns[2][4] = {
            {&CSampleRateConverterSse2::runWide<1, 1>, &CSampleRateConverterSse2::runWide<1, 2>,
             &CSampleRateConverterSse2::runWide<1, 3>, &CSampleRateConverterSse2::runWide<1, 4>},
            {&CSampleRateConverterSse2::runWide<2, 1>, &CSampleRateConverterSse2::runWide<2, 2>,
             &CSampleRateConverterSse2::runWide<2, 3>, &CSampleRateConverterSse2::runWide<2, 4>},
        };
        return (this->*(m_wide ? kWideRuns : kRuns)[m_channels - 1][m_outBytes - 1])(out, done, capacity);
    }

private:
    // Dot product of n floats, n a multiple of `Lanes`; the result's first
    // `Lanes` elements are the per-lane sums (lane pattern L R L R for
    // stereo rows, whose weights come in pairs).
    template <unsigned C>
    static inline __m128 dot(const float* w, const float* x, int n)
    {
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps();
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(w + i), _mm_loadu_ps(x + i)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(w + i + 4), _mm_loadu_ps(x + i + 4)));
        }
        if (i + 4 <= n) {
            a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(w + i), _mm_loadu_ps(x + i)));
            i += 4;
        }
        __m128 acc = _mm_add_ps(a0, a1);
        acc = _mm_add_ps(acc, _mm_movehl_ps(acc, acc));  // lanes 0, 1: (0+2), (1+3)
        if constexpr (C == 1) {
            acc = _mm_add_ss(acc, _mm_shuffle_ps(acc, acc, 1));
            float s = _mm_cvtss_f32(acc);
            for (; i < n; ++i)
                s += w[i] * x[i];
            return _mm_set_ss(s);
        } else {
            for (; i < n; i += 2) {
                const __m128 wv = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(w + i)));
                const __m128 xv = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(x + i)));
                acc = _mm_add_ps(acc, _mm_mul_ps(wv, xv));
            }
            return acc;
        }
    }

    // The phase-table path with everything it touches in locals: the output
    // is written through byte pointers, which would otherwise make the
    // compiler reload every member after each sample.
    template <unsigned C, unsigned Bytes>
    uint32_t run(uint8_t* out, uint32_t done, uint32_t capacity)
    {
        constexpr size_t kFrameBytes = size_t{C} * Bytes;
        const int64_t start = m_winStart;
        const int64_t last = start + static_cast<int64_t>(m_winFrames) - 1;
        const int n = m_design.taps * static_cast<int>(C);
        const float* window = m_window.data();
        const float* table = m_table.data();
        const size_t stride = m_rowStride;
        const int64_t* firstTaps = m_firstTap.data();
        const int64_t* reaches = m_reach.data();
        const uint32_t period = m_period, step = m_step, whole = m_whole;
        int64_t index = m_index;
        uint32_t phase = m_phase;
        uint32_t made = 0;
        uint8_t* p = out + size_t(done) * kFrameBytes;
        const uint32_t room = capacity > done ? capacity - done : 0;
        while (index + reaches[phase] <= last) {
            const __m128 sums = dot<C>(table + size_t(phase) * stride,
                                       window + (index + firstTaps[phase] - start) * C, n);
            if (made < room) {
                store<C, Bytes>(p, sums);
                p += kFrameBytes;
                ++made;
            }
            phase += step;
            if (phase >= period) {  // step < period: at most one carry
                phase -= period;
                ++index;
            }
            index += whole;
        }
        m_index = index;
        m_phase = phase;
        return made;
    }
    // Writes the first C lanes in the output width. 16-bit frames are
    // clamped and packed in the vector unit (minps and maxps keep the
    // clamp's order, so a NaN still ends at the top).
    template <unsigned C, unsigned Bytes>
    static inline void store(uint8_t* p, __m128 sums)
    {
        if constexpr (Bytes == 2) {
            const __m128 clamped = _mm_max_ps(_mm_min_ps(sums, _mm_set1_ps(32767.0f)), _mm_set1_ps(-32768.0f));
            const __m128i packed = _mm_packs_epi32(_mm_cvttps_epi32(clamped), _mm_setzero_si128());
            const int32_t both = _mm_cvtsi128_si32(packed);
            std::memcpy(p, &both, 2 * C);
        } else if constexpr (Bytes == 4 && C == 2) {
            _mm_store_sd(reinterpret_cast<double*>(p), _mm_castps_pd(sums));
        } else if constexpr (Bytes == 4) {
            _mm_store_ss(reinterpret_cast<float*>(p), sums);
        } else {
            alignas(16) float y[4];
            _mm_store_ps(y, sums);
            for (unsigned c = 0; c < C; ++c)
                sample::write<float>(p + c * Bytes, Bytes, y[c]);
        }
    }

    // Eight lanes at a time; the last partial group is loaded under a mask,
    // which reads nothing past the row or the taps (masked lanes are zero).
    template <unsigned C>
    KRS_WIDE_TARGET static inline __m128 dotWide(const float* w, const float* x, int n, __m256i tail)
    {
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
        int i = 0;
        for (; i + 16 <= n; i += 16) {
            a0 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i), _mm256_loadu_ps(x + i), a0);
            a1 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i + 8), _mm256_loadu_ps(x + i + 8), a1);
        }
        if (i + 8 <= n) {
            a0 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i), _mm256_loadu_ps(x + i), a0);
            i += 8;
        }
        if (i < n)
            a1 = _mm256_fmadd_ps(_mm256_maskload_ps(w + i, tail), _mm256_maskload_ps(x + i, tail), a1);
        const __m256 a = _mm256_add_ps(a0, a1);
        __m128 acc = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
        acc = _mm_add_ps(acc, _mm_movehl_ps(acc, acc));  // lanes 0, 1: (0+2), (1+3)
        if constexpr (C == 1)
            acc = _mm_add_ss(acc, _mm_shuffle_ps(acc, acc, 1));
        return acc;
    }

    // The same with eight lanes and fused multiply-adds, where the processor
    // has them.
    template <unsigned C, unsigned Bytes>
    KRS_WIDE_TARGET uint32_t runWide(uint8_t* out, uint32_t done, uint32_t capacity)
    {
        constexpr size_t kFrameBytes = size_t{C} * Bytes;
        const int64_t start = m_winStart;
        const int64_t last = start + static_cast<int64_t>(m_winFrames) - 1;
        const int n = m_design.taps * static_cast<int>(C);
        const __m256i tail = _mm256_cmpgt_epi32(_mm256_set1_epi32(n % 8), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const float* window = m_window.data();
        const float* table = m_table.data();
        const size_t stride = m_rowStride;
        const int64_t* firstTaps = m_firstTap.data();
        const int64_t* reaches = m_reach.data();
        const uint32_t period = m_period, step = m_step, whole = m_whole;
        int64_t index = m_index;
        uint32_t phase = m_phase;
        uint32_t made = 0;
        uint8_t* p = out + size_t(done) * kFrameBytes;
        const uint32_t room = capacity > done ? capacity - done : 0;
        while (index + reaches[phase] <= last) {
            const __m128 sums = dotWide<C>(table + size_t(phase) * stride,
                                           window + (index + firstTaps[phase] - start) * C, n, tail);
            if (made < room) {
                store<C, Bytes>(p, sums);
                p += kFrameBytes;
                ++made;
            }
            phase += step;
            if (phase >= period) {  // step < period: at most one carry
                phase -= period;
                ++index;
            }
            index += whole;
        }
        m_index = index;
        m_phase = phase;
        return made;
    }
#endif
};

namespace {

// CHqResampler works on float frames: packets are converted into a scratch
// buffer of a fixed size, run through it, and its output converted to the
// output width. Both buffers are taken in Prepare. Integers are scaled to
// ±1 by powers of two, exact in float, so that the two sides may differ in
// width (a 16-bit source filtered straight into float or 24-bit output
// keeps the precision of the filter instead of being rounded to 16 bits
// first); with the same width on both sides the scale cancels exactly.
class HqRateStage final : public CSampleRateConverter {
public:
    void SetTapSize(int32_t taps) override { m_design.tapSize = taps; }

    void ReleaseBuffers() override
    {
        m_ready = false;
        m_in = {};
        m_out = {};
    }

    int32_t Prepare() override
    {
        ReleaseBuffers();
        if (!m_inFormat || !m_outFormat || m_inFormat->nChannels == 0 ||
            m_inFormat->nChannels != m_outFormat->nChannels || !takesWidth(m_inBytes) || !takesWidth(m_outBytes))
            return kFail;
        const uint32_t fi = m_inFormat->nSamplesPerSec, fo = m_outFormat->nSamplesPerSec;
        const uint32_t channels = m_inFormat->nChannels;
        const int32_t prepared = m_engine.Prepare(fi, fo, channels);
        if (prepared < 0)
            return prepared == kFail ? kNotImplemented : prepared;
        try {
            m_in.assign(size_t{kInFrames} * channels, 0.0f);
            m_out.assign(size_t{kOutFrames} * channels, 0.0f);
        } catch (const std::bad_alloc&) {
            ReleaseBuffers();
            return kOutOfMemory;
        }
        m_channels = channels;
        m_inRate = fi;
        m_outRate = fo;
        // The engine's bound counts the frames whose every tap has arrived;
        // the end of the stream adds those whose taps reach into the
        // silence after it, half a filter's worth of input.
        const auto& d = m_engine.design();
        const uint64_t half = d.taps / 2;
        m_tail = d.advance ? (half * d.period + d.advance - 1) / d.advance + 1 : 0;
        m_totalProduced = 0;
        m_ready = true;
        return kOk;
    }

    uint32_t maxOutput(uint32_t inFrames) const override
    {
        if (!m_ready)
            return 0;
        return static_cast<uint32_t>(std::min<uint64_t>(m_engine.maxOutput(inFrames) + m_tail, UINT32_MAX));
    }

    int32_t Process(const void* in, uint32_t inFrames, void* out, uint32_t outCapacity,
                    uint32_t* produced) override
    {
        *produced = 0;
        if (!m_ready)
            return kFail;
        const auto* src = static_cast<const uint8_t*>(in);
        auto* dst = static_cast<uint8_t*>(out);
        const size_t frameBytes = size_t{m_channels} * m_inBytes;
        uint32_t made = 0;
        while (inFrames > 0) {
            const uint32_t n = std::min(inFrames, kInFrames);
            toFloat(src, size_t{n} * m_channels);
            uint32_t taken = 0, got = 0;
            // Until the chunk is taken and nothing ready is left behind (a
            // full scratch buffer may have stopped the engine short).
            do {
                uint32_t consumed = 0;
                got = 0;
                m_engine.Process(m_in.data() + size_t{taken} * m_channels, n - taken, &consumed, m_out.data(),
                                 kOutFrames, &got);
                made += emit(got, dst, made, outCapacity);
                taken += consumed;
                if (consumed == 0 && got == 0)
                    break;  // no progress is possible; never seen with a prepared engine
            } while (taken < n || got == kOutFrames);
            src += size_t{n} * frameBytes;
            inFrames -= n;
        }
        m_totalProduced += made;
        *produced = made;
        return kOk;
    }

    int32_t Flush(void* out, uint32_t outCapacity, uint32_t* produced) override
    {
        *produced = 0;
        if (!m_ready)
            return kFail;
        auto* dst = static_cast<uint8_t*>(out);
        uint32_t made = 0;
        for (;;) {
            uint32_t got = 0;
            m_engine.Flush(m_out.data(), kOutFrames, &got);
            if (got == 0)
                break;
            made += emit(got, dst, made, outCapacity);
        }
        *produced = made;
        Reset();
        return kOk;
    }

    void Reset() override
    {
        if (m_ready)
            m_engine.Reset();
        m_totalProduced = 0;
    }

private:
    static constexpr uint32_t kInFrames = kChunkFrames;
    static constexpr uint32_t kOutFrames = 2 * kChunkFrames;

    // Integers of one to three bytes, 32-bit float.
    static bool takesWidth(uint16_t bytes) { return bytes >= 1 && bytes <= 4; }

    void toFloat(const uint8_t* src, size_t samples)
    {
        float* w = m_in.data();
        switch (m_inBytes) {
        case 1:
            for (size_t i = 0; i < samples; ++i)
                w[i] = static_cast<float>(static_cast<int32_t>(src[i]) - 128) * 0x1p-7f;
            break;
        case 2:
            for (size_t i = 0; i < samples; ++i) {
                int16_t v;
                std::memcpy(&v, src + 2 * i, 2);
                w[i] = static_cast<float>(v) * 0x1p-15f;
            }
            break;
        case 3:
            for (size_t i = 0; i < samples; ++i)
                w[i] = static_cast<float>(sample::readInt24(src + 3 * i)) * 0x1p-23f;
            break;
        default: std::memcpy(w, src, samples * sizeof(float)); break;
        }
    }

    // Writes `frames` frames of the scratch output at frame `at` of `dst`,
    // those beyond `capacity` dropped; returns how many were written.
    // Integers are rounded to the nearest value and clamped (a NaN lands
    // on the top).
    uint32_t emit(uint32_t frames, uint8_t* dst, uint32_t at, uint32_t capacity) const
    {
        const uint32_t n = at < capacity ? std::min(frames, capacity - at) : 0;
        const size_t samples = size_t{n} * m_channels;
        const float* y = m_out.data();
        uint8_t* p = dst + size_t{at} * m_channels * m_outBytes;
        if (m_outBytes == 4) {
            std::memcpy(p, y, samples * sizeof(float));
            return n;
        }
        const int bits = 8 * m_outBytes;
        const float scale = std::ldexp(1.0f, bits - 1);
        const float hi = scale - 1, lo = -scale;
        int32_t block[kBlock];
        for (size_t done = 0; done < samples; done += kBlock) {
            const size_t count = std::min<size_t>(kBlock, samples - done);
            roundScaled(y + done, count, scale, lo, hi, block);
            uint8_t* q = p + done * m_outBytes;
            switch (m_outBytes) {
            case 1:
                for (size_t i = 0; i < count; ++i)
                    q[i] = static_cast<uint8_t>(block[i] + 128);
                break;
            case 2:
                for (size_t i = 0; i < count; ++i) {
                    const auto v = static_cast<int16_t>(block[i]);
                    std::memcpy(q + 2 * i, &v, 2);
                }
                break;
            default:
                for (size_t i = 0; i < count; ++i)
                    sample::writeInt24(q + 3 * i, block[i]);
                break;
            }
        }
        return n;
    }

    // round(clamp(y × scale, lo, hi)) for `count` samples. The rounding is
    // the processor's (to nearest, ties to even); a call of the library's
    // lrint per sample would cost as much as the filter.
    static void roundScaled(const float* y, size_t count, float scale, float lo, float hi, int32_t* out)
    {
        size_t i = 0;
#if defined(__SSE2__)
        const __m128 s = _mm_set1_ps(scale), l = _mm_set1_ps(lo), h = _mm_set1_ps(hi);
        for (; i + 4 <= count; i += 4) {
            // minps gives its second operand for a NaN: the top, as below.
            const __m128 v = _mm_max_ps(_mm_min_ps(_mm_mul_ps(_mm_loadu_ps(y + i), s), h), l);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_cvtps_epi32(v));
        }
#endif
        for (; i < count; ++i)
            out[i] = static_cast<int32_t>(std::nearbyint(sample::clampTo(y[i] * scale, lo, hi)));
    }

    static constexpr size_t kBlock = 256;

    CHqResampler m_engine;
    bool m_ready = false;
    uint32_t m_channels = 0;
    uint64_t m_tail = 0;
    std::vector<float> m_in;
    std::vector<float> m_out;
};

}  // namespace

std::unique_ptr<CSampleRateConverter> createHqRateStage() { return std::make_unique<HqRateStage>(); }

std::unique_ptr<CSampleRateConverter> createSampleRateConverter(bool sse2, bool wide)
{
    if (sse2)
        return std::make_unique<CSampleRateConverterSse2>(wide);
    return std::make_unique<CSampleRateConverterX87>();
}

}  // namespace krs
