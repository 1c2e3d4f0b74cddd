#include "effects/geq.h"

namespace krs {

CTarnGEQ::CTarnGEQ()
    : CTarnEffecterImpl(kClassGraphicEqualizer, kIidGEQControl),
      m_engine(std::make_unique<CGraphicEqualizer>())
{
    for (auto& gain : m_gains)
        gain.store(0.0f, std::memory_order_relaxed);
}

// The engine goes before the frame releases the media type and the inner
// stream, as the documented order of destruction has it.
CTarnGEQ::~CTarnGEQ() { m_engine.reset(); }

int32_t CTarnGEQ::SetGains(const double* gains) noexcept
{
    for (int b = 0; b < CGraphicEqualizer::kBands; ++b)
        m_gains[b].store(static_cast<float>(gains[b]), std::memory_order_relaxed);
    m_engine->SetGains(gains);
    return kOk;
}

int32_t CTarnGEQ::GetGains(double* gains) noexcept
{
    for (int b = 0; b < CGraphicEqualizer::kBands; ++b)
        gains[b] = m_gains[b].load(std::memory_order_relaxed);
    return kOk;
}

int32_t CTarnGEQ::SetEnable(int32_t enable) noexcept
{
    setEnabled(enable);
    return kOk;
}

int32_t CTarnGEQ::GetEnable() noexcept { return enabled(); }

int32_t CTarnGEQ::SetMasterGain(double dB) noexcept
{
    m_master.store(static_cast<float>(dB), std::memory_order_relaxed);
    m_engine->SetMasterGain(dB);
    return kOk;
}

float CTarnGEQ::GetMasterGain() noexcept { return m_master.load(std::memory_order_relaxed); }

void CTarnGEQ::onFormatCaptured(const WAVEFORMATEX& format)
{
    // Both ends get the same format because the samples are written back into the packet they came
    // from.
    m_engine->SetFormat(&format);
    m_engine->SetOutputFormat(&format);
}

void CTarnGEQ::processInPlace(void* buffer, uint32_t frames) { m_engine->Process(buffer, frames); }

int32_t createGraphicEqualizer(uint32_t first, uint32_t second, void** out)
{
    return createEffecter<CTarnGEQ>(kClassGraphicEqualizer, first, second, out);
}

}  // namespace krs
