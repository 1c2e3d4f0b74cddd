#pragma once

#include "effects/click_repair.h"
#include "effects/crackle_reducer.h"
#include "effects/effecter.h"
#include "effects/hiss_reducer.h"
#include "effects/hum_reducer.h"

#include <krs/noise.h>

#include <atomic>
#include <cstdint>
#include <utility>

namespace krs {

// The three noise-reduction effecters. Each adds an engine lock to the frame:
// delivery holds the state lock and takes the engine lock around the engine,
// SetLevel takes the engine lock alone, so the order is always state lock,
// then engine lock. They take whatever media type is offered first; formats
// the engines cannot filter pass through.

// What the three share: the engine behind its lock, the level as the host
// set it (the engine keeps its own form of it), the enable switch, and the
// choice of the first type offered.
template <class Control, class Engine>
class CNoiseEffecter : public CTarnEffecterImpl<Control> {
public:
    int32_t GetLevel() noexcept override { return m_level.load(std::memory_order_relaxed); }
    int32_t SetEnable(int32_t enable) noexcept override
    {
        this->setEnabled(enable);
        return kOk;
    }
    int32_t GetEnable() noexcept override { return this->enabled(); }

protected:
    template <class... EngineArgs>
    CNoiseEffecter(Id8 classId, Id8 controlId, EngineArgs&&... engineArgs)
        : CTarnEffecterImpl<Control>(classId, controlId),
          m_engine(std::forward<EngineArgs>(engineArgs)...)
    {
    }

    int32_t chooseMediaType(const MediaType*, int32_t* countIndex) override
    {
        *countIndex = 0;
        return kOk;
    }
    int32_t setLevel(int32_t level, int32_t engineLevel)
    {
        CSyncHolder hold(m_engineLock);
        m_level.store(level, std::memory_order_relaxed);
        m_engine.SetLevel(engineLevel);
        return kOk;
    }

    CCritSync m_engineLock;
    Engine m_engine;
    std::atomic<int32_t> m_level{0};
};

// "TNNRHUM ": in place, with one-shot 50/60 Hz detection on request.
class CTarnNRHum final : public CNoiseEffecter<CTarnNRHumControl, CHumReducer> {
public:
    CTarnNRHum();

    int32_t SetLevel(int32_t level) noexcept override;
    // The engine lock keeps a host's call from meeting a format capture or
    // a packet half-way.
    int32_t SetHumFrequency(float hz) noexcept override;
    int32_t DetectHumFrequency(const void* buffer, int32_t frames) noexcept override;
    int32_t SetAutoDetect(int32_t enable) noexcept override;

protected:
    void onFormatCaptured(const WAVEFORMATEX& format) override;
    void processInPlace(void* buffer, uint32_t frames) override;

private:
    std::atomic<int32_t> m_autoDetect{0};
};

// "TNNRHIS ": in place.
class CTarnNRHiss final : public CNoiseEffecter<CTarnNRHissControl, CHissReducer> {
public:
    CTarnNRHiss();

    int32_t SetLevel(int32_t level) noexcept override;

protected:
    void onFormatCaptured(const WAVEFORMATEX& format) override;
    void processInPlace(void* buffer, uint32_t frames) override;
};

// "TNNRCKL ": copying, one 50 ms block behind its input. It holds an engine
// for each method; the one chosen at a start is set up and runs, the other
// keeps what it had (memory only: it is never run before a start of its
// own sets it up again).
class CTarnNRCrackle final : public CNoiseEffecter<CTarnNRCrackleControl, CCrackleReducer> {
public:
    // The engines' buffers come from allocate (malloc when null).
    explicit CTarnNRCrackle(NoiseAllocateFn allocate = nullptr);

    int32_t SetLevel(int32_t level) noexcept override;
    int64_t GetRepairedClickCount() noexcept override;
    int32_t SetMethod(int32_t method) noexcept override;
    int32_t GetMethod() noexcept override { return m_method.load(std::memory_order_relaxed); }

    // Shows the allocation failure of a format set-up once the locks are
    // left.
    int32_t SetState(CTarnPin* pin, uint32_t state) noexcept override;

protected:
    void onFormatCaptured(const WAVEFORMATEX& format) override;
    bool copiesPackets() const override { return true; }
    uint32_t processCopying(const void* in, uint32_t frames, void* out, uint32_t capacity) override;
    uint64_t outputFramesFor(uint32_t frames, bool draining) override;
    uint32_t heldFrames() override;
    uint32_t drainCopying(void* out, uint32_t capacity) override;
    void discardHeld() override;
    bool startReturnsInnerResult() const override { return true; }

private:
    // Calls f with the engine in use, under the engine lock.
    template <class F>
    decltype(auto) withEngine(F f)
    {
        CSyncHolder hold(m_engineLock);
        if (m_running == kCrackleMethodLeastSquares)
            return f(m_repair);
        return f(m_engine);
    }

    CClickRepair m_repair;
    std::atomic<int32_t> m_method{kCrackleMethodCrossfade};  // as set
    int32_t m_running = kCrackleMethodCrossfade;             // since the last start; engine lock
};

int32_t createHumReducer(uint32_t first, uint32_t second, void** out);
int32_t createHissReducer(uint32_t first, uint32_t second, void** out);
int32_t createCrackleReducer(uint32_t first, uint32_t second, void** out);

}  // namespace krs
