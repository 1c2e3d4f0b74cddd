#include "effects/click_repair.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numbers>
#include <type_traits>

namespace krs {

namespace {

void* defaultAllocate(size_t bytes) { return std::malloc(bytes); }

int32_t lengthAt(double seconds, uint32_t rate, int32_t lo, int32_t hi)
{
    return static_cast<int32_t>(std::clamp(std::round(seconds * rate), double(lo), double(hi)));
}

// An order that was chosen at 44.1 kHz, for another rate.
int32_t orderAt(double at44k, uint32_t rate, int32_t lo, int32_t hi)
{
    return static_cast<int32_t>(std::clamp(std::round(at44k * rate / 44100.0), double(lo), double(hi)));
}

// The step between two neighbouring stored values, in the units the engine
// works in (those of noiseReadSample).
double quantumOf(NoiseSampleKind kind)
{
    switch (kind) {
    case NoiseSampleKind::kU8: return 1.0 / 127.0;
    case NoiseSampleKind::kS16:
    case NoiseSampleKind::kS24:
    case NoiseSampleKind::kS32: return 1.0;
    case NoiseSampleKind::kF32:
    case NoiseSampleKind::kF64: return 1.0 / 8388608.0;
    case NoiseSampleKind::kNone: break;
    }
    return 1.0;
}

// Integers round to the nearest value, so that a sample no click touched
// comes back exactly as it went in; floats are written as they are.
void writeSample(NoiseSampleKind kind, uint8_t* p, double y)
{
    switch (kind) {
    case NoiseSampleKind::kU8: {
        const double v = std::nearbyint(y * 127.0 + 128.0);
        p[0] = static_cast<uint8_t>(v >= 0.0 ? (v <= 255.0 ? v : 255.0) : 0.0);
        return;
    }
    case NoiseSampleKind::kS16:
    case NoiseSampleKind::kS24:
    case NoiseSampleKind::kS32: noiseWriteSample(kind, p, std::nearbyint(y)); return;
    default: noiseWriteSample(kind, p, y); return;
    }
}

double hann(double* w, int32_t n)
{
    double weight = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / n);
        weight += w[i] * w[i];
    }
    return weight;
}

// The filters every sample goes through work on pairs of doubles (the
// vector extension of GCC and Clang; SSE2 on both x86 targets) and keep
// their sums in registers across the taps.
using Pair = double __attribute__((vector_size(16)));

inline Pair load(const double* p)
{
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

// y[i] = Σ a[k] x[i + step·k], k = 0 … order, for i < n; step is −1 (the
// prediction error) or +1 (the same filter run backwards in time).
template <int step>
void filter(const double* x, const double* a, int32_t order, double* y, int32_t n)
{
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Pair s0 = {}, s1 = {}, s2 = {}, s3 = {};
        for (int32_t k = 0; k <= order; ++k) {
            const Pair c = {a[k], a[k]};
            const double* xk = x + i + step * k;
            s0 += c * load(xk);
            s1 += c * load(xk + 2);
            s2 += c * load(xk + 4);
            s3 += c * load(xk + 6);
        }
        store(y + i, s0);
        store(y + i + 2, s1);
        store(y + i + 4, s2);
        store(y + i + 6, s3);
    }
    for (; i < n; ++i) {
        double acc = 0.0;
        for (int32_t k = 0; k <= order; ++k)
            acc += a[k] * x[i + step * k];
        y[i] = acc;
    }
}

// r[k] = Σ f[i] f[i − k] for k = 0 … order, four lags at a time.
void autocorrelate(const double* f, int32_t n, int32_t order, double* r)
{
    int32_t k = 0;
    for (; k + 4 <= order + 1 && k + 4 <= n; k += 4) {
        double head[4] = {};
        for (int32_t i = k; i < k + 3; ++i)
            for (int32_t j = 0; j <= i - k; ++j)
                head[j] += f[i] * f[i - k - j];
        Pair s0 = {}, s1 = {}, s2 = {}, s3 = {};
        int32_t i = k + 3;
        for (; i + 2 <= n; i += 2) {
            const Pair v = load(f + i);
            const double* g = f + i - k;
            s0 += v * load(g);
            s1 += v * load(g - 1);
            s2 += v * load(g - 2);
            s3 += v * load(g - 3);
        }
        for (; i < n; ++i)
            for (int32_t j = 0; j < 4; ++j)
                head[j] += f[i] * f[i - k - j];
        r[k] = s0[0] + s0[1] + head[0];
        r[k + 1] = s1[0] + s1[1] + head[1];
        r[k + 2] = s2[0] + s2[1] + head[2];
        r[k + 3] = s3[0] + s3[1] + head[3];
    }
    for (; k <= order; ++k) {
        double acc = 0.0;
        for (int32_t i = k; i < n; ++i)
            acc += f[i] * f[i - k];
        r[k] = acc;
    }
}

// Samples the runs leave to be solved.
template <class Run>
int32_t unknownsIn(const Run* runs, int32_t count)
{
    int32_t n = 0;
    for (int32_t r = 0; r < count; ++r)
        n += runs[r].length;
    return n;
}

// Runs that came to touch or overlap are one.
template <class Run>
int32_t joinTouching(Run* runs, int32_t count)
{
    for (int32_t r = 0; r + 1 < count;) {
        if (runs[r].start + runs[r].length >= runs[r + 1].start) {
            runs[r].length = runs[r + 1].start + runs[r + 1].length - runs[r].start;
            std::copy(runs + r + 2, runs + count, runs + r + 1);
            --count;
            continue;
        }
        ++r;
    }
    return count;
}

}  // namespace

CClickRepair::CClickRepair(NoiseAllocateFn allocate)
    : m_allocate(allocate ? allocate : defaultAllocate)
{
    SetLevel(500);
}

