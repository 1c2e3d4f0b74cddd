#include "effects/click_detector.h"

#include <krs/platform/msgbox.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace krs {

// The detector does not call this itself: SetFormat only returns false, which leaves showing the
// message to its caller.
void noiseReportAllocationFailure()
{
    platform::messageBox(nullptr, u"buffer allocate failed.", u"error !", platform::kMbOk);
}

namespace {

// NoiseFree releases every buffer with std::free, so a replacement allocator must also return
// memory that std::free accepts.
void* defaultAllocate(size_t bytes) { return std::malloc(bytes); }

// Rounds to the nearest sample: 0.0018140590 s gives 80 at 44100 Hz and 87 at 48000 Hz. Short
// times can round to 0 at low rates, which SetFormat checks for.
int32_t lengthAt(double seconds, uint32_t sampleRate)
{
    return static_cast<int32_t>(std::lround(seconds * sampleRate));
}

}  // namespace

CClickDetector::CClickDetector(NoiseAllocateFn allocate)
    : m_allocate(allocate ? allocate : defaultAllocate)
{
}

void CClickDetector::SetLevel(int32_t level)
{
    const double v = (level / 1000.0 * 40.0 + 50.0) * 0.1;
    m_t1 = 14.0 - v;
    m_t2 = 0.35 * m_t1;
}

template <class T>
bool CClickDetector::allocate(NoiseBuffer<T>& buffer, size_t count)
{
    // The old buffer goes first, so old and new never coexist, and a failure leaves the pointer
    // null.
    buffer.reset();
    // malloc may return null for zero bytes, which would look like a failure.
    if (count == 0)
        count = 1;
    if (count > std::numeric_limits<size_t>::max() / sizeof(T))
        return false;
    void* p = m_allocate(count * sizeof(T));
    if (!p)
        return false;
    // SetFormat relies on the zeros: it writes only the first few kernel values and transforms the
    // whole array.
    std::memset(p, 0, count * sizeof(T));
    buffer.reset(static_cast<T*>(p));
    return true;
}

bool CClickDetector::SetFormat(uint32_t sampleRate, unsigned channels)
{
    m_channels = 0;
    m_detects = false;
    m_clickCount = 0;
    m_repaired = 0;
    m_blocks = 0;
    m_len.average = lengthAt(0.002494331, sampleRate);
    m_len.minGap = lengthAt(0.00022675737, sampleRate);
    m_len.maxLength = lengthAt(0.0018140590, sampleRate);
    m_len.widen = lengthAt(0.00018140590, sampleRate);
    m_len.periodWindow = lengthAt(0.0099773243, sampleRate);
    m_len.peakWindow = lengthAt(0.00011337868, sampleRate);
    m_len.repairWindow = lengthAt(0.019954649, sampleRate);
    m_len.minPeriod = lengthAt(0.00045351474, sampleRate);
    m_len.order = lengthAt(0.0022675737, sampleRate);
    m_len.block = lengthAt(0.05, sampleRate);
    // Past this the working arrays would be sized by a header rather than by
    // any real recording; the detector then has no format.
    if (m_len.block > kMaxBlockFrames)
        m_len.block = 0;
    if (channels == 0 || m_len.block == 0)
        return true;

    // Every window must hold something and every click must be at least two
    // samples long for the cross-fade; below about 2.8 kHz the widening
    // rounds to nothing and the middle block goes through as it is.
    const Lengths& l = m_len;
    const bool usable = l.average > 0 && l.maxLength > 0 && l.widen > 0 && l.periodWindow > 1 &&
                        l.repairWindow > 0 && l.order > 0 && l.minPeriod > 0;
    const size_t span = 3 * static_cast<size_t>(l.block);
    m_span = static_cast<int32_t>(span);
    if (!usable) {
        m_channels = channels;
        return true;
    }

    const uint32_t n1 = CFft::NextPowerOfTwo(
        std::max<uint64_t>(static_cast<uint64_t>(l.order) + 1 + l.repairWindow, l.periodWindow));
    const uint32_t n2 = CFft::NextPowerOfTwo(static_cast<uint64_t>(l.average) - 1 + span);
    // The scan covers M + 2 Lmax samples and a burst takes at least one plus
    // the sample that ends it.
    m_clickCapacity = l.block + 2 * l.maxLength + 2;
    bool ok = n1 != 0 && n2 != 0 && m_corrFft.Setup(n1) && m_avgFft.Setup(n2) &&
              allocate(m_kernelRe, n2) && allocate(m_kernelIm, n2) && allocate(m_avgRe, n2) &&
              allocate(m_avgIm, n2) && allocate(m_corrRe, n1) && allocate(m_corrIm, n1) &&
              allocate(m_r, std::max(l.order + 1, l.periodWindow / 2)) &&
              allocate(m_a, l.order + 1) && allocate(m_scratch, l.order + 1) &&
              allocate(m_extrap, static_cast<size_t>(l.order) + l.maxLength + 2 * l.widen) &&
              allocate(m_clicks, m_clickCapacity);
    for (int i = 0; ok && i < 2; ++i)
        ok = allocate(m_x[i], span) && allocate(m_d[i], span) && allocate(m_e[i], span) &&
             allocate(m_env[i], span);
    if (!ok)
        return false;

    for (int32_t j = 0; j < l.average; ++j)
        m_kernelRe[j] = 1.0 / l.average;
    m_avgFft.Forward(m_kernelRe.get(), m_kernelIm.get());
    m_channels = channels;
    m_detects = true;
    return true;
}

