#include "hum_analysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace krs::tool {

namespace {

constexpr size_t kLongestAnalysis = size_t{1} << 18;

void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * std::numbers::pi / static_cast<double>(len);
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

}  // namespace

HumVerdict analyseHum(const std::vector<float>& mono, uint32_t rate)
{
    HumVerdict verdict;
    verdict.at50.hz = 50;
    verdict.at60.hz = 60;
    const size_t used = std::min(mono.size(), kLongestAnalysis);
    verdict.frames = used;
    if (used < 16 || rate == 0)
        return verdict;
    size_t n = 1;
    while (n < used)
        n <<= 1;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < used; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / (used - 1));
        a[i] = mono[i] * w;
    }
    fft(a);
    const double binHz = static_cast<double>(rate) / static_cast<double>(n);
    // A harmonic whose amplitude is below -100 dB of full scale is no hum,
    // whatever surrounds it (digitally clean audio has a floor far below).
    const double windowGain = 0.5 * static_cast<double>(used);
    const double floorPower = std::pow(1e-5 * windowGain / 2, 2);
    std::vector<double> around;
    for (HumCandidate* c : {&verdict.at50, &verdict.at60}) {
        c->present = true;
        for (int h = 1; h <= kHumHarmonics; ++h) {
            const double f = c->hz * h;
            auto binOf = [&](double hz) {
                return static_cast<long>(std::clamp(std::lround(hz / binHz), 1L, static_cast<long>(n / 2 - 1)));
            };
            // Mains frequency drifts a little; its harmonics by as much times h.
            const long peakFrom = binOf(f - 0.3 * h) - 2, peakTo = binOf(f + 0.3 * h) + 2;
            double peak = 0;
            for (long k = std::max(1L, peakFrom); k <= peakTo; ++k)
                peak = std::max(peak, std::norm(a[static_cast<size_t>(k)]));
            around.clear();
            for (long k = binOf(f - kHumSurroundHz); k <= binOf(f + kHumSurroundHz); ++k)
                around.push_back(std::norm(a[static_cast<size_t>(k)]));
            std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
            const double median = std::max(around[around.size() / 2], 1e-300);
            c->excessDb[h - 1] = 10 * std::log10(std::max(peak, 1e-300) / median);
            if (c->excessDb[h - 1] < kHumMarginDb || peak < floorPower)
                c->present = false;
        }
    }
    auto weakest = [](const HumCandidate& c) {
        return *std::min_element(std::begin(c.excessDb), std::end(c.excessDb));
    };
    if (verdict.at50.present && (!verdict.at60.present || weakest(verdict.at50) >= weakest(verdict.at60)))
        verdict.hz = 50.0;
    else if (verdict.at60.present)
        verdict.hz = 60.0;
    return verdict;
}

double humLevelDb(const std::vector<float>& x, uint32_t rate, double humHz)
{
    if (x.size() < 2 || rate == 0)
        return -200;
    const size_t n = x.size();
    double power = 0;
    for (int h = 1; h <= kHumHarmonics; ++h) {
        // Goertzel on the windowed signal.
        const double w = 2 * std::numbers::pi * humHz * h / rate;
        const double coefficient = 2 * std::cos(w);
        double s1 = 0, s2 = 0, windowSum = 0;
        for (size_t i = 0; i < n; ++i) {
            const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / (n - 1));
            windowSum += window;
            const double s = x[i] * window + coefficient * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        const double re = s1 - s2 * std::cos(w);
        const double im = s2 * std::sin(w);
        const double amplitude = 2 * std::sqrt(re * re + im * im) / windowSum;
        power += amplitude * amplitude / 2;
    }
    return 10 * std::log10(std::max(power, 1e-20));
}

HumWindow::HumWindow(uint32_t rate, uint16_t channels)
    : m_rate(rate), m_channels(channels ? channels : 1),
      m_capacity(std::min(static_cast<size_t>(kHumAnalysisSeconds * rate), kLongestAnalysis))
{
    m_mono.reserve(m_capacity);
}

bool HumWindow::add(const float* frames, size_t count)
{
    for (size_t f = 0; f < count && !full(); ++f, ++m_position) {
        const float* x = frames + f * m_channels;
        if (!m_start) {
            bool silent = true;
            for (uint16_t c = 0; c < m_channels && silent; ++c)
                silent = std::fabs(x[c]) <= kSilence;
            if (silent)
                continue;
            m_start = m_position;
        }
        if (m_position < *m_start)
            continue;
        float sum = 0;
        for (uint16_t c = 0; c < m_channels; ++c)
            sum += x[c];
        m_mono.push_back(sum / m_channels);
    }
    return full();
}

}  // namespace krs::tool