void CClickRepair::SetLevel(int32_t level)
{
    const double t1 = 14.0 - (level / 1000.0 * 40.0 + 50.0) * 0.1;
    // Below 2 the scale's own noise would pass for clicks everywhere.
    m_threshold = std::clamp(t1, 2.0, 100.0);
}

void CClickRepair::reportFailure()
{
    if (m_deferMessage)
        m_messagePending = true;
    else
        noiseReportAllocationFailure();
}

bool CClickRepair::SetFormat(const WAVEFORMATEX& format)
{
    CAudioProcessor::SetFormat(&format);
    m_memory.reset();
    m_bytesHeld = 0;
    m_hasFormat = true;
    m_passThrough = true;
    m_detects = false;
    m_primed = false;
    m_fill = 0;
    m_repaired = 0;
    std::fill(std::begin(m_carry), std::end(m_carry), 0);
    m_channels = format.nChannels;
    m_kind = noiseSampleKindOf(format);
    m_bytes = noiseBytesPerSample(format);
    m_len = {};
    if (m_kind == NoiseSampleKind::kNone || m_channels == 0 || m_channels > kNoiseMaxChannels)
        return true;
    const uint32_t fs = format.nSamplesPerSec;
    Lengths l;
    l.block = lengthAt(0.05, fs, 0, static_cast<int32_t>(kMaxBlockFrames));
    if (l.block == 0)
        return true;
    l.segment = lengthAt(0.0116, fs, 16, 4096);
    l.detectOrder = orderAt(20, fs, 4, 64);
    l.firstOrder = orderAt(40, fs, 4, 64);
    l.repairOrder = orderAt(112, fs, 8, 160);
    l.repairWindow = lengthAt(0.0464, fs, 8 * l.repairOrder, 8192);
    l.maxClick = lengthAt(0.0015, fs, 2, 256);
    l.maxUnknowns = std::min(2 * l.maxClick, 384);
    m_len = l;

    // The search covers the block and runs on by a click; the models'
    // frames and filters around it, and a repair's reach, must lie inside
    // the three blocks. Where the rate is too low for that, blocks pass.
    const int32_t m = l.block;
    m_segments = (m + l.maxClick + 2 + l.segment - 1) / l.segment;
    m_scoredEnd = m + m_segments * l.segment;
    m_span = 3 * m;
    m_detects = l.segment / 2 + l.detectOrder <= m &&
                int64_t(m_scoredEnd) + l.segment / 2 + l.detectOrder <= m_span &&
                2 * l.repairOrder + 2 * l.maxClick + 2 <= m && l.repairWindow <= m_span;
    m_runCapacity = (m_scoredEnd - m) / 2 + 2;
    m_floor = 0.5 * quantumOf(m_kind);

    // One allocation, laid out twice: once to size it, once to carve it.
    const size_t span = static_cast<size_t>(m_span);
    const size_t seg = static_cast<size_t>(l.segment);
    const size_t pd = static_cast<size_t>(l.detectOrder) + 1;
    const size_t pr = static_cast<size_t>(l.repairOrder) + 1;
    const size_t window = static_cast<size_t>(l.repairWindow);
    const size_t unknowns = static_cast<size_t>(l.maxUnknowns);
    const size_t segments = static_cast<size_t>(m_segments);
    const size_t runs = static_cast<size_t>(m_runCapacity);
    // A cluster's stretch: its span (at most maxUnknowns + 2 orders), room
    // to grow by a click and its reach before, and the order after it.
    const size_t rows = unknowns + 3 * pr + static_cast<size_t>(l.maxClick) + kLeftReach;
    auto layout = [&](unsigned char* base) {
        size_t at = 0;
        auto piece = [&](auto*& pointer, size_t count) {
            using T = std::remove_reference_t<decltype(*pointer)>;
            pointer = base ? reinterpret_cast<T*>(base + at) : nullptr;
            at += (count * sizeof(T) + 63) & ~size_t(63);
        };
        piece(m_history, span * m_channels);
        if (!m_detects)
            return at;
        piece(m_orig, span);
        piece(m_score, span);
        piece(m_mark, span);
        piece(m_window, 2 * seg);
        piece(m_frame, std::max(2 * seg, window));
        piece(m_models, segments * pd);
        piece(m_touched, segments);
        piece(m_valid, segments);
        piece(m_error, seg + pd);
        piece(m_abs, seg);
        piece(m_r, pr);
        piece(m_repairWin, window);
        piece(m_a, pr);
        piece(m_scratch, pr);
        piece(m_ra, pr);
        piece(m_matrix, unknowns * unknowns);
        piece(m_factor, unknowns * unknowns);
        piece(m_rhs, unknowns);
        piece(m_unknown, unknowns);
        piece(m_runs, runs);
        piece(m_more, 3 * runs);
        piece(m_e0, rows);
        piece(m_g, rows);
        piece(m_cost, rows);
        return at;
    };
    const size_t total = layout(nullptr);
    void* p = m_allocate(total);
    if (!p) {
        m_detects = false;
        m_len.block = 0;
        reportFailure();
        return false;
    }
    std::memset(p, 0, total);
    m_memory.reset(static_cast<unsigned char*>(p));
    m_bytesHeld = total;
    layout(m_memory.get());
    if (m_detects) {
        m_windowWeight = hann(m_window, 2 * l.segment);
        m_repairWeight = hann(m_repairWin, l.repairWindow);
    }
    m_passThrough = false;
    return true;
}

