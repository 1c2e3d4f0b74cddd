#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace krs {

// Power-of-two complex transform. The twiddle factors (cos and sin of
// -2πk/N, k < N/2) and the bit-reversal table are computed once in Setup, so
// a transform allocates nothing and calls no trigonometric function.
class CFft {
public:
    // Builds the tables for size (a power of two, at least 2). Returns false,
    // leaving the engine without a size, when size is not a power of two or
    // the tables cannot be allocated.
    bool Setup(uint32_t size);
    uint32_t Size() const { return m_size; }

    // In place; the inverse is scaled by 1/N, so Inverse(Forward(x)) == x.
    void Forward(std::complex<double>* data) const { transform(data, false); }
    void Inverse(std::complex<double>* data) const;

    static uint32_t NextPowerOfTwo(uint64_t atLeast);

private:
    void transform(std::complex<double>* data, bool inverse) const;

    uint32_t m_size = 0;
    std::unique_ptr<std::complex<double>[]> m_twiddles;  // N/2 entries
    std::unique_ptr<uint32_t[]> m_reversed;              // N entries
};

}  // namespace krs
