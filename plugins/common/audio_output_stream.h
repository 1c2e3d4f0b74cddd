#pragma once

// What the default audio output "TNWAVO  " has on every system, whatever
// plays its audio (krs/plugins/audio_output.h): the interfaces it answers
// beside the stream and the control, starting and stopping, the volume, the
// device's name, and how it learns whether a stop comes at the end of the
// audio. The device itself, the position and the probe are each system's
// own.

#include "common/renderer_stream.h"

#include <krs/plugins/audio_output.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace krs::plugins {

// Scales samples in place by volume / 100.
void applyVolume(uint8_t* bytes, size_t count, const WAVEFORMATEX& format, uint32_t volume);

template <class Derived>
class AudioOutputStream : public RendererStream<Derived, CTarnStreamRenderer, CTarnVolumeControl,
                                                CTarnOutputProbe, CTarnAudioOutputSettings> {
    using Renderer = RendererStream<Derived, CTarnStreamRenderer, CTarnVolumeControl, CTarnOutputProbe,
                                    CTarnAudioOutputSettings>;
    friend Renderer;

public:
    // Renderer control. A start opens the device when the format is known;
    // stopping plays out what the device holds when the source has
    // delivered everything (Stop, Close), or drops it (Abort).
    int32_t Play() noexcept override
    {
        return guarded([&]() -> int32_t {
            const MediaType* upstream = this->upstreamMediaType();
            {
                std::lock_guard lock(this->m_lock);
                // An open device is set to the format it plays; only a start
                // that opens it may change that.
                if (!derived().deviceOpen() && this->m_state != kStatePaused)
                    derived().takeFormat(upstream);
                if (this->m_haveFormat) {
                    const int32_t opened = derived().openDevice();
                    if (opened < 0)
                        return opened;
                }
                this->m_state = kStatePlaying;
            }
            return this->inputPin()->SetState(this->self(), kStatePlaying);
        });
    }
    int32_t Stop() noexcept override { return derived().halt(kStateStopped, true); }
    int32_t Close() noexcept override
    {
        const int32_t result = derived().halt(kStateStopped, true);
        std::lock_guard lock(this->m_lock);
        this->m_state = kRendererStateClosed;
        return result;
    }
    int32_t Abort() noexcept override { return derived().halt(kStateStopped, false); }

    // Volume.
    int32_t SetVolume(uint32_t volume) noexcept override
    {
        std::lock_guard lock(this->m_lock);
        m_volume = std::min(volume, kAudioOutputFullVolume);
        return kOk;
    }
    uint32_t GetVolume() noexcept override
    {
        std::lock_guard lock(this->m_lock);
        return m_volume;
    }

    // Settings: the device opened at the next start.
    int32_t SetDeviceName(const char16_t* name) noexcept override
    {
        return guarded([&]() -> int32_t {
            if (!name || !*name)
                return kFail;
            std::lock_guard lock(this->m_lock);
            m_device = name;
            return kOk;
        });
    }
    uint32_t GetDeviceName(char16_t* buffer, uint32_t count) noexcept override
    {
        std::lock_guard lock(this->m_lock);
        return copyName(m_device, buffer, count);
    }

protected:
    using Renderer::kStatePaused;
    using Renderer::kStatePlaying;
    using Renderer::kStateStopped;

    // What each system gives, with m_lock held but for halt: whether the
    // device is open, opening it for m_format, and stopping (the chain,
    // then the device) into a state.
    //     bool deviceOpen() const;
    //     int32_t openDevice();
    //     int32_t halt(uint32_t state, bool letFinish);

    AudioOutputStream() : Renderer(kClassDefaultOutput) {}
    ~AudioOutputStream() override = default;

    void* otherInterface(Id8 id)
    {
        if (id == kIidVolumeControl)
            return static_cast<CTarnVolumeControl*>(this);
        if (id == kIidOutputProbe)
            return static_cast<CTarnOutputProbe*>(this);
        if (id == kIidRendererSettings)
            return static_cast<CTarnAudioOutputSettings*>(this);
        return nullptr;
    }

    // Whether the source has delivered everything, asked before a stop:
    // then what the device holds is the end of the audio and is played out,
    // not dropped. Without m_lock, as the question goes up the chain.
    bool sourceAtEnd()
    {
        LengthRecord position{kUnitFrames, 0};
        LengthRecord duration{kUnitFrames, 0};
        CTarnPin* input = this->inputPin();
        return input->GetPosition(this->self(), &position) >= 0 &&
               input->GetDuration(this->self(), &duration) >= 0 && position.value >= duration.value;
    }

    std::u16string m_device = u"default";
    uint32_t m_volume = kAudioOutputFullVolume;

private:
    Derived& derived() { return static_cast<Derived&>(*this); }
};

}  // namespace krs::plugins