// The prediction-error filter of autocorrelation r by Levinson–Durbin;
// *power gets the error power per sample of a frame whose window has this
// weight (sum of squares). The stored samples' own rounding noise is added
// to r[0] for the recursion, so that the model of a pure tone, or of
// silence, never promises more than the samples hold; and, for the models
// that fill samples in, never less than `floor` of the frame's power: float
// audio keeps no trace of the steps of the recording it came from once a
// filter has run over it, and a model of tones that promised less would let
// an interpolation swing far from the music at almost no cost in error.
// (The detector's models keep their sharpness: what they cannot explain is
// what it looks for.) Float audio that is no
// number, or too loud to square, gives no model: *power is then infinite.
void CClickRepair::modelOf(double* r, int32_t order, double weight, double floor, double* a,
                           double* power)
{
    if (!std::isfinite(r[0])) {
        *power = std::numeric_limits<double>::infinity();
        return;
    }
    const double q = 2.0 * m_floor;
    const double noise = std::max(weight * q * q / 12.0, floor * r[0]);
    r[0] += noise;
    CClickDetector::LevinsonDurbin(r, order, a, m_scratch);
    double e = 0.0;
    for (int32_t k = 0; k <= order; ++k)
        e += a[k] * r[k];
    r[0] -= noise;
    *power = std::max(e, 0.0) / weight;
}

void CClickRepair::coefficientCorrelation(const double* a, int32_t order)
{
    for (int32_t k = 0; k <= order; ++k) {
        double acc = 0.0;
        for (int32_t i = 0; i + k <= order; ++i)
            acc += a[i] * a[i + k];
        m_ra[k] = acc;
    }
}

void CClickRepair::fitSegment(const double* x, int32_t segment)
{
    const int32_t s = m_len.segment;
    const int32_t p = m_len.detectOrder;
    const double* xs = x + m_len.block + segment * s - s / 2;
    for (int32_t i = 0; i < 2 * s; ++i)
        m_frame[i] = xs[i] * m_window[i];
    autocorrelate(m_frame, 2 * s, p, m_r);
    double power;
    modelOf(m_r, p, m_windowWeight, 0.0, m_models + static_cast<size_t>(segment) * (p + 1), &power);
    m_valid[segment] = std::isfinite(power);
}

void CClickRepair::scoreSegment(const double* x, int32_t segment)
{
    const int32_t s = m_len.segment;
    const int32_t p = m_len.detectOrder;
    const int32_t start = m_len.block + segment * s;
    float* score = m_score + start;
    if (!m_valid[segment]) {
        std::fill(score, score + s, 0.0f);
        return;
    }
    const double* a = m_models + static_cast<size_t>(segment) * (p + 1);
    // Prediction error over the segment and the order samples after it,
    // which the estimates at its last samples read.
    double* e = m_error;
    filter<-1>(x + start, a, p, e, s + p);
    // The scale: a mean of |e| clipped twice at three means, so that the
    // clicks themselves hardly raise it; for Gaussian errors the mean of
    // |e| is 0.80 σ.
    double mean = 0.0;
    for (int32_t i = 0; i < s; ++i)
        mean += std::fabs(e[i]);
    mean /= s;
    for (int pass = 0; pass < 2; ++pass) {
        const double clip = 3.0 * mean;
        double sum = 0.0;
        for (int32_t i = 0; i < s; ++i)
            sum += std::min(std::fabs(e[i]), clip);
        mean = sum / s;
    }
    double energy = 0.0;
    for (int32_t k = 0; k <= p; ++k)
        energy += a[k] * a[k];
    // The impulse estimate is the error passed back through the filter
    // reversed, over the coefficients' energy; its σ is the error's over
    // √energy. The floor keeps the stored samples' own steps from counting.
    const double sigma = std::max(1.2533 * mean / std::sqrt(energy), m_floor);
    const double norm = 1.0 / (energy * sigma);
    double* z = m_abs;
    filter<1>(e, a, p, z, s);
    // Held below the float range: float audio may hold anything.
    for (int32_t i = 0; i < s; ++i)
        score[i] = static_cast<float>(std::min(std::fabs(z[i]) * norm, 1e30));
}

int32_t CClickRepair::findRuns(int32_t from, int32_t to, Run* runs, int32_t capacity) const
{
    const double high = m_threshold;
    const double low = m_threshold * kJoinRatio;
    const int32_t lowest = m_len.block;  // samples before it are out already
    int32_t count = 0;
    for (int32_t n = from; n < to && count < capacity; ++n) {
        if (!(m_score[n] > high))
            continue;
        int32_t start = n;
        while (start > lowest && m_score[start - 1] > low)
            --start;
        int32_t end = n + 1;
        while (end < m_scoredEnd && m_score[end] > low)
            ++end;
        n = end;
        if (count > 0 && start - (runs[count - 1].start + runs[count - 1].length) < kJoinGap) {
            runs[count - 1].length = end - runs[count - 1].start;
            continue;
        }
        runs[count++] = {start, end - start};
    }
    // Runs longer than a click are music.
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i)
        if (runs[i].length <= m_len.maxClick)
            runs[kept++] = runs[i];
    return kept;
}

bool CClickRepair::solve(double* x, const Run* runs, int32_t count, const double* a, int32_t order)
{
    // B u = −(the known samples' part), with B[i][j] the autocorrelation of
    // the coefficients at the distance of unknowns i and j.
    coefficientCorrelation(a, order);
    const double* ra = m_ra;
    int32_t n = 0;
    for (int32_t r = 0; r < count; ++r)
        for (int32_t i = 0; i < runs[r].length; ++i)
            m_unknown[n++] = runs[r].start + i;
    for (int32_t i = 0; i < n; ++i)
        m_mark[m_unknown[i]] = 1;
    double* b = m_matrix;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t ui = m_unknown[i];
        for (int32_t j = 0; j <= i; ++j) {
            const int32_t d = ui - m_unknown[j];
            b[i * n + j] = d <= order ? ra[d] : 0.0;
        }
        b[i * n + i] *= 1.0 + 1e-10;
        double acc = 0.0;
        for (int32_t k = -order; k <= order; ++k)
            if (!m_mark[ui + k])
                acc += ra[k < 0 ? -k : k] * x[ui + k];
        m_rhs[i] = -acc;
    }
    for (int32_t i = 0; i < n; ++i)
        m_mark[m_unknown[i]] = 0;
    // Cholesky, lower triangle in place, then both substitutions.
    for (int32_t j = 0; j < n; ++j) {
        double* bj = b + j * n;
        double d = bj[j];
        for (int32_t k = 0; k < j; ++k)
            d -= bj[k] * bj[k];
        if (!(d > 0.0))
            return false;
        d = std::sqrt(d);
        bj[j] = d;
        for (int32_t i = j + 1; i < n; ++i) {
            double* bi = b + i * n;
            double acc = bi[j];
            for (int32_t k = 0; k < j; ++k)
                acc -= bi[k] * bj[k];
            bi[j] = acc / d;
        }
    }
    double* y = m_rhs;
    for (int32_t i = 0; i < n; ++i) {
        double acc = y[i];
        for (int32_t k = 0; k < i; ++k)
            acc -= b[i * n + k] * y[k];
        y[i] = acc / b[i * n + i];
    }
    for (int32_t i = n - 1; i >= 0; --i) {
        double acc = y[i];
        for (int32_t k = i + 1; k < n; ++k)
            acc -= b[k * n + i] * y[k];
        y[i] = acc / b[i * n + i];
    }
    for (int32_t i = 0; i < n; ++i)
        if (!std::isfinite(y[i]))
            return false;
    for (int32_t i = 0; i < n; ++i)
        x[m_unknown[i]] = y[i];
    return true;
}

