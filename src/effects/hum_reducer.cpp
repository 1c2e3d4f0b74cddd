#include "effects/hum_reducer.h"

#include "graph/media_type.h"

#include <algorithm>
#include <cmath>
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
    // The quality of 3 never reaches a coefficient: design() overwrites it before computing any
    // section.
    for (int h = 1; h <= kSections; ++h) {
        m_harmonics[h - 1] = static_cast<float>(h) * m_humFrequency;
        m_quality[h - 1] = 3.0f;
    }
    for (Section& s : m_sections)
        s = kPassSection;
}

void CHumReducer::SetFormat(const WAVEFORMATEX* formatPointer)
{
    CAudioProcessor::SetFormat(formatPointer);
    if (!formatPointer)
        return;
    const WAVEFORMATEX& format = *formatPointer;
    // Each notch sits at a frequency in Hz, so a design for any other rate
    // than the real one puts every notch in the wrong place (384 kHz designed
    // as 192 kHz has each at twice its harmonic). The top of the clamp is
    // only the highest rate a format may have: up there the double sections
    // still place their zeros and poles exactly, as they no longer can at
    // the gigahertz rates a damaged field names.
    m_fs = static_cast<float>(std::clamp<uint32_t>(format.nSamplesPerSec, 2000, kMaxPlausibleRate));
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
    m_plan = humPlanOf(m_kernel, m_channels);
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
    // The state built up under the old coefficients is dropped, so the new sections start from
    // silence.
    Reset();
}

bool CHumReducer::SetHumFrequency(float hz)
{
    // Written as a negated comparison so that NaN is refused too; isfinite then stops infinity.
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
    // Quality grows with the harmonic, so the notches all have about the same width in Hz. Level 5
    // gives 100 h, roughly 0.6 Hz wide for 60 Hz hum; level 1000 gives 0.5 h, roughly 120 Hz.
    for (int h = 1; h <= kSections; ++h)
        m_quality[h - 1] = static_cast<float>(h) * static_cast<float>(1005 - m_level) * 0.1f;
    if (!m_hasFormat)
        return;

    const Extended fs = m_fs;
    m_activeNotches = 0;
    for (int h = 1; h <= kNotches; ++h) {
        const Extended fh = m_harmonics[h - 1];
        // At a rate of 2000 Hz with 60 Hz hum, harmonic 16 at 960 Hz still gets a notch and
        // harmonic 17 at 1020 Hz passes, leaving 16 active.
        if (!(fh < fs / 2)) {
            m_sections[h - 1] = kPassSection;
            continue;
        }
        // Harmonics rise with h, so the notches in use come first.
        m_activeNotches = h;
        const Extended k = std::tan(kPi * fh / fs);
        const Extended q = 1.0L / m_quality[h - 1];
        // The lower band edge, prewarped; with the centre it fixes the width.
        const Extended b = std::tan((std::sqrt(q * q + 4.0L) - q) * kPi * fh / (2.0L * fs));
        // The upper edge is k * k / b, so the centre is the geometric mean of both edges in the
        // warped domain.
        const Extended ak = k * k / b - b;
        const Extended n = 1.0L / (1.0L + ak + k * k);
        Section& s = m_sections[h - 1];
        s.a1 = static_cast<double>(2.0L * (k * k - 1.0L) * n);
        s.a2 = static_cast<double>((1.0L - ak + k * k) * n);
        s.b0 = static_cast<double>((1.0L + k * k) * n);
        // processAs relies on b1 == a1 and b2 == b0 and never reads b1 or b2, so a change to these
        // formulas must be matched there.
        s.b1 = s.a1;
        s.b2 = s.b0;
    }

    // The cut-off is 0.35 of the rate, 16800 Hz at 48000 Hz. Only this ratio enters the tangents,
    // so neither the rate nor the level changes the shape of the low-pass.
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
    // The size comparison catches a transform that was not set up for the chosen length. The
    // fallback is the current frequency rounded to an integer, which need not be 50 or 60.
    if (!m_hasFormat || m_fft.Size() != m_detectSize || m_kind == NoiseSampleKind::kNone ||
        m_channels == 0 || buffer == nullptr)
        return current;
    // Real and imaginary parts, zeroed.
    std::unique_ptr<double[]> spectrum(new (std::nothrow) double[2 * size_t(m_detectSize)]());
    if (!spectrum)
        return current;
    double* re = spectrum.get();
    double* im = re + m_detectSize;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const size_t frameBytes = static_cast<size_t>(m_bytes) * m_channels;
    // A longer buffer is examined only at its start; a shorter one leaves the zeroed rest as
    // padding.
    const uint32_t count = std::min(frames, m_detectSize);
    for (uint32_t i = 0; i < count; ++i)
        re[i] = static_cast<float>(noiseReadSample(m_kind, bytes + i * frameBytes));
    m_fft.Forward(re, im);
    const double power50 = re[m_bin50] * re[m_bin50] + im[m_bin50] * im[m_bin50];
    const double power60 = re[m_bin60] * re[m_bin60] + im[m_bin60] * im[m_bin60];
    // A tie answers 60, so silence does as well, whatever the current frequency is.
    return power50 <= power60 ? 60 : 50;
}

