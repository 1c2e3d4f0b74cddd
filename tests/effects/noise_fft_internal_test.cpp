/*
 * Checks CFft against a direct evaluation of the Fourier sum and against its own inverse, and
 * checks which sizes it takes. Setup fixes the size first; Forward and Inverse then overwrite the
 * separate real and imaginary arrays in place, so a round trip needs just one pair of arrays.
 */
#include "effects/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace krs {
namespace {

std::vector<std::complex<double>> naiveDft(const std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    // k * j is reduced modulo n before the division, which keeps the angle within one turn and so
    // keeps its precision at larger sizes.
    for (size_t k = 0; k < n; ++k)
        for (size_t j = 0; j < n; ++j)
            out[k] += x[j] * std::polar(1.0, -2.0 * std::numbers::pi * double(k * j % n) / n);
    return out;
}

TEST(NoiseFft, MatchesTheDefinitionAndInvertsExactly)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (uint32_t n : {2u, 4u, 8u, 64u, 1024u}) {
        SCOPED_TRACE(n);
        std::vector<std::complex<double>> x(n);
        for (auto& v : x)
            v = {value(random), value(random)};
        CFft fft;
        ASSERT_TRUE(fft.Setup(n));
        std::vector<double> re(n), im(n);
        for (uint32_t k = 0; k < n; ++k) {
            re[k] = x[k].real();
            im[k] = x[k].imag();
        }
        fft.Forward(re.data(), im.data());
        const auto reference = naiveDft(x);
        for (uint32_t k = 0; k < n; ++k)
            EXPECT_LT(std::abs(std::complex(re[k], im[k]) - reference[k]), 1e-9 * n) << "bin " << k;
        fft.Inverse(re.data(), im.data());
        for (uint32_t k = 0; k < n; ++k)
            EXPECT_LT(std::abs(std::complex(re[k], im[k]) - x[k]), 1e-12) << "sample " << k;
    }
}

TEST(NoiseFft, RefusesSizesThatAreNotPowersOfTwo)
{
    CFft fft;
    for (uint32_t n : {0u, 1u, 3u, 12u, 1000u})
        EXPECT_FALSE(fft.Setup(n)) << n;
    EXPECT_EQ(fft.Size(), 0u);
    EXPECT_EQ(CFft::NextPowerOfTwo(981), 1024u);
    EXPECT_EQ(CFft::NextPowerOfTwo(8192), 8192u);
    // 1 rounds up to 2, because Setup refuses a size of 1.
    EXPECT_EQ(CFft::NextPowerOfTwo(1), 2u);
}

}  // namespace
}  // namespace krs
