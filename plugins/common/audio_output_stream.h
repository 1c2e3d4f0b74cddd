#pragma once

// What the default audio output "TNWAVO  " has on every system, whatever
// plays its audio (krs/plugins/audio_output.h): the interfaces it answers
// beside the stream and the control, the volume, the device's name, and how
// it learns whether a stop comes at the end of the audio. The device itself
// and the probe are each system's own.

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
};

}  // namespace krs::plugins