// The detector's own fill of every click, with its segment's model: enough
// to take the clicks out of the audio the models are fitted to next.
void CClickRepair::fillRuns(double* x, const Run* runs, int32_t count)
{
    const int32_t order = m_len.detectOrder;
    for (int32_t i = 0; i < count;) {
        int32_t j = i;
        int32_t unknowns = runs[i].length;
        while (j + 1 < count && runs[j + 1].start - (runs[j].start + runs[j].length) <= order &&
               unknowns + runs[j + 1].length <= m_len.maxUnknowns) {
            ++j;
            unknowns += runs[j].length;
        }
        const int32_t first = runs[i].start;
        const int32_t last = runs[j].start + runs[j].length - 1;
        const int32_t segment = std::clamp((first - m_len.block) / m_len.segment, 0, m_segments - 1);
        if (m_valid[segment] && first - order >= 0 && last + order < m_span)
            solve(x, runs + i, j - i + 1, m_models + static_cast<size_t>(segment) * (order + 1),
                  order);
        i = j + 1;
    }
}

// The least prediction error energy over a cluster's stretch when the runs
// are solved as missing. With e0 the error of the known samples alone (the
// unknowns taken as 0) and g its correlation with each unknown's column of
// the filter, the least energy is |e0|² − gᵀB⁻¹g, B the unknowns' normal
// matrix, and gᵀB⁻¹g is |y|² for y = L⁻¹g, B = LLᵀ. g comes from m_g, the
// correlation at every position of the stretch, moved by the samples that
// change sides in this trial. Rows of L before `reuse` are those of the
// current extent's factor; the others go to work.
double CClickRepair::leastError(const Run* runs, int32_t count, int32_t lo, const Moved* moved,
                                int32_t movedCount, double e0Energy, int32_t order, int32_t reuse,
                                double* work)
{
    const size_t stride = static_cast<size_t>(m_len.maxUnknowns);
    int32_t n = 0;
    for (int32_t r = 0; r < count; ++r)
        for (int32_t i = 0; i < runs[r].length; ++i)
            m_unknown[n++] = runs[r].start + i;
    auto row = [&](int32_t i) { return (i < reuse ? m_factor : work) + i * stride; };
    double* y = m_rhs;
    double gain = 0.0;
    // B is zero beyond the order, and its factor keeps that profile: row i
    // of L is zero before f, the first unknown within the order of unknown
    // i. Those zeros are neither computed nor read (nor stored: the rows
    // kept in m_factor hold stale values there). Taking ±0 from a sum
    // leaves it as it is, so this is the full factor to the last bit, at
    // the cost of a band where the unknowns spread wider than the order.
    int32_t f = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t ui = m_unknown[i];
        while (ui - m_unknown[f] > order)
            ++f;
        double* bi = row(i);
        if (i >= reuse) {
            for (int32_t j = f; j < i; ++j) {
                double v = m_ra[ui - m_unknown[j]];
                const double* bj = row(j);
                for (int32_t k = f; k < j; ++k)
                    v -= bi[k] * bj[k];
                bi[j] = v / bj[j];
            }
            double v = m_ra[0] * (1.0 + 1e-10);
            for (int32_t k = f; k < i; ++k)
                v -= bi[k] * bi[k];
            if (!(v > 0.0))
                return std::numeric_limits<double>::infinity();
            bi[i] = std::sqrt(v);
        }
        double g = m_g[ui - lo];
        for (int32_t t = 0; t < movedCount; ++t) {
            const int32_t d = std::abs(ui - moved[t].at);
            if (d <= order)
                g += moved[t].value * m_ra[d];
        }
        for (int32_t k = f; k < i; ++k)
            g -= bi[k] * y[k];
        y[i] = g / bi[i];
        gain += y[i] * y[i];
    }
    return e0Energy - gain;
}

