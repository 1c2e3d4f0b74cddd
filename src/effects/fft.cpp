/*
 * Computes radix-2 transforms in place: the input is put into bit-reversed order, then stages of
 * butterflies double the half-size from 1 up to N/2. Setup must succeed first, since it builds the
 * tables that both directions share. The first two stages need no multiplication and are written
 * out by hand, so the tables start at half-size 4. The inverse uses the same factors with the sine
 * negated and then scales by 1/N. Without a size, both directions leave the data alone.
 */
#include "effects/fft.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace krs {

namespace {

// Two doubles in one 16-byte vector, by the GCC and Clang extension; arithmetic on it works
// element by element.
typedef double Pair __attribute__((vector_size(16)));

inline Pair load(const double* p)
{
    Pair v;
    // memcpy rather than a pointer cast, so p needs no 16-byte alignment and no aliasing rule is
    // broken.
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

// Starts at 2, the smallest size Setup takes, so 0 and 1 also give 2; 1000 gives 1024. The count
// is 64 bits wide so that it can pass 2^31: a request of 2^31 + 1 reaches 2^32, which doesn't fit
// the result and gives 0.
uint32_t CFft::NextPowerOfTwo(uint64_t atLeast)
{
    uint64_t n = 2;
    while (n < atLeast)
        n <<= 1;
    return n > 0x80000000u ? 0 : static_cast<uint32_t>(n);
}

bool CFft::Setup(uint32_t size)
{
    // The size is cleared first and set last, so a failed Setup leaves transforms that do nothing
    // instead of ones that read missing tables.
    m_size = 0;
    m_cos.reset();
    m_sin.reset();
    m_reversed.reset();
    if (size < 2 || (size & (size - 1)) != 0)
        return false;
    // The stages need 4 + 8 + ... + size/2 = size - 4 factors, for size 16 that is 4 + 8 = 12.
    // Sizes 2 and 4 need none, but one element is requested because malloc(0) may return null,
    // which would look like a failure.
    const size_t factors = size > 4 ? size - 4 : 1;
    m_cos.reset(static_cast<double*>(std::malloc(factors * sizeof(double))));
    m_sin.reset(static_cast<double*>(std::malloc(factors * sizeof(double))));
    m_reversed.reset(static_cast<uint32_t*>(std::malloc(size * sizeof(uint32_t))));
    if (!m_cos || !m_sin || !m_reversed) {
        m_cos.reset();
        m_sin.reset();
        m_reversed.reset();
        return false;
    }
    // Each factor straight from its angle: a recursive update would carry its
    // rounding error into the high bins of large transforms.
    size_t at = 0;
    for (uint32_t half = 4; half < size; half <<= 1)
        for (uint32_t k = 0; k < half; ++k, ++at) {
            const double angle = -std::numbers::pi * k / half;
            m_cos[at] = std::cos(angle);
            m_sin[at] = std::sin(angle);
        }
    unsigned bits = 0;
    while ((1u << bits) < size)
        ++bits;
    for (uint32_t i = 0; i < size; ++i) {
        uint32_t r = 0;
        // Bit b moves to position bits - 1 - b: with size 8, index 3 (011) maps to 6 (110).
        for (unsigned b = 0; b < bits; ++b)
            r |= ((i >> b) & 1u) << (bits - 1 - b);
        m_reversed[i] = r;
    }
    m_size = size;
    return true;
}

void CFft::Inverse(double* re, double* im) const
{
    transform(re, im, true);
    const double scale = 1.0 / m_size;
    for (uint32_t i = 0; i < m_size; ++i) {
        re[i] *= scale;
        im[i] *= scale;
    }
}

void CFft::transform(double* re, double* im, bool inverse) const
{
    const uint32_t n = m_size;
    if (n == 0)
        return;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t r = m_reversed[i];
        // Reversal pairs indices both ways, so swapping only when r is larger handles a pair once;
        // a second swap would undo the first.
        if (r > i) {
            std::swap(re[i], re[r]);
            std::swap(im[i], im[r]);
        }
    }
    // Half-size 1: the factor 1.
    for (uint32_t i = 0; i < n; i += 2) {
        const double ar = re[i], ai = im[i], br = re[i + 1], bi = im[i + 1];
        re[i] = ar + br;
        im[i] = ai + bi;
        re[i + 1] = ar - br;
        im[i + 1] = ai - bi;
    }
    if (n < 4)
        return;
    // Half-size 2: the factors 1 and -i (+i for the inverse).
    const double turn = inverse ? -1.0 : 1.0;
    for (uint32_t i = 0; i < n; i += 4) {
        double ar = re[i], ai = im[i], br = re[i + 2], bi = im[i + 2];
        re[i] = ar + br;
        im[i] = ai + bi;
        re[i + 2] = ar - br;
        im[i + 2] = ai - bi;
        ar = re[i + 1];
        ai = im[i + 1];
        // (br, bi) × -i = (bi, -br)
        br = turn * im[i + 3];
        bi = -turn * re[i + 3];
        re[i + 1] = ar + br;
        im[i + 1] = ai + bi;
        re[i + 3] = ar - br;
        im[i + 3] = ai - bi;
    }
    const double* cosAt = m_cos.get();
    const double* sinAt = m_sin.get();
    // The table holds the forward factors; negating the sine gives their conjugates, which the
    // inverse needs.
    const double sign = inverse ? -1.0 : 1.0;
    for (uint32_t half = 4; half < n; half <<= 1) {
        for (uint32_t start = 0; start < n; start += 2 * half) {
            double* lr = re + start;
            double* li = im + start;
            double* hr = lr + half;
            double* hi = li + half;
            // Two butterflies at a time; half is even from here on.
            for (uint32_t k = 0; k < half; k += 2) {
                const Pair wr = load(cosAt + k);
                const Pair wi = load(sinAt + k) * sign;
                const Pair br = load(hr + k), bi = load(hi + k);
                // The upper half is multiplied by the factor, (br + i bi)(wr + i wi), before its
                // sum and difference with the lower half are stored.
                const Pair tr = br * wr - bi * wi;
                const Pair ti = br * wi + bi * wr;
                const Pair ar = load(lr + k), ai = load(li + k);
                store(lr + k, ar + tr);
                store(li + k, ai + ti);
                store(hr + k, ar - tr);
                store(hi + k, ai - ti);
            }
        }
        // The next stage's factors start right behind the ones just used, in the order Setup wrote
        // them.
        cosAt += half;
        sinAt += half;
    }
}

}  // namespace krs
