/*
 * Filters interleaved samples in place with one second-order low-pass per channel. The format and
 * the level meet in the design step, which turns them into a gain and two feedback coefficients.
 * Processing reads only these and carries four history values per channel from one buffer to the
 * next. A format has to arrive first: until then a level is merely stored and buffers stay
 * untouched.
 */
#include "effects/hiss_reducer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace krs {

void CHissReducer::SetFormat(const WAVEFORMATEX* formatPointer)
{
    CAudioProcessor::SetFormat(formatPointer);
    // After a null pointer the previous layout and design stay in force here.
    if (!formatPointer)
        return;
    const WAVEFORMATEX& format = *formatPointer;
    m_fs = static_cast<float>(std::clamp<uint32_t>(format.nSamplesPerSec, 2000, 192000));
    m_channels = format.nChannels;
    m_kind = noiseSampleKindOf(format);
    m_bytes = noiseBytesPerSample(format);
    m_hasFormat = true;
    design();
}

void CHissReducer::Reset()
{
    for (auto& channel : m_history)
        for (float& v : channel)
            v = 0.0f;
}

void CHissReducer::SetLevel(int32_t level)
{
    level = std::clamp(level, 1, 100);
    if (level == m_level)
        return;
    m_level = level;
    design();
}

// The integer division pairs levels: 1 and 2 both give 50 steps, a quarter of the rate, while 100
// gives one step, 0.005 of it.
void CHissReducer::design()
{
    if (!m_hasFormat)
        return;
    // Steps of two levels, each a two-hundredth of the rate.
    m_fc = static_cast<float>((102 - m_level) / 2) * (m_fs * 0.5f * 0.01f);
    using Extended = long double;
    const Extended k = std::tan(std::numbers::pi_v<long double> * m_fc / m_fs);
    const Extended root2 = std::numbers::sqrt2_v<long double>;
    const Extended n = 1.0L / (1.0L + root2 * k + k * k);
    m_gain = static_cast<float>(k * k * n);
    // Stored negated so that Process only adds. At level 1, k is 1, so this is 0, the gain about
    // 0.293 and m_negA2 about -0.172.
    m_negA1 = static_cast<float>(-2.0L * (k * k - 1.0L) * n);
    m_negA2 = static_cast<float>(-(1.0L - root2 * k + k * k) * n);
}

void CHissReducer::Process(void* buffer, uint32_t frames)
{
    if (!m_hasFormat || m_kind == NoiseSampleKind::kNone || m_channels == 0 ||
        m_channels > kNoiseMaxChannels || buffer == nullptr)
        return;
    auto* bytes = static_cast<uint8_t*>(buffer);
    const size_t frameBytes = static_cast<size_t>(m_bytes) * m_channels;
    const double g = m_gain, negA1 = m_negA1, negA2 = m_negA2;
    for (unsigned c = 0; c < m_channels; ++c) {
        float u2 = m_history[c][0], u1 = m_history[c][1];
        float y2 = m_history[c][2], y1 = m_history[c][3];
        uint8_t* p = bytes + static_cast<size_t>(c) * m_bytes;
        for (uint32_t i = 0; i < frames; ++i, p += frameBytes) {
            // The gain goes in before the history, which leaves the plain weights 1, 2, 1 for the
            // inputs.
            const auto u = static_cast<float>(g * noiseReadSample(m_kind, p));
            const auto y = static_cast<float>(static_cast<double>(u) + 2.0 * u1 + u2 +
                                              negA1 * y1 + negA2 * y2);
            u2 = u1;
            u1 = u;
            y2 = y1;
            y1 = y;
            noiseWriteSample(m_kind, p, y);
        }
        m_history[c][0] = u2;
        m_history[c][1] = u1;
        m_history[c][2] = y2;
        m_history[c][3] = y1;
    }
}

}  // namespace krs