// Settles which samples of one cluster are missing and solves them with a
// model of the given order fitted around it; samples from `limit` on belong
// to the next cluster, those before `floor` to the one before. A sample is
// taken in, or given back, while that lowers the least prediction error,
// plus kSamplePenalty error powers for each missing sample (kTailPenalty
// just after a click's end as it came), which a clean sample does not repay:
// the detector's threshold finds a click's strongest samples, and its weak
// edges (the fall of a step) and the sidelobes of a loud click's score are
// settled here. What the error cannot tell from music, a slow fall at a
// click's end, is then judged on the removed click itself (extendFalls,
// extendUnended). Returns the number of runs, which fall when two come to
// touch.
int32_t CClickRepair::settle(double* x, Run* runs, int32_t count, int32_t floor, int32_t limit,
                             int32_t order, bool* solved)
{
    *solved = false;
    const int32_t window = m_len.repairWindow;
    const int32_t first = runs[0].start;
    const int32_t last = runs[count - 1].start + runs[count - 1].length;
    // Centred on the cluster, but not past the scores: later audio still
    // holds clicks nobody has looked for.
    const int32_t from =
        std::clamp((first + last) / 2 - window / 2, 0, std::max(0, std::min(m_span, m_scoredEnd) - window));
    // Not back into the cluster before: its repair is done, and runs that
    // overlapped would be solved twice over.
    const int32_t lo = std::max(m_len.block, std::max(first - kLeftReach, std::min(floor, first)));
    const int32_t hi = std::min({last + m_len.maxClick, limit, m_span - 2 * m_len.repairOrder - 1});
    if (hi <= lo)
        return count;
    const int32_t rows = hi - lo + order;  // e0 over [lo, hi + order)
    const double* orig = m_orig;

    for (int32_t i = 0; i < window; ++i)
        m_frame[i] = x[from + i] * m_repairWin[i];
    autocorrelate(m_frame, window, order, m_r);
    double* a = m_a;
    double power;
    modelOf(m_r, order, m_repairWeight, kModelFloor, a, &power);
    if (!std::isfinite(power)) {
        std::copy(orig + lo, orig + hi, x + lo);
        return count;
    }
    coefficientCorrelation(a, order);
    const double sigma2 = std::max(power, m_floor * m_floor);
    const double penalty = kSamplePenalty * sigma2;
    // Each position's cost in penalties, and that of the unknowns now.
    const double* cost = m_cost;  // from lo
    std::fill(m_cost, m_cost + (hi - lo), 1.0);
    for (int32_t r = 0; r < count; ++r) {
        const int32_t end = std::min(runs[r].start + runs[r].length, hi);
        std::fill(m_cost + (end - lo), m_cost + (std::min(hi, end + kTailSamples) - lo),
                  kTailPenalty / kSamplePenalty);
    }
    double weight = 0.0;
    for (int32_t r = 0; r < count; ++r)
        for (int32_t q = runs[r].start; q < runs[r].start + runs[r].length; ++q)
            weight += cost[q - lo];

    // The error of the known samples alone, and its correlation with the
    // filter at every position that may change sides.
    std::copy(orig + lo, orig + hi, x + lo);
    for (int32_t r = 0; r < count; ++r)
        std::fill(x + runs[r].start, x + runs[r].start + runs[r].length, 0.0);
    filter<-1>(x + lo, a, order, m_e0, rows);
    double energy = 0.0;
    for (int32_t i = 0; i < rows; ++i)
        energy += m_e0[i] * m_e0[i];
    filter<1>(m_e0, a, order, m_g, hi - lo);

    double best =
        leastError(runs, count, lo, nullptr, 0, energy, order, 0, m_factor) + penalty * weight;
    // Moves one sample, or a few at the far end, in or out of a click while
    // that lowers the penalised error.
    for (int iteration = 0; iteration < 2 * m_len.maxClick; ++iteration) {
        int32_t bestRun = -1;
        Run bestExtent = {};
        double bestEnergy = 0.0;
        double bestWeight = 0.0;
        Moved bestMoved[4];
        int32_t bestMovedCount = 0;
        // A trial move is undone before the next, so this holds for them all.
        const int32_t unknowns = unknownsIn(runs, count);
        int32_t before = 0;  // unknowns of the runs before r
        for (int32_t r = 0; r < count; before += runs[r].length, ++r) {
            const Run was = runs[r];
            const int32_t prevEnd = r > 0 ? runs[r - 1].start + runs[r - 1].length : lo - 1;
            const int32_t nextStart = r + 1 < count ? runs[r + 1].start : hi - 1;
            // Steps of two at the start and back at the end get past a
            // sample that alone does not pay, as at the edge of a burst.
            const Run moves[9] = {{was.start, was.length + 1},     {was.start - 1, was.length + 1},
                                  {was.start, was.length - 1},     {was.start + 1, was.length - 1},
                                  {was.start, was.length + 2},     {was.start, was.length + 4},
                                  {was.start - 2, was.length + 2}, {was.start + 2, was.length - 2},
                                  {was.start, was.length - 2}};
            for (const Run& move : moves) {
                if (move.length < 1 || move.length > m_len.maxClick || move.start <= prevEnd ||
                    move.start < lo || move.start + move.length > nextStart ||
                    unknowns - was.length + move.length > m_len.maxUnknowns)
                    continue;
                // The samples that change sides, and |e0|² after them: a
                // sample x_q leaving the known ones takes x_q·a out of e0.
                Moved changes[4];
                int32_t changed = 0;
                double e = energy;
                double w = weight;
                const int32_t changeLo = std::min(was.start, move.start);
                const int32_t changeHi = std::max(was.start + was.length, move.start + move.length);
                for (int32_t q = changeLo; q < changeHi; ++q) {
                    const bool inWas = q >= was.start && q < was.start + was.length;
                    const bool inMove = q >= move.start && q < move.start + move.length;
                    if (inWas == inMove)
                        continue;
                    const double v = inMove ? -orig[q] : orig[q];
                    double g = m_g[q - lo];
                    for (int32_t t = 0; t < changed; ++t)
                        g += changes[t].value * m_ra[std::abs(q - changes[t].at)];
                    e += 2.0 * v * g + orig[q] * orig[q] * m_ra[0];
                    w += inMove ? cost[q - lo] : -cost[q - lo];
                    changes[changed++] = {q, v};
                }
                runs[r] = move;
                const int32_t reuse =
                    before + (move.start == was.start ? std::min(move.length, was.length) : 0);
                const double j = leastError(runs, count, lo, changes, changed, e, order, reuse,
                                            m_matrix) +
                                 penalty * w;
                runs[r] = was;
                if (j < best) {
                    best = j;
                    bestRun = r;
                    bestExtent = move;
                    bestEnergy = e;
                    bestWeight = w;
                    std::copy(changes, changes + changed, bestMoved);
                    bestMovedCount = changed;
                }
            }
        }
        if (bestRun < 0)
            break;
        runs[bestRun] = bestExtent;
        energy = bestEnergy;
        weight = bestWeight;
        for (int32_t t = 0; t < bestMovedCount; ++t) {
            const int32_t q = bestMoved[t].at;
            const int32_t gLo = std::max(lo, q - order), gHi = std::min(hi, q + order + 1);
            for (int32_t at = gLo; at < gHi; ++at)
                m_g[at - lo] += bestMoved[t].value * m_ra[std::abs(at - q)];
        }
        // Runs that came to touch are one click: the sample between two
        // parts of a burst is no clean sample to lean on. (No move makes
        // them overlap.)
        count = joinTouching(runs, count);
        leastError(runs, count, lo, nullptr, 0, energy, order, 0, m_factor);
    }
    std::copy(orig + lo, orig + hi, x + lo);
    bool ok = solve(x, runs, count, a, order);
    const double sigma = std::sqrt(sigma2);
    if (ok && extendFalls(x, runs, &count, hi, sigma)) {
        std::copy(orig + lo, orig + hi, x + lo);
        ok = solve(x, runs, count, a, order);
    }
    // Once the model is fitted to the cluster's first repair.
    if (ok && order == m_len.repairOrder && extendUnended(x, runs, &count, hi, sigma)) {
        std::copy(orig + lo, orig + hi, x + lo);
        ok = solve(x, runs, count, a, order);
    }
    *solved = ok;
    if (!ok)
        std::copy(orig + lo, orig + hi, x + lo);
    return count;
}

