#include "effects/noise_effecters.h"

#include <algorithm>

namespace krs {

// ---- hum --------------------------------------------------------------------

CTarnNRHum::CTarnNRHum() : CNoiseEffecter(kClassHumReducer, kIidNRHumControl) {}

int32_t CTarnNRHum::SetLevel(int32_t level) noexcept { return setLevel(level, std::clamp(level, 5, 1000)); }

int32_t CTarnNRHum::SetHumFrequency(float hz) noexcept
{
    CSyncHolder hold(m_engineLock);
    if (!m_engine.SetHumFrequency(hz))
        return kFail;
    m_autoDetect.store(0, std::memory_order_relaxed);
    return kOk;
}

int32_t CTarnNRHum::DetectHumFrequency(const void* buffer, int32_t frames) noexcept
{
    CSyncHolder hold(m_engineLock);
    return m_engine.DetectHumFrequency(buffer, static_cast<uint32_t>(std::max(frames, 0)));
}

int32_t CTarnNRHum::SetAutoDetect(int32_t enable) noexcept
{
    m_autoDetect.store(enable, std::memory_order_relaxed);
    return kOk;
}

void CTarnNRHum::onFormatCaptured(const WAVEFORMATEX& format)
{
    // Format and reset form one step under the lock, so no packet is filtered with the new format
    // and the old history.
    CSyncHolder hold(m_engineLock);
    m_engine.SetFormat(&format);
    m_engine.SetOutputFormat(&format);
    m_engine.Reset();
}

void CTarnNRHum::processInPlace(void* buffer, uint32_t frames)
{
    // SetHumFrequency below takes this same lock again, so the lock must stay re-entrant for its
    // owner.
    CSyncHolder hold(m_engineLock);
    // One packet decides; setting the frequency ends the detection.
    if (m_autoDetect.load(std::memory_order_relaxed) != 0)
        SetHumFrequency(static_cast<float>(m_engine.DetectHumFrequency(buffer, frames)));
    m_engine.Process(buffer, frames);
}

// ---- hiss -------------------------------------------------------------------

CTarnNRHiss::CTarnNRHiss() : CNoiseEffecter(kClassHissReducer, kIidNRHissControl) {}

// The engine clamps to 1 … 100.
int32_t CTarnNRHiss::SetLevel(int32_t level) noexcept { return setLevel(level, level / 10); }

void CTarnNRHiss::onFormatCaptured(const WAVEFORMATEX& format)
{
    CSyncHolder hold(m_engineLock);
    m_engine.SetFormat(&format);
    m_engine.SetOutputFormat(&format);
    m_engine.Reset();
}

void CTarnNRHiss::processInPlace(void* buffer, uint32_t frames)
{
    CSyncHolder hold(m_engineLock);
    m_engine.Process(buffer, frames);
}

// ---- crackle ----------------------------------------------------------------

CTarnNRCrackle::CTarnNRCrackle(NoiseAllocateFn allocate)
    : CNoiseEffecter(kClassCrackleReducer, kIidNRCrackleControl, allocate), m_repair(allocate)
{
    m_engine.DeferFailureMessage(true);
    m_repair.DeferFailureMessage(true);
}

// Both engines, so that a method chosen later starts with the level set.
int32_t CTarnNRCrackle::SetLevel(int32_t level) noexcept
{
    CSyncHolder hold(m_engineLock);
    m_level.store(level, std::memory_order_relaxed);
    m_engine.SetLevel(level);
    m_repair.SetLevel(level);
    return kOk;
}

int64_t CTarnNRCrackle::GetRepairedClickCount() noexcept
{
    return withEngine([](auto& engine) { return static_cast<int64_t>(engine.RepairedClicks()); });
}

int32_t CTarnNRCrackle::SetMethod(int32_t method) noexcept
{
    if (method != kCrackleMethodCrossfade && method != kCrackleMethodLeastSquares)
        return kFail;
    m_method.store(method, std::memory_order_relaxed);
    return kOk;
}

void CTarnNRCrackle::onFormatCaptured(const WAVEFORMATEX& format)
{
    CSyncHolder hold(m_engineLock);
    // Switching engines while audio flows would lose the block held back, so
    // the method changes only here, where everything held is let go anyway.
    m_running = m_method.load(std::memory_order_relaxed);
    withEngine([&](auto& engine) {
        engine.SetFormat(format);
        engine.SetOutputFormat(&format);
    });
}

int32_t CTarnNRCrackle::SetState(CTarnPin* pin, uint32_t state) noexcept
{
    const int32_t result = CTarnEffecterFrame::SetState(pin, state);
    bool failed;
    {
        CSyncHolder hold(m_engineLock);
        // Both: one message for a failed set-up, whichever engine it was.
        failed = m_engine.TakePendingFailureMessage();
        failed = m_repair.TakePendingFailureMessage() || failed;
    }
    if (failed)
        noiseReportAllocationFailure();
    return result;
}

uint32_t CTarnNRCrackle::processCopying(const void* in, uint32_t frames, void* out,
                                        uint32_t capacity)
{
    return withEngine([&](auto& engine) {
        uint32_t produced = 0;
        engine.Process(in, frames, out, capacity, &produced);
        return produced;
    });
}

uint64_t CTarnNRCrackle::outputFramesFor(uint32_t frames, bool draining)
{
    // Every frame in and every frame held come out when the engine drains.
    return withEngine([&](auto& engine) {
        return draining ? uint64_t{engine.HeldFrames()} + frames : engine.MaxOutputFrames(frames);
    });
}

uint32_t CTarnNRCrackle::heldFrames()
{
    return withEngine([](auto& engine) { return engine.HeldFrames(); });
}

uint32_t CTarnNRCrackle::drainCopying(void* out, uint32_t capacity)
{
    return withEngine([&](auto& engine) { return engine.Drain(out, capacity); });
}

void CTarnNRCrackle::discardHeld()
{
    withEngine([](auto& engine) { engine.Discard(); });
}

// ---- factories --------------------------------------------------------------

int32_t createHumReducer(uint32_t first, uint32_t second, void** out)
{
    return createEffecter<CTarnNRHum>(kClassHumReducer, first, second, out);
}

int32_t createHissReducer(uint32_t first, uint32_t second, void** out)
{
    return createEffecter<CTarnNRHiss>(kClassHissReducer, first, second, out);
}

int32_t createCrackleReducer(uint32_t first, uint32_t second, void** out)
{
    return createEffecter<CTarnNRCrackle>(kClassCrackleReducer, first, second, out);
}

}  // namespace krs
