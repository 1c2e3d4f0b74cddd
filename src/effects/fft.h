#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace krs {

// Power-of-two complex transform on split arrays (real parts in one, imaginary
// parts in the other), so that two real signals share one transform and the
// butterflies run two at a time. The twiddle factors (cos and sin of -2πk/N)
// and the bit-reversal table are computed once in Setup, so a transform
// allocates nothing and calls no trigonometric function.
class CFft {
public:
    // Builds the tables for size (a power of two, at least 2). Returns false,
    // leaving the engine without a size, when size is not a power of two or
    // the tables cannot be allocated.
    bool Setup(uint32_t size);
    uint32_t Size() const { return m_size; }

    // In place; the inverse is scaled by 1/N, so Inverse(Forward(x)) == x.
    void Forward(double* re, double* im) const { transform(re, im, false); }
    void Inverse(double* re, double* im) const;

    static uint32_t NextPowerOfTwo(uint64_t atLeast);

private:
    void transform(double* re, double* im, bool inverse) const;

    struct Free {
        void operator()(void* p) const { std::free(p); }
    };
    uint32_t m_size = 0;
    // Per stage of half-size h >= 4, the h factors of that stage in order,
    // stages one after another: N - 4 values in all for each part.
    std::unique_ptr<double[], Free> m_cos;
    std::unique_ptr<double[], Free> m_sin;
    std::unique_ptr<uint32_t[], Free> m_reversed;
};

}  // namespace krs
