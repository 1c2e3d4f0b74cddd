#pragma once

// What the default audio output "TNWAVO  " plug-in gives its host beyond the
// renderer interfaces of the SDK.
//
// Settings ("TNSTNG  ", the manager's GetSettings): the output device by
// name, "default" unless set; a new name takes effect at the next Play.
// Volume ("T VCTL  "): 0 (silent) to 100 (as the source is), 100 at first.
// Output probe ("T GOBF  "): Probe(0) answers 0 when the device opens, and
// Probe2(rate, channels) answers 0 when it takes 16-bit audio of that rate
// and channel count; otherwise the device's error as a negative code.

#include <krs/plugin.h>

#include <cstdint>

namespace krs {

class CTarnAudioOutputSettings : public CTarnRendererSettings {
    KRS_INHERITED_DESTRUCTOR(CTarnAudioOutputSettings);

public:
    // kFail for a null or empty name.
    virtual int32_t SetDeviceName(const char16_t* name) noexcept = 0;             // 5
    // Copies at most count - 1 characters and a terminator; returns the
    // name's length (with count 0, only the length).
    virtual uint32_t GetDeviceName(char16_t* buffer, uint32_t count) noexcept = 0; // 6
};

inline constexpr uint32_t kAudioOutputFullVolume = 100;

}  // namespace krs