// Expects the clicks sorted by start, as scan leaves them. With minGap 10, {100, 5} and {108, 4}
// are 3 apart and become {100, 12}. A merged click that exceeds maxLength is then dropped whole,
// including the parts that were short enough alone.
int32_t CClickDetector::CleanUp(Click* clicks, int32_t count, int32_t maxLength, int32_t minGap)
{
    int32_t i = 0;
    while (i < count) {
        if (clicks[i].length > maxLength) {
            std::copy(clicks + i + 1, clicks + count, clicks + i);
            --count;
            continue;
        }
        if (i + 1 < count) {
            const int32_t gap = clicks[i + 1].start - (clicks[i].start + clicks[i].length);
            if (gap < minGap) {
                clicks[i].length += gap + clicks[i + 1].length;
                std::copy(clicks + i + 2, clicks + count, clicks + i + 1);
                --count;
                // The grown click meets the length rule and its new successor.
                continue;
            }
        }
        ++i;
    }
    return count;
}

// Raises the order one step at a time. The prediction of a sample is minus the sum of a[k] times
// the k-th sample before it: r = {1, 0.5} gives k = -0.5, so a[1] = -0.5 and half the previous
// sample is predicted.
void CClickDetector::LevinsonDurbin(const double* r, int32_t order, double* a, double* scratch)
{
    std::fill(a, a + order + 1, 0.0);
    a[0] = 1.0;
    double error = r[0];
    for (int32_t i = 1; i <= order && error > 0.0; ++i) {
        double acc = r[i];
        for (int32_t j = 1; j < i; ++j)
            acc += a[j] * r[i - j];
        const double k = -acc / error;
        const double next = error * (1.0 - k * k);
        // Leaves before a is touched, so the last model with a positive error stays in place. The
        // negated test also catches a NaN.
        if (!(next > 0.0))
            break;
        // Each new value needs the old a[j] and a[i - j], so the update cannot be done in place.
        for (int32_t j = 1; j < i; ++j)
            scratch[j] = a[j] + k * a[i - j];
        std::copy(scratch + 1, scratch + i, a + 1);
        a[i] = k;
        error = next;
    }
}

// The inverse transform of the power spectrum is the autocorrelation. count and lags must not
// exceed N1. Each call overwrites m_corrRe and m_corrIm.
void CClickDetector::autocorrelation(const double* data, int32_t count, int32_t lags, double* r)
{
    const uint32_t n = m_corrFft.Size();
    double* re = m_corrRe.get();
    double* im = m_corrIm.get();
    std::copy(data, data + count, re);
    std::fill(re + count, re + n, 0.0);
    std::fill(im, im + n, 0.0);
    m_corrFft.Forward(re, im);
    for (uint32_t i = 0; i < n; ++i) {
        re[i] = re[i] * re[i] + im[i] * im[i];
        im[i] = 0.0;
    }
    m_corrFft.Inverse(re, im);
    std::copy(re, re + lags, r);
}

void CClickDetector::envelopes(int pairSize)
{
    const uint32_t n = m_avgFft.Size();
    double* re = m_avgRe.get();
    double* im = m_avgIm.get();
    // A real kernel filters the real and imaginary parts independently, so after the inverse
    // transform each part is one channel's average.
    std::copy(m_e[0].get(), m_e[0].get() + m_span, re);
    if (pairSize == 2)
        std::copy(m_e[1].get(), m_e[1].get() + m_span, im);
    else
        std::fill(im, im + m_span, 0.0);
    std::fill(re + m_span, re + n, 0.0);
    std::fill(im + m_span, im + n, 0.0);
    m_avgFft.Forward(re, im);
    const double* kr = m_kernelRe.get();
    const double* ki = m_kernelIm.get();
    for (uint32_t i = 0; i < n; ++i) {
        const double r = re[i] * kr[i] - im[i] * ki[i];
        im[i] = re[i] * ki[i] + im[i] * kr[i];
        re[i] = r;
    }
    m_avgFft.Inverse(re, im);
    // Output n of the box filter sums e up to n + Na/2; transform noise is
    // held at zero so that silence never looks like a burst.
    const int32_t shift = m_len.average / 2;
    for (int c = 0; c < pairSize; ++c) {
        double* env = m_env[c].get();
        const double* part = (c == 0 ? re : im) + shift;
        for (int32_t i = 0; i < m_span; ++i)
            env[i] = part[i] > 1e-300 ? part[i] : 0.0;
    }
}

