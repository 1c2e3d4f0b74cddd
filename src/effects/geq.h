#pragma once

#include "effects/effecter.h"
#include "effects/graphic_equalizer.h"

#include <atomic>
#include <memory>

namespace krs {

// "TNGEQ   ": the ten-band graphic equalizer effecter, filtering packets in
// place under its state lock; control "T GECTL ".
class CTarnGEQ final : public CTarnEffecterImpl<CTarnGEQControl> {
public:
    CTarnGEQ();
    ~CTarnGEQ() override;

    int32_t SetGains(const double* gains) noexcept override;
    int32_t GetGains(double* gains) noexcept override;
    int32_t SetEnable(int32_t enable) noexcept override;
    int32_t GetEnable() noexcept override;
    int32_t SetMasterGain(double dB) noexcept override;
    float GetMasterGain() noexcept override;

protected:
    void onFormatCaptured(const WAVEFORMATEX& format) override;
    void processInPlace(void* buffer, uint32_t frames) override;

private:
    // Plain stores that the next delivery reads; atomic only so that a host
    // setting them from another thread is not a data race.
    std::atomic<float> m_gains[CGraphicEqualizer::kBands];
    std::atomic<float> m_master{0.0f};
    std::unique_ptr<CGraphicEqualizer> m_engine;
};

int32_t createGraphicEqualizer(uint32_t first, uint32_t second, void** out);

}  // namespace krs
