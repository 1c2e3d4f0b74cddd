#include "effects/hum_reducer.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <new>
#include <numbers>

namespace krs {

namespace {

using Extended = long double;
constexpr Extended kPi = std::numbers::pi_v<long double>;

// The section that leaves the signal as it is: for harmonics at or above half
// the rate, where the notch formulas fold back and can give unstable poles.
constexpr CHumReducer::Section kPassSection = {0.0, 0.0, 1.0, 0.0, 0.0};

}  // namespace

CHumReducer::CHumReducer()
{
    for (int h = 1; h <= kSections; ++h) {
        m_harmonics[h - 1] = static_cast<float>(h) * m_humFrequency;
        m_quality[h - 1] = 3.0f;
    }
    for (Section& s : m_sections)
        s = kPassSection;
}

void CHumReducer::SetFormat(const WAVEFORMATEX& format)
{
    m_fs = static_cast<float>(std::clamp<uint32_t>(format.nSamplesPerSec, 2000, 192000));
    m_channels = format.nChannels;
    m_kind = noiseSampleKindOf(format);
    m_bytes = noiseBytesPerSample(format);

    // A third of the rate, through a float constant just below 1/3, decides
    // how many samples the detection looks at.
    const auto third = static_cast<uint32_t>(m_fs * 0.33333298563957214f);
    m_detectSize = 65536;
    for (uint32_t n = 4096; n <= 65536; n *= 2) {
        if (n > third) {
            m_detectSize = n;
            break;
        }
    }
    m_bin50 = static_cast<uint32_t>(50.0f * static_cast<float>(m_detectSize) / m_fs + 0.5f);
    m_bin60 = static_cast<uint32_t>(60.0f * static_cast<float>(m_detectSize) / m_fs + 0.5f);
    // Without tables the detection answers the current frequency.
    m_fft.Setup(m_detectSize);
    m_hasFormat = true;
    design();
}

void CHumReducer::Reset()
{
    for (auto& channel : m_history)
        for (auto& section : channel)
            for (double& v : section)
                v = 0.0;
}

void CHumReducer::SetLevel(int32_t level)
{
    level = std::clamp(level, 5, 1000);
    if (level == m_level)
        return;
    m_level = level;
    design();
    Reset();
}

bool CHumReducer::SetHumFrequency(float hz)
{
    if (!(hz > 0.0f) || !std::isfinite(hz))
        return false;
    m_humFrequency = hz;
    for (int h = 1; h <= kSections; ++h)
        m_harmonics[h - 1] = static_cast<float>(h) * hz;
    design();
    return true;
}

void CHumReducer::design()
{
    for (int h = 1; h <= kSections; ++h)
        m_quality[h - 1] = static_cast<float>(h) * static_cast<float>(1005 - m_level) * 0.1f;
    if (!m_hasFormat)
        return;

    const Extended fs = m_fs;
    for (int h = 1; h <= kNotches; ++h) {
        const Extended fh = m_harmonics[h - 1];
        if (!(fh < fs / 2)) {
            m_sections[h - 1] = kPassSection;
            continue;
        }
        const Extended k = std::tan(kPi * fh / fs);
        const Extended q = 1.0L / m_quality[h - 1];
        // The lower band edge, prewarped; with the centre it fixes the width.
        const Extended b = std::tan((std::sqrt(q * q + 4.0L) - q) * kPi * fh / (2.0L * fs));
        const Extended ak = k * k / b - b;
        const Extended n = 1.0L / (1.0L + ak + k * k);
        Section& s = m_sections[h - 1];
        s.a1 = static_cast<double>(2.0L * (k * k - 1.0L) * n);
        s.a2 = static_cast<double>((1.0L - ak + k * k) * n);
        s.b0 = static_cast<double>((1.0L + k * k) * n);
        s.b1 = s.a1;
        s.b2 = s.b0;
    }

    const Extended fc = 0.5L * fs * static_cast<Extended>(0.7f);
    const Extended k = std::tan(kPi * fc / fs);
    const Extended b = std::tan(static_cast<Extended>(0.19803888106766543) * kPi * fc / (2.0L * fs));
    const Extended ak = k * k / b - b;
    const Extended n = 1.0L / (1.0L + ak + k * k);
    Section& s = m_sections[kSections - 1];
    s.a1 = static_cast<double>(2.0L * (k * k - 1.0L) * n);
    s.a2 = static_cast<double>((1.0L - ak + k * k) * n);
    s.b0 = static_cast<double>(k * k * n);
    s.b1 = static_cast<double>(2.0L * k * k * n);
    s.b2 = s.b0;
}

int32_t CHumReducer::DetectHumFrequency(const void* buffer, uint32_t frames) const
{
    const auto current = static_cast<int32_t>(std::lround(m_humFrequency));
    if (!m_hasFormat || m_fft.Size() != m_detectSize || m_kind == NoiseSampleKind::kNone ||
        m_channels == 0 || buffer == nullptr)
        return current;
    std::unique_ptr<std::complex<double>[]> spectrum(new (std::nothrow)
                                                         std::complex<double>[m_detectSize]());
    if (!spectrum)
        return current;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const size_t frameBytes = static_cast<size_t>(m_bytes) * m_channels;
    const uint32_t count = std::min(frames, m_detectSize);
    for (uint32_t i = 0; i < count; ++i)
        spectrum[i] = static_cast<float>(noiseReadSample(m_kind, bytes + i * frameBytes));
    m_fft.Forward(spectrum.get());
    return std::norm(spectrum[m_bin50]) <= std::norm(spectrum[m_bin60]) ? 60 : 50;
}

void CHumReducer::Process(void* buffer, uint32_t frames)
{
    if (!m_hasFormat || m_kind == NoiseSampleKind::kNone || m_channels == 0 ||
        m_channels > kNoiseMaxChannels || buffer == nullptr)
        return;
    auto* bytes = static_cast<uint8_t*>(buffer);
    const size_t frameBytes = static_cast<size_t>(m_bytes) * m_channels;
    for (unsigned c = 0; c < m_channels; ++c) {
        double h[kSections][4];
        std::copy(&m_history[c][0][0], &m_history[c][0][0] + kSections * 4, &h[0][0]);
        uint8_t* p = bytes + static_cast<size_t>(c) * m_bytes;
        for (uint32_t i = 0; i < frames; ++i, p += frameBytes) {
            double x = noiseReadSample(m_kind, p);
            for (int k = 0; k < kSections; ++k) {
                const Section& s = m_sections[k];
                const double y = s.b0 * x + s.b1 * h[k][1] + s.b2 * h[k][0] -
                                 s.a1 * h[k][3] - s.a2 * h[k][2];
                h[k][0] = h[k][1];
                h[k][1] = x;
                h[k][2] = h[k][3];
                h[k][3] = y;
                x = y;
            }
            noiseWriteSample(m_kind, p, x);
        }
        std::copy(&h[0][0], &h[0][0] + kSections * 4, &m_history[c][0][0]);
    }
}

}  // namespace krs