// Records runs that start above m_t1 times the envelope and last until they fall below it. The
// search begins maxLength before the middle block to catch a burst that reaches into it.
int32_t CClickDetector::scan(const double* e, const double* env)
{
    const int32_t m = m_len.block;
    const int32_t lmax = m_len.maxLength;
    const int32_t last = 2 * m + lmax - 1;
    const int32_t limit = m_span - lmax;
    int32_t count = 0;
    for (int32_t i = std::max(m - lmax, 0); i <= last && count < m_clickCapacity;) {
        if (!(e[i] > m_t1 * env[i])) {
            ++i;
            continue;
        }
        int32_t end = i + 1;
        while (end <= limit && !(m_t1 * env[end] > e[end]))
            ++end;
        if (end > limit)
            break;  // still running near the end of the context
        m_clicks[count++] = {i, end - i};
        // The sample at end is already known to be below the threshold.
        i = end + 1;
    }
    return count;
}

// Drops from m_clicks the bursts that recur one period earlier and later. s supplies the signal
// whose period is measured, while the peaks are compared in e. A burst whose window leaves the
// span, or whose window is silent, stays in the list.
void CClickDetector::periodicityTest(const double* s, const double* e, const double* env)
{
    const int32_t window = m_len.periodWindow;
    const int32_t half = window / 2;
    const int32_t h = m_len.peakWindow / 2;
    double* r = m_r.get();
    int32_t kept = 0;
    for (int32_t ci = 0; ci < m_clickCount; ++ci) {
        const Click click = m_clicks[ci];
        bool repeats = false;
        const int32_t centre = click.start + click.length / 2;
        const int32_t from = centre - half;
        if (from >= 0 && from + window <= m_span) {
            autocorrelation(s + from, window, half, r);
            if (r[0] != 0.0 && m_len.minPeriod < half) {
                int32_t best = m_len.minPeriod;
                double sum = 0.0;
                for (int32_t k = m_len.minPeriod; k < half; ++k) {
                    // Normalised as the loop goes, so r[best], which is never ahead of k, is
                    // always on the same scale as r[k].
                    r[k] /= r[0];
                    sum += r[k];
                    if (r[k] > r[best])
                        best = k;
                }
                const double mean = sum / (half - m_len.minPeriod);
                // Either a peak well above the mean correlation or a high absolute value counts as
                // a period.
                if (r[best] > kPeriodicFactor * mean || r[best] > kPeriodicLimit) {
                    // Where the burst should repeat if it belongs to the music.
                    auto peakIn = [&](int32_t lo, int32_t hi) {  // [lo, hi)
                        lo = std::max(lo, 0);
                        hi = std::min(hi, m_span);
                        int32_t at = -1;
                        for (int32_t i = lo; i < hi; ++i)
                            if (at < 0 || e[i] > e[at])
                                at = i;
                        return at;
                    };
                    const int32_t p0 = peakIn(click.start, click.start + click.length);
                    // With best = 100, h = 2 and p0 = 3000, this looks at 2898 to 2901, and the
                    // next line at 3098 to 3101.
                    const int32_t before = peakIn(p0 - best - h, p0 - best + h);
                    const int32_t after = peakIn(p0 + best - h, p0 + best + h);
                    if (p0 < 0 || before < 0 || after < 0) {
                        // No window to look in (low rates): the burst may be
                        // music, so it is left alone.
                        repeats = true;
                    } else {
                        const double e0 = e[p0], eb = e[before], ea = e[after];
                        const double hi = std::max({e0, eb, ea});
                        const double lo = std::min({e0, eb, ea});
                        // All three peaks must pass the lower threshold and be of similar size:
                        // 10, 6 and 3 repeat since 10 < 4 × 3, but 10, 6 and 2 do not.
                        repeats = e0 > m_t2 * env[p0] && eb > m_t2 * env[before] &&
                                  ea > m_t2 * env[after] && hi < kRepeatRatio * lo;
                    }
                }
            }
        }
        if (!repeats)
            m_clicks[kept++] = click;
    }
    m_clickCount = kept;
}