// With x holding the cluster solved, the removed click of each run is
// m_orig − x. Where it falls steadily (one sign, every sample smaller than
// the one before) from its peak, the fall is taken as geometric and the run
// carried on until that fall is below kFallFloor σ. Its last two samples
// are left out of the measure: the solution bends towards the known samples
// after the run, so they understate the click. True when a run grew.
bool CClickRepair::extendFalls(const double* x, Run* runs, int32_t* count, int32_t hi,
                               double sigma)
{
    const double* orig = m_orig;
    const int32_t n0 = *count;
    int32_t unknowns = unknownsIn(runs, n0);
    bool grew = false;
    for (int32_t r = 0; r < n0; ++r) {
        const int32_t start = runs[r].start;
        const int32_t end = start + runs[r].length;
        int32_t peakAt = start;
        double peak = 0.0;
        for (int32_t t = start; t < end; ++t) {
            const double c = std::fabs(orig[t] - x[t]);
            if (c > peak) {
                peak = c;
                peakAt = t;
            }
        }
        const int32_t last = end - 3;
        if (last - peakAt < 2)
            continue;
        const double sign = orig[peakAt] - x[peakAt] > 0.0 ? 1.0 : -1.0;
        bool falls = true;
        double logRatio = 0.0;
        for (int32_t t = peakAt; t < last && falls; ++t) {
            const double c0 = sign * (orig[t] - x[t]);
            const double c1 = sign * (orig[t + 1] - x[t + 1]);
            falls = c1 > 0.0 && c1 < c0;
            if (falls)
                logRatio += std::log(c1 / c0);
        }
        if (!falls)
            continue;
        const double rho = std::exp(logRatio / (last - peakAt));
        int32_t need = 0;
        for (double v = sign * (orig[last] - x[last]) * rho;
             v > kFallFloor * sigma && need < m_len.maxClick; v *= rho)
            ++need;
        const int32_t nextStart = r + 1 < n0 ? runs[r + 1].start : hi;
        const int32_t grow = std::min({last + 1 + need - end, nextStart - end, hi - end,
                                       m_len.maxClick - runs[r].length,
                                       m_len.maxUnknowns - unknowns});
        if (grow > 0) {
            runs[r].length += grow;
            unknowns += grow;
            grew = true;
        }
    }
    *count = joinTouching(runs, n0);
    return grew;
}

// A run of three or more whose last two removed samples still stand above
// kEndFloor σ (root mean square) takes one sample more. True when one grew.
bool CClickRepair::extendUnended(const double* x, Run* runs, int32_t* count, int32_t hi,
                                 double sigma)
{
    const double* orig = m_orig;
    const int32_t n0 = *count;
    int32_t unknowns = unknownsIn(runs, n0);
    bool grew = false;
    for (int32_t r = 0; r < n0; ++r) {
        const int32_t end = runs[r].start + runs[r].length;
        const int32_t nextStart = r + 1 < n0 ? runs[r + 1].start : hi;
        if (runs[r].length < 3 || end + 1 > nextStart || end + 1 > hi ||
            runs[r].length + 1 > m_len.maxClick || unknowns + 1 > m_len.maxUnknowns)
            continue;
        const double c1 = orig[end - 1] - x[end - 1];
        const double c2 = orig[end - 2] - x[end - 2];
        if (std::sqrt(0.5 * (c1 * c1 + c2 * c2)) > kEndFloor * sigma) {
            ++runs[r].length;
            ++unknowns;
            grew = true;
        }
    }
    *count = joinTouching(runs, n0);
    return grew;
}