namespace {

// A GCC and Clang vector type: arithmetic works on both lanes at once, and a scalar operand is
// applied to each.
typedef double Pair __attribute__((vector_size(16)));

static_assert(CHumReducer::kSections == static_cast<int>(kHumSections) &&
              kNoiseMaxChannels == kHumMaxChannels);

}  // namespace

bool CHumReducer::SelectKernel(HumKernel kernel)
{
    if (!humKernelSupported(kernel))
        return false;
    m_kernel = kernel;
    m_plan = humPlanOf(m_kernel, m_channels);
    return true;
}

// Two channels at a time, one in each lane, one frame through all sections
// before the next. Every notch has b2 == b0 and b1 == a1, and the low-pass
// b1 == 2 b0 and b2 == b0, exactly as designed, so each section needs three
// products instead of five.
template <NoiseSampleKind Kind>
void CHumReducer::processSerial(uint8_t* bytes, uint32_t frames)
{
    const size_t frameBytes = static_cast<size_t>(m_bytes) * m_channels;
    const int notches = m_activeNotches;
    Pair b0[kSections], a1[kSections], a2[kSections];
    for (int k = 0; k < kSections; ++k) {
        b0[k] = Pair{m_sections[k].b0, m_sections[k].b0};
        a1[k] = Pair{m_sections[k].a1, m_sections[k].a1};
        a2[k] = Pair{m_sections[k].a2, m_sections[k].a2};
    }
    const int lp = kSections - 1;
    for (unsigned c = 0; c < m_channels; c += 2) {
        const bool pair = c + 1 < m_channels;
        Pair x2[kSections], x1[kSections], y2[kSections], y1[kSections];
        for (int k = 0; k < kSections; ++k) {
            const double* h0 = m_history[c][k];
            const double* h1 = pair ? m_history[c + 1][k] : h0;
            x2[k] = Pair{h0[0], h1[0]};
            x1[k] = Pair{h0[1], h1[1]};
            y2[k] = Pair{h0[2], h1[2]};
            y1[k] = Pair{h0[3], h1[3]};
        }
        uint8_t* p = bytes + static_cast<size_t>(c) * m_bytes;
        for (uint32_t i = 0; i < frames; ++i, p += frameBytes) {
            const double first = noiseReadSample(Kind, p);
            Pair x = Pair{first, pair ? noiseReadSample(Kind, p + m_bytes) : first};
            for (int k = 0; k < notches; ++k) {
                const Pair y = b0[k] * (x + x2[k]) + a1[k] * (x1[k] - y1[k]) - a2[k] * y2[k];
                x2[k] = x1[k];
                x1[k] = x;
                y2[k] = y1[k];
                y1[k] = y;
                x = y;
            }
            const Pair y = b0[lp] * (x + 2.0 * x1[lp] + x2[lp]) - a1[lp] * y1[lp] - a2[lp] * y2[lp];
            x2[lp] = x1[lp];
            x1[lp] = x;
            y2[lp] = y1[lp];
            y1[lp] = y;
            noiseWriteSample(Kind, p, y[0]);
            if (pair)
                noiseWriteSample(Kind, p + m_bytes, y[1]);
        }
        for (unsigned lane = 0; lane < (pair ? 2u : 1u); ++lane)
            for (int k = 0; k < kSections; ++k) {
                double* h = m_history[c + lane][k];
                h[0] = x2[k][lane];
                h[1] = x1[k][lane];
                h[2] = y2[k][lane];
                h[3] = y1[k][lane];
            }
    }
}