bool CClickDetector::repair(double* x, const Click& click)
{
    const int32_t s = click.start;
    const int32_t n = click.length;
    const int32_t p = m_len.order;
    const int32_t w = m_len.repairWindow;
    const int32_t from = s + ((n - w) >> 1);
    // The model needs order samples on both sides; the cross-fade two samples.
    if (n < 2 || from < 0 || from + w > m_span || s - p < 0 || s + n + p > m_span ||
        n > m_len.maxLength + 2 * m_len.widen)
        return false;
    double* r = m_r.get();
    autocorrelation(x + from, w, p + 1, r);
    if (r[0] == 0.0)
        return false;
    double* a = m_a.get();
    LevinsonDurbin(r, p, a, m_scratch.get());

    double* y = x + s;
    for (int32_t i = 0; i < n; ++i) {
        double acc = 0.0;
        for (int32_t k = 1; k <= p; ++k)
            acc -= a[k] * y[i - k];
        y[i] = acc;
    }
    // The audio after the click, reversed, predicted back towards the click.
    double* b = m_extrap.get();
    for (int32_t t = 0; t < p; ++t)
        b[t] = x[s + n + p - 1 - t];
    for (int32_t j = 0; j < n; ++j) {
        double acc = 0.0;
        for (int32_t k = 1; k <= p; ++k)
            acc -= a[k] * b[p + j - k];
        b[p + j] = acc;
    }
    const double span = n - 1;
    for (int32_t i = 0; i < n; ++i) {
        const double fade = i / span;
        y[i] = y[i] * (1.0 - fade) + b[p + n - 1 - i] * fade;
    }
    return true;
}

void CClickDetector::Process(const double* previous, const double* current, const double* next,
                             double* out)
{
    const unsigned channels = m_channels;
    const int32_t m = m_len.block;
    if (channels == 0)
        return;
    ++m_blocks;
    if (!m_detects) {
        std::copy(current, current + static_cast<size_t>(channels) * m, out);
        return;
    }
    const double* blocks[3] = {previous, current, next};
    for (unsigned c0 = 0; c0 < channels; c0 += 2) {
        const int pairSize = c0 + 1 < channels ? 2 : 1;
        for (int pc = 0; pc < pairSize; ++pc) {
            double* x = m_x[pc].get();
            double* d = m_d[pc].get();
            double* e = m_e[pc].get();
            for (int b = 0; b < 3; ++b) {
                const double* in = blocks[b] + c0 + pc;
                double* dst = x + b * m;
                for (int32_t i = 0; i < m; ++i)
                    dst[i] = in[static_cast<size_t>(i) * channels];
            }
            d[0] = 0.0;
            e[0] = 0.0;
            for (int32_t i = 1; i < m_span; ++i)
                d[i] = x[i] - x[i - 1];
            if (m_span > 1)
                e[1] = 0.0;
            for (int32_t i = 2; i < m_span; ++i)
                e[i] = std::fabs(d[i] - d[i - 1]);
        }
        envelopes(pairSize);

        for (int pc = 0; pc < pairSize; ++pc) {
            double* x = m_x[pc].get();
            double* d = m_d[pc].get();
            const double* e = m_e[pc].get();
            const double* env = m_env[pc].get();
            m_clickCount = scan(e, env);
            m_clickCount = CleanUp(m_clicks.get(), m_clickCount, m_len.maxLength, m_len.minGap);
            for (int32_t i = 0; i < m_clickCount; ++i) {
                m_clicks[i].start -= m_len.widen;
                m_clicks[i].length += 2 * m_len.widen;
            }
            if (m_clickCount > 0) {
                // d becomes the positive second difference (from the top, so
                // that d[i - 1] is still the first difference), then the
                // positive half of the signal.
                for (int32_t i = m_span - 1; i >= 1; --i)
                    d[i] = std::max(d[i] - d[i - 1], 0.0);
                d[0] = 0.0;
                periodicityTest(d, e, env);
                if (m_clickCount > 0) {
                    for (int32_t i = 0; i < m_span; ++i)
                        d[i] = std::max(x[i], 0.0);
                    periodicityTest(d, e, env);
                }
                for (int32_t i = 0; i < m_clickCount; ++i) {
                    const Click& click = m_clicks[i];
                    const int32_t centre = click.start + click.length / 2;
                    if (repair(x, click) && centre >= m && centre < 2 * m && centre < m_countLimit)
                        ++m_repaired;
                }
            }
            double* o = out + c0 + pc;
            for (int32_t i = 0; i < m; ++i)
                o[static_cast<size_t>(i) * channels] = x[m + i];
        }
    }
}

}  // namespace krs
