#pragma once

#include "effects/crackle_reducer.h"
#include "effects/effecter.h"
#include "effects/hiss_reducer.h"
#include "effects/hum_reducer.h"

#include <krs/noise.h>

#include <atomic>
#include <cstdint>

namespace krs {

// The three noise-reduction effecters. Each adds an engine lock to the frame:
// delivery holds the state lock and takes the engine lock around the engine,
// SetLevel takes the engine lock alone, so the order is always state lock,
// then engine lock. They take whatever media type is offered first; formats
// the engines cannot filter pass through.

// "TNNRHUM ": in place, with one-shot 50/60 Hz detection on request.
class CTarnNRHum final : public CTarnEffecterImpl<CTarnNRHumControl> {
public:
    CTarnNRHum();

    int32_t SetLevel(int32_t level) override;
    int32_t GetLevel() override;
    int32_t SetEnable(int32_t enable) override;
    int32_t GetEnable() override;
    // The engine lock keeps a host's call from meeting a format capture or
    // a packet half-way.
    int32_t SetHumFrequency(float hz) override;
    int32_t DetectHumFrequency(const void* buffer, int32_t frames) override;
    int32_t SetAutoDetect(int32_t enable) override;

protected:
    int32_t chooseMediaType(const MediaType* types, int32_t* countIndex) override;
    void onFormatCaptured(const WAVEFORMATEX& format) override;
    void processInPlace(void* buffer, uint32_t frames) override;

private:
    CCritSync m_engineLock;
    CHumReducer m_engine;
    std::atomic<int32_t> m_level{0};
    std::atomic<int32_t> m_autoDetect{0};
};

// "TNNRHIS ": in place.
class CTarnNRHiss final : public CTarnEffecterImpl<CTarnNRHissControl> {
public:
    CTarnNRHiss();

    int32_t SetLevel(int32_t level) override;
    int32_t GetLevel() override;
    int32_t SetEnable(int32_t enable) override;
    int32_t GetEnable() override;

protected:
    int32_t chooseMediaType(const MediaType* types, int32_t* countIndex) override;
    void onFormatCaptured(const WAVEFORMATEX& format) override;
    void processInPlace(void* buffer, uint32_t frames) override;

private:
    CCritSync m_engineLock;
    CHissReducer m_engine;
    std::atomic<int32_t> m_level{0};
};

// "TNNRCKL ": copying, one 50 ms block behind its input.
class CTarnNRCrackle final : public CTarnEffecterImpl<CTarnNRCrackleControl> {
public:
    // The engine's buffers come from allocate (malloc when null).
    explicit CTarnNRCrackle(NoiseAllocateFn allocate = nullptr);

    int32_t SetLevel(int32_t level) override;
    int32_t GetLevel() override;
    int32_t SetEnable(int32_t enable) override;
    int32_t GetEnable() override;

    // Shows the allocation failure of a format set-up once the locks are
    // left.
    int32_t SetState(CTarnPin* pin, uint32_t state) override;
    // Gives the output packet room for every block the engine can finish
    // with this packet before the frame delivers it.
    int32_t Deliver(CTarnPin* pin, CTarnPacket* packet) override;

protected:
    int32_t chooseMediaType(const MediaType* types, int32_t* countIndex) override;
    void onFormatCaptured(const WAVEFORMATEX& format) override;
    bool copiesPackets() const override { return true; }
    uint32_t processCopying(const void* in, uint32_t frames, void* out, uint32_t capacity) override;
    bool startReturnsInnerResult() const override { return true; }

private:
    CCritSync m_engineLock;
    CCrackleReducer m_engine;
    std::atomic<int32_t> m_level{0};
};

int32_t createHumReducer(uint32_t first, uint32_t second, void** out);
int32_t createHissReducer(uint32_t first, uint32_t second, void** out);
int32_t createCrackleReducer(uint32_t first, uint32_t second, void** out);

}  // namespace krs