// A packet in stretches: each is read into doubles, goes through the passes
// of the plan one after another, and is written back.
template <NoiseSampleKind Kind>
void CHumReducer::processPipelined(uint8_t* bytes, uint32_t frames)
{
    constexpr unsigned kBytes = noiseBytesOf(Kind);
    const unsigned channels = m_channels;
    const HumPlan plan = m_plan;
    const unsigned stride = plan.stride;
    const uint32_t stretch = kBlockSamples / stride;
    for (uint32_t at = 0; at < frames;) {
        const uint32_t count = std::min(stretch, frames - at);
        uint8_t* const samples = bytes + size_t{at} * channels * kBytes;
        if (stride == channels) {
            for (size_t i = 0; i < size_t{count} * channels; ++i)
                m_block[i] = noiseReadSample(Kind, samples + i * kBytes);
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* p = samples + size_t{i} * channels * kBytes;
                double* frame = m_block + size_t{i} * stride;
                for (unsigned c = 0; c < channels; ++c)
                    frame[c] = noiseReadSample(Kind, p + c * kBytes);
                for (unsigned c = channels; c < stride; ++c)
                    frame[c] = 0.0;
            }
        }
        for (unsigned first = 0; first < kHumSections; first += plan.sectionsPerPass)
            plan.pass(m_sections, m_history, first, channels, m_block, count);
        if (stride == channels) {
            for (size_t i = 0; i < size_t{count} * channels; ++i)
                noiseWriteSample(Kind, samples + i * kBytes, m_block[i]);
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                uint8_t* p = samples + size_t{i} * channels * kBytes;
                const double* frame = m_block + size_t{i} * stride;
                for (unsigned c = 0; c < channels; ++c)
                    noiseWriteSample(Kind, p + c * kBytes, frame[c]);
            }
        }
        at += count;
    }
}

template <NoiseSampleKind Kind>
void CHumReducer::process(uint8_t* bytes, uint32_t frames)
{
    // Notches skipped above half the rate change the chain's length, which
    // the pipeline's lanes do not follow; such designs are rare (rates near
    // 2 kHz, or a hum of hundreds of hertz) and take the serial path.
    if (m_plan.pass == nullptr || m_activeNotches != kNotches)
        processSerial<Kind>(bytes, frames);
    else
        processPipelined<Kind>(bytes, frames);
}

void CHumReducer::Process(void* buffer, uint32_t frames)
{
    if (!m_hasFormat || m_channels == 0 || m_channels > kNoiseMaxChannels || buffer == nullptr ||
        frames == 0)
        return;
    auto* bytes = static_cast<uint8_t*>(buffer);
    switch (m_kind) {
    case NoiseSampleKind::kU8: process<NoiseSampleKind::kU8>(bytes, frames); return;
    case NoiseSampleKind::kS16: process<NoiseSampleKind::kS16>(bytes, frames); return;
    case NoiseSampleKind::kS24: process<NoiseSampleKind::kS24>(bytes, frames); return;
    case NoiseSampleKind::kS32: process<NoiseSampleKind::kS32>(bytes, frames); return;
    case NoiseSampleKind::kF32: process<NoiseSampleKind::kF32>(bytes, frames); return;
    case NoiseSampleKind::kF64: process<NoiseSampleKind::kF64>(bytes, frames); return;
    case NoiseSampleKind::kNone: return;
    }
}

}  // namespace krs