// Both passes over every cluster of the block's clicks (see the class
// comment); clusters found ahead of the block only keep their fill until
// the end, to stay out of the models. Returns the clicks repaired: a click
// is what is solved within the model's order of itself, so the parts of a
// ringing burst, a cluster cut at its size limit, or the rest of a click
// the last round repaired in part (`carried`: where those repairs ended)
// count once. *reach gets where this round's repairs end.
int32_t CClickRepair::repairAll(double* x, Run* runs, int32_t total, int32_t carried, int32_t* reach)
{
    const int32_t m = m_len.block;
    const int32_t order = m_len.repairOrder;
    const int32_t clusterSpan = m_len.maxUnknowns + 2 * order;
    int32_t repaired = 0;
    int32_t lastEnd = carried;
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < total;) {
            int32_t j = i;
            int32_t unknowns = runs[i].length;
            while (j + 1 < total && runs[j + 1].start - (runs[j].start + runs[j].length) <= order &&
                   unknowns + runs[j + 1].length <= m_len.maxUnknowns / 2 &&
                   runs[j + 1].start + runs[j + 1].length - runs[i].start <= clusterSpan) {
                ++j;
                unknowns += runs[j].length;
            }
            const int32_t floor = i > 0 ? runs[i - 1].start + runs[i - 1].length : 0;
            const int32_t limit = j + 1 < total ? runs[j + 1].start : m_span;
            const bool reachable = runs[i].start - 2 * order >= 0 &&
                                   runs[j].start + runs[j].length + m_len.maxClick + 2 * order < m_span;
            if (runs[i].start >= 2 * m) {
                // The next block's to repair.
                if (pass == 1)
                    for (int32_t r = i; r <= j; ++r)
                        std::copy(m_orig + runs[r].start, m_orig + runs[r].start + runs[r].length,
                                  x + runs[r].start);
            } else if (reachable) {
                const int32_t was = j - i + 1;
                bool solved = false;
                const int32_t now = settle(x, runs + i, was, floor, limit,
                                           pass == 0 ? m_len.firstOrder : order, &solved);
                if (now < was) {
                    std::copy(runs + j + 1, runs + total, runs + i + now);
                    total -= was - now;
                    j = i + now - 1;
                }
                if (pass == 1 && solved) {
                    if (runs[i].start - lastEnd > order && runs[i].start < m_countLimit)
                        ++repaired;
                    lastEnd = runs[j].start + runs[j].length;
                }
            }
            i = j + 1;
        }
    }
    *reach = lastEnd;
    return repaired;
}

bool CClickRepair::processChannel(unsigned channel)
{
    double* x = m_history + channel * static_cast<size_t>(m_span);
    // Repairs that ran past the block, in this round's samples.
    const int32_t carried = std::max(std::exchange(m_carry[channel], 0) - m_len.block, 0);
    const int32_t m = m_len.block;
    const int32_t s = m_len.segment;
    for (int32_t g = 0; g < m_segments; ++g) {
        fitSegment(x, g);
        scoreSegment(x, g);
    }
    // Clicks are looked for a little ahead of the block as well, so that
    // none sits unfilled in the audio the models of the block's are fitted
    // to.
    const int32_t searchEnd = m_scoredEnd - m_len.maxClick - 1;
    const int32_t count = findRuns(m, searchEnd, m_runs, m_runCapacity);
    if (count == 0)
        return false;
    std::copy(x, x + m_span, m_orig);
    fillRuns(x, m_runs, count);

    // Fit again and search again the segments whose frames held a click.
    std::fill(m_touched, m_touched + m_segments, uint8_t(0));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t lo = std::max(0, m_runs[i].start - m - s / 2 - s + 1);
        const int32_t hi = m_runs[i].start + m_runs[i].length - 1 - m + s / 2;
        for (int32_t g = lo / s; g <= std::min(m_segments - 1, hi / s); ++g)
            m_touched[g] = 1;
    }
    int32_t more = 0;
    for (int32_t g = 0; g < m_segments; ++g) {
        if (!m_touched[g])
            continue;
        fitSegment(x, g);
        scoreSegment(x, g);
    }
    for (int32_t g = 0; g < m_segments && more < m_runCapacity; ++g) {
        if (!m_touched[g])
            continue;
        const int32_t from = m + g * s;
        const int32_t to = std::min(searchEnd, m + (g + 1) * s);
        if (from < to)
            more += findRuns(from, to, m_more + more, m_runCapacity - more);
    }
    if (more > 0)
        fillRuns(x, m_more, more);
    // Both lists in order of start, runs that overlap or touch as one.
    Run* merged = m_more + more;
    int32_t total = 0;
    for (int32_t a = 0, b = 0; a < count || b < more;) {
        const Run next = b >= more || (a < count && m_runs[a].start <= m_more[b].start)
                             ? m_runs[a++]
                             : m_more[b++];
        if (total > 0 && next.start <= merged[total - 1].start + merged[total - 1].length + 1) {
            Run& last = merged[total - 1];
            last.length = std::max(last.start + last.length, next.start + next.length) - last.start;
            continue;
        }
        merged[total++] = next;
    }
    int32_t reach = 0;
    m_repaired += static_cast<uint64_t>(repairAll(x, merged, total, carried, &reach));
    m_carry[channel] = reach > 2 * m ? reach : 0;
    return true;
}

void CClickRepair::Process(const void* input, uint32_t frames, void* output,
                           uint64_t outputCapacity, uint32_t* produced)
{
    *produced = 0;
    if (!m_hasFormat || input == nullptr || output == nullptr || m_bytes == 0 || m_channels == 0)
        return;
    const size_t frameBytes = static_cast<size_t>(m_bytes) * m_channels;
    if (m_passThrough) {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(frames, outputCapacity));
        if (output != input)
            std::memmove(output, input, count * frameBytes);
        *produced = count;
        return;
    }
    const size_t m = static_cast<size_t>(m_len.block);
    const size_t span = static_cast<size_t>(m_span);
    // The produced count is 32-bit.
    const uint64_t capacity = std::min<uint64_t>(outputCapacity, UINT32_MAX);
    const auto* in = static_cast<const uint8_t*>(input);
    auto* out = static_cast<uint8_t*>(output);
    size_t remaining = frames;
    uint64_t written = 0;
    while (remaining > 0) {
        const size_t take = std::min(remaining, m - m_fill);
        for (unsigned c = 0; c < m_channels; ++c) {
            double* next = m_history + c * span + 2 * m + m_fill;
            const uint8_t* src = in + c * m_bytes;
            for (size_t i = 0; i < take; ++i, src += frameBytes)
                next[i] = noiseReadSample(m_kind, src);
        }
        in += take * frameBytes;
        m_fill += take;
        remaining -= take;
        if (m_fill < m)
            break;
        m_fill = 0;
        if (m_primed) {
            if (m_detects)
                for (unsigned c = 0; c < m_channels; ++c)
                    processChannel(c);
            if (written + m <= capacity) {
                uint8_t* o = out + written * frameBytes;
                for (unsigned c = 0; c < m_channels; ++c) {
                    const double* current = m_history + c * span + m;
                    uint8_t* dst = o + c * m_bytes;
                    for (size_t i = 0; i < m; ++i, dst += frameBytes)
                        writeSample(m_kind, dst, current[i]);
                }
                written += m;
            }
        }
        m_primed = true;
        for (unsigned c = 0; c < m_channels; ++c) {
            double* h = m_history + c * span;
            std::memmove(h, h + m, 2 * m * sizeof(double));
        }
    }
    *produced = static_cast<uint32_t>(written);
}

