#include "effects/fft.h"

#include <cmath>
#include <new>
#include <numbers>
#include <utility>

namespace krs {

uint32_t CFft::NextPowerOfTwo(uint64_t atLeast)
{
    uint64_t n = 2;
    while (n < atLeast)
        n <<= 1;
    return n > 0x80000000u ? 0 : static_cast<uint32_t>(n);
}

bool CFft::Setup(uint32_t size)
{
    m_size = 0;
    m_twiddles.reset();
    m_reversed.reset();
    if (size < 2 || (size & (size - 1)) != 0)
        return false;
    auto* twiddles = new (std::nothrow) std::complex<double>[size / 2];
    auto* reversed = new (std::nothrow) uint32_t[size];
    m_twiddles.reset(twiddles);
    m_reversed.reset(reversed);
    if (!twiddles || !reversed) {
        m_twiddles.reset();
        m_reversed.reset();
        return false;
    }
    // Each factor straight from its angle: a recursive update would carry its
    // rounding error into the high bins of large transforms.
    for (uint32_t k = 0; k < size / 2; ++k) {
        const double angle = -2.0 * std::numbers::pi * k / size;
        twiddles[k] = {std::cos(angle), std::sin(angle)};
    }
    unsigned bits = 0;
    while ((1u << bits) < size)
        ++bits;
    for (uint32_t i = 0; i < size; ++i) {
        uint32_t r = 0;
        for (unsigned b = 0; b < bits; ++b)
            r |= ((i >> b) & 1u) << (bits - 1 - b);
        reversed[i] = r;
    }
    m_size = size;
    return true;
}

void CFft::Inverse(std::complex<double>* data) const
{
    transform(data, true);
    const double scale = 1.0 / m_size;
    for (uint32_t i = 0; i < m_size; ++i)
        data[i] *= scale;
}

void CFft::transform(std::complex<double>* data, bool inverse) const
{
    const uint32_t n = m_size;
    if (n == 0)
        return;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t r = m_reversed[i];
        if (r > i)
            std::swap(data[i], data[r]);
    }
    // The first stage has only the factor 1.
    for (uint32_t i = 0; i < n; i += 2) {
        const std::complex<double> a = data[i], b = data[i + 1];
        data[i] = a + b;
        data[i + 1] = a - b;
    }
    // Plain real arithmetic: std::complex multiplication checks for
    // infinities on every product unless the whole build relaxes IEEE rules.
    double* d = reinterpret_cast<double*>(data);
    const double* w = reinterpret_cast<const double*>(m_twiddles.get());
    const double sign = inverse ? -1.0 : 1.0;
    for (uint32_t half = 2; half < n; half <<= 1) {
        const uint32_t stride = n / (2 * half);
        for (uint32_t start = 0; start < n; start += 2 * half) {
            double* lo = d + 2 * start;
            double* hi = lo + 2 * half;
            for (uint32_t k = 0; k < half; ++k) {
                const double wr = w[2 * k * stride];
                const double wi = sign * w[2 * k * stride + 1];
                const double br = hi[2 * k], bi = hi[2 * k + 1];
                const double tr = br * wr - bi * wi;
                const double ti = br * wi + bi * wr;
                const double ar = lo[2 * k], ai = lo[2 * k + 1];
                lo[2 * k] = ar + tr;
                lo[2 * k + 1] = ai + ti;
                hi[2 * k] = ar - tr;
                hi[2 * k + 1] = ai - ti;
            }
        }
    }
}

}  // namespace krs
