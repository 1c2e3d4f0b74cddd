#include "effects/hq_resampler.h"

#include <krs/result.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <numeric>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KRS_HQ_X86 1
#endif

namespace krs {

namespace {

// The design: stopband attenuation, and the transition band in units of the
// lower rate. The Kaiser window's ripple (2e-6 dB) is far inside what a pass
// band needs, so the transition starts a little below 0.45 (0.9 fN): 0.446
// costs 0.0014 dB at 0.45 and saves 7 % of the taps. The stop band starts
// just below 0.5, so that fN itself is already fully attenuated. 136 dB
// keeps images and aliases below the rounding noise of float arithmetic
// (about -138 dB for a full-scale tone).
constexpr double kAttenuationDb = 136.0;
constexpr double kPassEdge = 0.446;
constexpr double kStopEdge = 0.4995;
constexpr double kReportedPassEdge = 0.45;
// Pieces per input frame of the cubic prototype used when there is no phase
// table: its error stays below 1e-8 of full scale.
constexpr uint32_t kPieces = 128;
// Input frames taken per refill of the window, beyond the frames a group
// spans.
constexpr uint32_t kChunkFrames = 4096;

double besselI0(double x)
{
    double sum = 1, term = 1;
    const double q = x * x / 4;
    for (int k = 1; k < 500; ++k) {
        term *= q / (double(k) * k);
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}

// The prototype, in input frames: a sinc with its -6 dB point at `cutoff`
// cycles per input frame (unity gain at DC) under a Kaiser window reaching
// zero at ±halfWidth.
struct Prototype {
    double cutoff = 0, halfWidth = 0, beta = 0, norm = 1;

    double operator()(double u) const
    {
        if (std::fabs(u) >= halfWidth)
            return 0;
        const double r = u / halfWidth;
        const double window = besselI0(beta * std::sqrt(std::max(0.0, 1 - r * r))) * norm;
        constexpr double pi = std::numbers::pi;
        const double sinc = u == 0 ? 2 * cutoff : std::sin(2 * pi * cutoff * u) / (pi * u);
        return sinc * window;
    }
};

// floor(a / b) and the remainder in [0, b) for a signed a.
void floorDivide(int64_t a, int64_t b, int64_t* quotient, int64_t* remainder)
{
    int64_t q = a / b, r = a % b;
    if (r < 0) {
        r += b;
        --q;
    }
    *quotient = q;
    *remainder = r;
}

// Floats on a 64-byte boundary, for the vector loads.
class AlignedFloats {
public:
    void assign(size_t n)
    {
        m_storage.reset(new float[n + 16]());
        const auto address = reinterpret_cast<uintptr_t>(m_storage.get());
        m_data = m_storage.get() + ((64 - address % 64) % 64) / sizeof(float);
        m_size = n;
    }
    void clear()
    {
        m_storage.reset();
        m_data = nullptr;
        m_size = 0;
    }
    float* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    std::unique_ptr<float[]> m_storage;
    float* m_data = nullptr;
    size_t m_size = 0;
};

#if KRS_HQ_X86

#define KRS_HQ_INLINE inline __attribute__((always_inline))

struct Sse2Ops {
    using V = __m128;
    static constexpr uint32_t kLanes = 4;
    static KRS_HQ_INLINE V zero() { return _mm_setzero_ps(); }
    static KRS_HQ_INLINE V load(const float* p) { return _mm_load_ps(p); }
    static KRS_HQ_INLINE V loadUnaligned(const float* p) { return _mm_loadu_ps(p); }
    static KRS_HQ_INLINE V hold(V v)
    {
        __asm__("" : "+x"(v));
        return v;
    }
    static KRS_HQ_INLINE V broadcast(const float* p) { return _mm_set1_ps(*p); }
    static KRS_HQ_INLINE V fma(V a, V b, V c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
    static KRS_HQ_INLINE V add(V a, V b) { return _mm_add_ps(a, b); }
    static KRS_HQ_INLINE void store(float* p, V v) { _mm_storeu_ps(p, v); }
    static KRS_HQ_INLINE void storeInterleaved(float* p, V a, V b)
    {
        _mm_storeu_ps(p, _mm_unpacklo_ps(a, b));
        _mm_storeu_ps(p + 4, _mm_unpackhi_ps(a, b));
    }
};

#define KRS_HQ_TARGET
#define KRS_HQ_NS sse2
#define KRS_HQ_OPS Sse2Ops
#include "effects/hq_resampler_kernels.inc"
#undef KRS_HQ_TARGET
#undef KRS_HQ_NS
#undef KRS_HQ_OPS

#if defined(__x86_64__)
// The wider forms only where there are sixteen or more vector registers to
// hold their sums.
#define KRS_HQ_AVX2 __attribute__((target("avx2,fma")))
#define KRS_HQ_AVX512 __attribute__((target("avx512f,avx2,fma")))

struct Avx2Ops {
    using V = __m256;
    static constexpr uint32_t kLanes = 8;
    static KRS_HQ_AVX2 KRS_HQ_INLINE V zero() { return _mm256_setzero_ps(); }
    static KRS_HQ_AVX2 KRS_HQ_INLINE V load(const float* p) { return _mm256_load_ps(p); }
    static KRS_HQ_AVX2 KRS_HQ_INLINE V loadUnaligned(const float* p) { return _mm256_loadu_ps(p); }
    static KRS_HQ_AVX2 KRS_HQ_INLINE V hold(V v)
    {
        __asm__("" : "+x"(v));
        return v;
    }
    static KRS_HQ_AVX2 KRS_HQ_INLINE V broadcast(const float* p) { return _mm256_broadcast_ss(p); }
    static KRS_HQ_AVX2 KRS_HQ_INLINE V fma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static KRS_HQ_AVX2 KRS_HQ_INLINE V add(V a, V b) { return _mm256_add_ps(a, b); }
    static KRS_HQ_AVX2 KRS_HQ_INLINE void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static KRS_HQ_AVX2 KRS_HQ_INLINE void storeInterleaved(float* p, V a, V b)
    {
        const V lo = _mm256_unpacklo_ps(a, b);  // a0 b0 a1 b1 | a4 b4 a5 b5
        const V hi = _mm256_unpackhi_ps(a, b);  // a2 b2 a3 b3 | a6 b6 a7 b7
        _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
};

struct Avx512Ops {
    using V = __m512;
    static constexpr uint32_t kLanes = 16;
    static KRS_HQ_AVX512 KRS_HQ_INLINE V zero() { return _mm512_setzero_ps(); }
    static KRS_HQ_AVX512 KRS_HQ_INLINE V load(const float* p) { return _mm512_load_ps(p); }
    static KRS_HQ_AVX512 KRS_HQ_INLINE V loadUnaligned(const float* p) { return _mm512_loadu_ps(p); }
    static KRS_HQ_AVX512 KRS_HQ_INLINE V hold(V v)
    {
        __asm__("" : "+v"(v));
        return v;
    }
    static KRS_HQ_AVX512 KRS_HQ_INLINE V broadcast(const float* p) { return _mm512_set1_ps(*p); }
    static KRS_HQ_AVX512 KRS_HQ_INLINE V fma(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    static KRS_HQ_AVX512 KRS_HQ_INLINE V add(V a, V b) { return _mm512_add_ps(a, b); }
    static KRS_HQ_AVX512 KRS_HQ_INLINE void store(float* p, V v) { _mm512_storeu_ps(p, v); }
    static KRS_HQ_AVX512 KRS_HQ_INLINE void storeInterleaved(float* p, V a, V b)
    {
        const __m512i first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const __m512i second = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        _mm512_storeu_ps(p, _mm512_permutex2var_ps(a, first, b));
        _mm512_storeu_ps(p + 16, _mm512_permutex2var_ps(a, second, b));
    }
};

#define KRS_HQ_TARGET KRS_HQ_AVX2
#define KRS_HQ_NS avx2
#define KRS_HQ_OPS Avx2Ops
#include "effects/hq_resampler_kernels.inc"
#undef KRS_HQ_TARGET
#undef KRS_HQ_NS
#undef KRS_HQ_OPS

#define KRS_HQ_TARGET KRS_HQ_AVX512
#define KRS_HQ_NS avx512
#define KRS_HQ_OPS Avx512Ops
#include "effects/hq_resampler_kernels.inc"
#undef KRS_HQ_TARGET
#undef KRS_HQ_NS
#undef KRS_HQ_OPS
#endif  // __x86_64__

#endif  // KRS_HQ_X86

using GroupKernel = void (*)(const float* weights, uint32_t span, const float* x, uint32_t channels,
                             float* out);
using FrameKernel = void (*)(const float* pieces, uint32_t n, float s, const float* x, uint32_t channels,
                             uint32_t taps, float* row, float* out);

#if !KRS_HQ_X86
// Portable forms, for processors without a vector unit the build knows.
template <uint32_t G>
void groupPlain(const float* w, uint32_t span, const float* x, uint32_t channels, float* out)
{
    for (uint32_t c = 0; c < channels; ++c) {
        float s[G] = {};
        for (uint32_t m = 0; m < span; ++m) {
            const float b = x[size_t(m) * channels + c];
            for (uint32_t l = 0; l < G; ++l)
                s[l] += w[size_t(m) * G + l] * b;
        }
        for (uint32_t l = 0; l < G; ++l)
            out[size_t(l) * channels + c] = s[l];
    }
}

void framePlain(const float* a, uint32_t n, float s, const float* x, uint32_t channels, uint32_t taps, float* row,
                float* out)
{
    for (uint32_t i = 0; i < n; ++i)
        row[i] = ((a[3 * size_t(n) + i] * s + a[2 * size_t(n) + i]) * s + a[n + i]) * s + a[i];
    const uint32_t expand = channels == 2 ? 2 : 1;
    for (uint32_t c = 0; c < channels; ++c) {
        float sum = 0;
        for (uint32_t i = 0; i < taps; ++i)
            sum += row[size_t(i) * expand] * x[size_t(i) * channels + c];
        out[c] = sum;
    }
}
#endif

}  // namespace

// Everything Prepare derives: the table of weights (or the cubic pieces of
// the prototype) and the layout of the groups in a super-period, the run of
// output frames after which the pattern repeats.
struct CHqResampler::Plan {
    uint32_t G = 8;          // output frames per group
    uint32_t K = 0;          // taps = 2K; an output frame at n + f uses n - K + 1 ... n + K
    uint32_t superPeriod = 0;// output frames (a multiple of the period, or G without a table)
    uint32_t groups = 0;     // groups per super-period
    GroupKernel kernel = nullptr;
    FrameKernel frame = nullptr;
    Prototype prototype;

    // Per group of the super-period.
    std::vector<uint32_t> span;     // input frames the group reads
    std::vector<size_t> offset;     // its first row in the table
    std::vector<uint32_t> frames;   // output frames it yields (G, less in the last)
    std::vector<uint32_t> whole;    // input frames its frames advance the position
    std::vector<uint32_t> part;     // ... and the remainder, in 1/period
    uint32_t maxSpan = 0;

    AlignedFloats table;            // rows of G weights
    // Without a table: kPieces cubic pieces per input frame for each of the
    // 2K taps (padded with zero taps to a whole number of vectors, `padded`
    // of them, each written twice for two channels), coefficient-major in
    // arrays of `pieceFloats`, and one scratch row.
    uint32_t padded = 0, pieceFloats = 0;
    AlignedFloats pieces;
    AlignedFloats rows;
};

CHqResampler::CHqResampler() = default;
CHqResampler::~CHqResampler() = default;

CHqResampler::Vector CHqResampler::widestVector()
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f"))
        return Vector::Avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return Vector::Avx2;
#endif
    return Vector::Sse2;
}

void CHqResampler::release()
{
    m_prepared = false;
    m_plan.reset();
    m_window = {};
    m_pending = {};
    m_design = Design{};
}

int32_t CHqResampler::Prepare(uint32_t inRate, uint32_t outRate, uint32_t channels, const Options& options)
{
    release();
    if (inRate == 0 || outRate == 0 || inRate > kMaxRate || outRate > kMaxRate || channels == 0 ||
        channels > kMaxChannels)
        return kFail;
    Design& d = m_design;
    d.inRate = inRate;
    d.outRate = outRate;
    d.channels = channels;
    const uint32_t g = std::gcd(inRate, outRate);
    d.period = outRate / g;
    d.advance = inRate / g;
    m_trim = options.trimDelay;
    m_passThrough = inRate == outRate;
    const double lower = std::min(inRate, outRate);
    d.passbandEdgeHz = kReportedPassEdge * lower;
    d.stopbandEdgeHz = kStopEdge * lower;
    d.attenuationDb = kAttenuationDb;
    if (m_passThrough) {
        m_prepared = true;
        return kOk;
    }

    try {
        auto plan = std::make_unique<Plan>();
        Plan& p = *plan;
        // Frequencies in cycles per input frame.
        const double scale = lower / inRate;
        const double pass = kPassEdge * scale, stop = kStopEdge * scale;
        const double length = (kAttenuationDb - 7.95) / (2.285 * 2 * std::numbers::pi * (stop - pass));
        p.prototype.halfWidth = length / 2;
        p.prototype.cutoff = (pass + stop) / 2;
        p.prototype.beta = 0.1102 * (kAttenuationDb - 8.7);
        p.prototype.norm = 1 / besselI0(p.prototype.beta);
        p.K = static_cast<uint32_t>(std::ceil(p.prototype.halfWidth));
        if (2 * uint64_t{p.K} > kMaxTaps) {
            release();
            return kFail;
        }
        d.taps = 2 * p.K;
        d.halfWidth = p.prototype.halfWidth;
        d.delayOutput = static_cast<uint32_t>(std::ceil(p.prototype.halfWidth * d.period / d.advance));
        d.delayInput = double(d.delayOutput) * d.advance / d.period;

        Vector v = std::min(options.widest, widestVector(),
                            [](Vector a, Vector b) { return static_cast<int>(a) < static_cast<int>(b); });
#if !KRS_HQ_X86
        v = Vector::Sse2;
#endif
        d.vector = v;
        p.G = 2 * static_cast<uint32_t>(v);
        d.groupFrames = p.G;
#if KRS_HQ_X86
        switch (v) {
#if defined(__x86_64__)
        case Vector::Avx512:
            p.kernel = avx512::group;
            p.frame = avx512::frameFromPieces;
            break;
        case Vector::Avx2:
            p.kernel = avx2::group;
            p.frame = avx2::frameFromPieces;
            break;
#endif
        default:
            p.kernel = sse2::group;
            p.frame = sse2::frameFromPieces;
            break;
        }
#else
        p.kernel = groupPlain<8>;
        p.frame = framePlain;
#endif
        // The table-free rows run over whole vectors of the widest kind.
        p.padded = (2 * p.K + 15) / 16 * 16;

        // The super-period: the period repeated r times, r chosen so that
        // its groups waste few lanes (a period of 147 frames fills 147 of
        // the 160 lanes of five 32-frame groups; three periods fill 441 of
        // 448).
        const uint64_t K = p.K, P = d.period, M = d.advance, G = p.G;
        auto groupBytes = [&](uint64_t frames) {
            // Rows of one group: (frames - 1) × M / P + 1 whole steps plus 2K.
            return ((frames - 1) * M / P + 2 + 2 * K) * G * sizeof(float);
        };
        uint64_t best = 0;
        double bestWaste = 2;
        for (uint64_t r = 1; r <= std::max<uint64_t>(16, 2 * G); ++r) {
            const uint64_t frames = P * r;
            const uint64_t groups = (frames + G - 1) / G;
            if (groups * groupBytes(G) > options.maxTableBytes)
                break;
            const double waste = double(groups * G - frames) / double(frames);
            if (waste < bestWaste - 0.005) {
                best = r;
                bestWaste = waste;
            }
        }
        d.phaseTable = best > 0;

        const int64_t first = m_trim ? d.delayOutput : 0;
        int64_t n0, rem0;
        floorDivide((first - int64_t{d.delayOutput}) * int64_t(M), int64_t(P), &n0, &rem0);
        m_startN = n0;
        m_startRem = static_cast<uint32_t>(rem0);

        if (d.phaseTable) {
            p.superPeriod = static_cast<uint32_t>(P * best);
            p.groups = static_cast<uint32_t>((p.superPeriod + G - 1) / G);
        } else {
            p.superPeriod = p.G;
            p.groups = 1;
        }
        p.span.resize(p.groups);
        p.offset.resize(p.groups);
        p.frames.resize(p.groups);
        p.whole.resize(p.groups);
        p.part.resize(p.groups);
        size_t rows = 0;
        for (uint32_t i = 0; i < p.groups; ++i) {
            const uint64_t frames = std::min<uint64_t>(G, p.superPeriod - uint64_t{i} * G);
            p.frames[i] = static_cast<uint32_t>(frames);
            p.whole[i] = static_cast<uint32_t>(frames * M / P);
            p.part[i] = static_cast<uint32_t>(frames * M % P);
            // Lane 0 at remainder rem, the last lane at rem + (frames - 1) M;
            // the widest group starts at the largest remainder.
            const uint64_t remFirst = d.phaseTable ? (rem0 + uint64_t{i} * G * M) % P : P - 1;
            const uint64_t last = (remFirst + (frames - 1) * M) / P;
            p.span[i] = static_cast<uint32_t>(last + (d.phaseTable ? 2 * K : p.padded));
            p.offset[i] = rows;
            rows += p.span[i];
            p.maxSpan = std::max(p.maxSpan, p.span[i]);
        }

        if (d.phaseTable) {
            p.table.assign(rows * G);
            for (uint32_t i = 0; i < p.groups; ++i) {
                const uint64_t remFirst = (rem0 + uint64_t{i} * G * M) % P;
                float* w = p.table.data() + p.offset[i] * G;
                for (uint32_t l = 0; l < p.frames[i]; ++l) {
                    // Lane l sits at whole + frac input frames after the
                    // group's first frame n; row m is input frame n - K + 1 + m.
                    const uint64_t at = remFirst + uint64_t{l} * M;
                    const double position = double(at / P) + double(at % P) / double(P);
                    for (uint32_t m = 0; m < p.span[i]; ++m)
                        w[size_t(m) * G + l] = static_cast<float>(p.prototype(position + double(K) - 1 - m));
                }
            }
            d.tableBytes = rows * G * sizeof(float);
        } else {
            // Piece q of tap i covers u = K - 1 - i + (q + s) / kPieces for s
            // in [0, 1): the cubic through s = 0, 1/3, 2/3 and 1.
            const uint32_t expand = channels == 2 ? 2 : 1;
            const size_t n = size_t{p.padded} * expand;
            p.pieceFloats = static_cast<uint32_t>(n);
            p.pieces.assign(size_t{kPieces} * 4 * n);
            for (uint32_t q = 0; q < kPieces; ++q) {
                float* a = p.pieces.data() + size_t(q) * 4 * n;
                for (size_t i = 0; i < 2 * K; ++i) {
                    double y[4];
                    for (int z = 0; z < 4; ++z)
                        y[z] = p.prototype(double(K) - 1 - double(i) + (q + z / 3.0) / kPieces);
                    const double d1 = y[1] - y[0], d2 = y[2] - 2 * y[1] + y[0];
                    const double d3 = y[3] - 3 * y[2] + 3 * y[1] - y[0];
                    const double c[4] = {y[0], 3 * (d1 - d2 / 2 + d3 / 3), 9 * (d2 / 2 - d3 / 2), 27 * (d3 / 6)};
                    for (int k = 0; k < 4; ++k)
                        for (uint32_t e = 0; e < expand; ++e)
                            a[k * n + i * expand + e] = static_cast<float>(c[k]);
                }
            }
            p.rows.assign(n);
            d.tableBytes = p.pieces.size() * sizeof(float);
        }

        m_winCapacity = p.maxSpan + std::max(kChunkFrames, p.maxSpan);
        m_window.assign(size_t(m_winCapacity) * channels, 0.0f);
        m_pending.assign(size_t(p.G) * channels, 0.0f);
        m_plan = std::move(plan);
    } catch (const std::bad_alloc&) {
        release();
        return kOutOfMemory;
    }
    m_prepared = true;
    Reset();
    return kOk;
}

void CHqResampler::Reset()
{
    m_next = m_first = m_trim ? m_design.delayOutput : 0;
    m_inputFrames = 0;
    m_flushing = false;
    m_pendingFrom = m_pendingCount = 0;
    m_group = 0;
    m_groupN = m_startN;
    m_groupRem = m_startRem;
    if (!m_plan)
        return;
    // Silence before input frame 0, back to the first frame the first group
    // reads.
    const int64_t start = std::min<int64_t>(0, groupStart());
    std::fill(m_window.begin(), m_window.end(), 0.0f);
    m_winStart = start;
    m_winFrames = static_cast<uint32_t>(-start);
}

int64_t CHqResampler::groupStart() const { return m_groupN - int64_t{m_plan->K} + 1; }

uint32_t CHqResampler::groupSpan() const
{
    const Plan& p = *m_plan;
    if (m_design.phaseTable)
        return p.span[m_group];
    const uint64_t last = (m_groupRem + uint64_t{p.G - 1} * m_design.advance) / m_design.period;
    return static_cast<uint32_t>(last + p.padded);
}

bool CHqResampler::groupReady() const
{
    return groupStart() + groupSpan() <= m_winStart + int64_t{m_winFrames};
}

uint64_t CHqResampler::framesToGo() const
{
    // Every output frame whose position lies before the end of the input:
    // ceil(N × fo / fi) of them after the first D frames.
    const uint64_t P = m_design.period, M = m_design.advance, N = m_inputFrames;
    const uint64_t total = (N / M) * P + ((N % M) * P + M - 1) / M + m_design.delayOutput;
    return total > m_next ? total - m_next : 0;
}

uint32_t CHqResampler::deliverPending(float* out, uint32_t room)
{
    const uint32_t n = std::min(room, m_pendingCount);
    const uint32_t C = m_design.channels;
    std::memcpy(out, m_pending.data() + size_t(m_pendingFrom) * C, size_t(n) * C * sizeof(float));
    m_pendingFrom += n;
    m_pendingCount -= n;
    m_next += n;
    return n;
}

uint32_t CHqResampler::runGroups(float* out, uint32_t room, bool ending)
{
    Plan& p = *m_plan;
    const uint32_t C = m_design.channels;
    const uint64_t P = m_design.period, M = m_design.advance;
    uint32_t made = 0;
    while (made < room && m_pendingCount == 0 && groupReady()) {
        uint32_t frames = m_design.phaseTable ? p.frames[m_group] : p.G;
        if (ending)
            frames = static_cast<uint32_t>(std::min<uint64_t>(frames, framesToGo()));
        if (frames == 0)
            break;
        const float* x = m_window.data() + size_t(groupStart() - m_winStart) * C;
        const bool direct = room - made >= p.G;
        float* y = direct ? out + size_t(made) * C : m_pending.data();
        if (m_design.phaseTable) {
            p.kernel(p.table.data() + p.offset[m_group] * p.G, p.span[m_group], x, C, y);
        } else {
            computeGroup(x, y);
        }
        if (direct) {
            made += frames;
            m_next += frames;
        } else {
            m_pendingFrom = 0;
            m_pendingCount = frames;
            made += deliverPending(out + size_t(made) * C, room - made);
        }
        // Advance to the next group's first frame.
        const uint32_t whole = m_design.phaseTable ? p.whole[m_group] : p.whole[0];
        const uint32_t part = m_design.phaseTable ? p.part[m_group] : p.part[0];
        m_groupN += whole;
        m_groupRem += part;
        if (m_groupRem >= P) {
            m_groupRem -= static_cast<uint32_t>(P);
            ++m_groupN;
        }
        if (++m_group == p.groups)
            m_group = 0;
        (void)M;
    }
    return made;
}

void CHqResampler::computeGroup(const float* x, float* y)
{
    // Each frame's weights from the cubic pieces of the prototype, then one
    // sum per channel.
    Plan& p = *m_plan;
    const uint32_t C = m_design.channels;
    const uint64_t P = m_design.period, M = m_design.advance;
    for (uint32_t l = 0; l < p.G; ++l) {
        const uint64_t at = m_groupRem + uint64_t{l} * M;
        const size_t shift = static_cast<size_t>(at / P);
        const double f = double(at % P) / double(P) * kPieces;
        const auto q = static_cast<uint32_t>(f);
        const auto s = static_cast<float>(f - q);
        p.frame(p.pieces.data() + size_t(q) * 4 * p.pieceFloats, p.pieceFloats, s, x + shift * C, C, 2 * p.K,
                p.rows.data(), y + size_t(l) * C);
    }
}

void CHqResampler::compact()
{
    const uint32_t C = m_design.channels;
    const int64_t drop = std::clamp<int64_t>(groupStart() - m_winStart, 0, m_winFrames);
    if (drop == 0)
        return;
    m_winFrames -= static_cast<uint32_t>(drop);
    std::memmove(m_window.data(), m_window.data() + size_t(drop) * C, size_t(m_winFrames) * C * sizeof(float));
    m_winStart += drop;
}

uint32_t CHqResampler::appendInput(const float* in, uint32_t frames)
{
    compact();
    const uint32_t C = m_design.channels;
    const uint32_t n = std::min(frames, m_winCapacity - m_winFrames);
    std::memcpy(m_window.data() + size_t(m_winFrames) * C, in, size_t(n) * C * sizeof(float));
    m_winFrames += n;
    m_inputFrames += n;
    return n;
}

void CHqResampler::appendSilence(uint32_t frames)
{
    compact();
    const uint32_t C = m_design.channels;
    const uint32_t n = std::min(frames, m_winCapacity - m_winFrames);
    std::fill_n(m_window.data() + size_t(m_winFrames) * C, size_t(n) * C, 0.0f);
    m_winFrames += n;
}

int32_t CHqResampler::Process(const float* in, uint32_t inFrames, uint32_t* consumed, float* out,
                              uint32_t outCapacity, uint32_t* produced)
{
    *consumed = 0;
    *produced = 0;
    if (!m_prepared || m_flushing)
        return kFail;
    const uint32_t C = m_design.channels;
    if (m_passThrough) {
        const uint32_t n = std::min(inFrames, outCapacity);
        std::memcpy(out, in, size_t(n) * C * sizeof(float));
        m_inputFrames += n;
        *consumed = *produced = n;
        return kOk;
    }
    uint32_t made = deliverPending(out, outCapacity);
    uint32_t taken = 0;
    for (;;) {
        made += runGroups(out + size_t(made) * C, outCapacity - made, false);
        if (taken == inFrames)
            break;
        const uint32_t n = appendInput(in + size_t(taken) * C, inFrames - taken);
        taken += n;
        if (n == 0 || made == outCapacity) {
            // No room for more input (or for the frames it would give):
            // take what still fits and let the caller come back.
            taken += appendInput(in + size_t(taken) * C, inFrames - taken);
            break;
        }
    }
    *consumed = taken;
    *produced = made;
    return kOk;
}

int32_t CHqResampler::Flush(float* out, uint32_t outCapacity, uint32_t* produced)
{
    *produced = 0;
    if (!m_prepared)
        return kFail;
    m_flushing = true;
    if (m_passThrough)
        return kOk;
    const uint32_t C = m_design.channels;
    uint32_t made = deliverPending(out, outCapacity);
    while (made < outCapacity && framesToGo() > 0) {
        const uint32_t n = runGroups(out + size_t(made) * C, outCapacity - made, true);
        made += n;
        if (n == 0 && m_pendingCount == 0) {
            // Silence up to the end of the current group's reach.
            const int64_t need = groupStart() + groupSpan() - (m_winStart + int64_t{m_winFrames});
            appendSilence(static_cast<uint32_t>(std::clamp<int64_t>(need, 1, kChunkFrames)));
        }
    }
    *produced = made;
    return kOk;
}

uint64_t CHqResampler::maxOutput(uint32_t inFrames) const
{
    if (!m_prepared)
        return 0;
    if (m_passThrough)
        return inFrames;
    // Output frame k needs input up to n_k + K, n_k = floor((k - D) M / P).
    const int64_t end = m_winStart + m_winFrames + int64_t{inFrames} - int64_t{m_plan->K} + 1;
    const uint64_t P = m_design.period, M = m_design.advance;
    const uint64_t reach = end > 0 ? (uint64_t(end) * P + M - 1) / M : 0;
    const uint64_t limit = reach + m_design.delayOutput + 1;
    return limit > m_next ? limit - m_next : 0;
}

}  // namespace krs