uint32_t CClickRepair::HeldFrames() const
{
    if (m_passThrough)
        return 0;
    return static_cast<uint32_t>((m_primed ? static_cast<size_t>(m_len.block) : 0) + m_fill);
}

// The audio after `last` to the end of the three blocks, made by a model of
// the repair's order fitted to the audio up to there. A model of the
// audio's own kind continues it without a seam, where a reflection or a
// held value would leave a corner in one of its derivatives for the
// detector to find. Its excitation is the real audio's own prediction
// error, mirrored about the end: a bare prediction would be quieter than
// any audio, and the detector, which measures clicks against the error
// around them, would find them everywhere near the end. Levinson–Durbin
// gives a stable filter, so nothing grows.
void CClickRepair::predict(double* x, int32_t last)
{
    const int32_t from = last + 1;
    const int32_t order = m_len.repairOrder;
    const int32_t window = m_len.repairWindow;
    const int32_t start = std::max(0, last + 1 - window);
    const int32_t n = last + 1 - start;
    const double* w = m_repairWin + (window - n);
    for (int32_t i = 0; i < n; ++i)
        m_frame[i] = x[start + i] * w[i];
    autocorrelate(m_frame, n, order, m_r);
    double power;
    modelOf(m_r, order, m_repairWeight, kModelFloor, m_a, &power);
    if (!std::isfinite(power)) {
        std::fill(x + from, x + m_span, x[last]);
        return;
    }
    for (int32_t q = from; q < m_span; ++q) {
        double acc = 0.0;
        for (int32_t k = 1; k <= order; ++k)
            acc -= m_a[k] * x[q - k];
        const int32_t mirror = 2 * last + 1 - q;
        if (mirror >= order)
            for (int32_t k = 0; k <= order; ++k)
                acc += m_a[k] * x[mirror - k];
        x[q] = acc;
    }
}

uint32_t CClickRepair::Drain(void* output, uint64_t outputCapacity)
{
    const uint32_t held = HeldFrames();
    if (held == 0 || output == nullptr)
        return 0;
    const int32_t m = m_len.block;
    const size_t span = static_cast<size_t>(m_span);
    const size_t frameBytes = static_cast<size_t>(m_bytes) * m_channels;
    const auto room = static_cast<uint32_t>(std::min<uint64_t>(held, outputCapacity));
    const int32_t fill = static_cast<int32_t>(m_fill);
    // One channel at a time, as Process repairs them: a round for the block
    // waiting and, when part of the next one came in, a round for that part,
    // each with the audio continued to the end of the three blocks.
    for (unsigned c = 0; c < m_channels; ++c) {
        double* x = m_history + c * span;
        int32_t last = 2 * m + fill - 1;
        bool primed = m_primed;
        uint32_t given = 0;
        for (;;) {
            if (primed) {
                const uint32_t count = std::min(static_cast<uint32_t>(m), held - given);
                // A click near the end spoils the prediction, and its echo
                // in the made-up audio passes for a click reaching back into
                // the real one. So a first look repairs the audio, the
                // prediction is made again from that repair, and the audio
                // as it came is repaired against the new one. A repair that
                // reaches the end may be that echo: it stays out.
                if (m_detects)
                    predict(x, last);
                const int32_t carried = m_carry[c];
                m_countLimit = 0;
                if (m_detects && processChannel(c)) {
                    int32_t reach = last + 1;
                    for (int32_t i = last, same = 0; i >= m && same < kJoinGap; --i) {
                        if (x[i] != m_orig[i]) {
                            reach = i;
                            same = 0;
                        } else {
                            ++same;
                        }
                    }
                    std::copy(m_orig + reach, m_orig + last + 1, x + reach);
                    predict(x, last);
                    std::copy(m_orig + m, m_orig + last + 1, x + m);
                    m_countLimit = last + 1;
                    m_carry[c] = carried;
                    processChannel(c);
                }
                m_countLimit = INT32_MAX;
                auto* dst = static_cast<uint8_t*>(output) + given * frameBytes + c * m_bytes;
                for (uint32_t i = 0; i < count && given + i < room; ++i, dst += frameBytes)
                    writeSample(m_kind, dst, x[m + i]);
                given += count;
                if (given == held) {
                    // After the next block comes in, this is the context.
                    std::memmove(x + m, x + last + 1 - m, static_cast<size_t>(m) * sizeof(double));
                    break;
                }
            }
            std::memmove(x, x + m, 2 * static_cast<size_t>(m) * sizeof(double));
            last -= m;
            primed = true;
        }
    }
    // What the last repairs ran into was made up.
    std::fill(std::begin(m_carry), std::end(m_carry), 0);
    m_primed = false;
    m_fill = 0;
    return room;
}

void CClickRepair::Discard()
{
    if (m_passThrough)
        return;
    std::memset(m_history, 0, static_cast<size_t>(m_span) * m_channels * sizeof(double));
    std::fill(std::begin(m_carry), std::end(m_carry), 0);
    m_primed = false;
    m_fill = 0;
}

}  // namespace krs
