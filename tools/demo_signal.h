#pragma once

// The demo's test signal and the two measurements it prints: how loud the
// mains hum is and how many clicks there are.

#include "wave_io.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace krs::tool {

struct DemoRecipe {
    uint32_t rate = 44100;
    double seconds = 6.0;
    double humHz = 50.0;
    double humAmplitude = 0.03;  // of the fundamental; harmonics 2 and 3 follow at 1/2 and 1/3
    size_t clicks = 24;
};

struct DemoSignal {
    Audio audio;                         // stereo
    std::vector<size_t> clickFrames;     // where each click starts
};

// Chords of a few harmonic notes with soft attacks (nothing in it looks like
// a click), mains hum on its first three harmonics, and short sharp clicks
// on both channels at irregular places. The same recipe gives the same
// samples on every machine.
DemoSignal makeDemoSignal(const DemoRecipe& recipe);

// The level of the hum on its first three harmonics in dB of full scale
// (the channels mixed), measured over the whole signal through a Hann
// window so that the music's partials do not leak into it.
double humLevelDb(const Audio& audio, double humHz);

// Clicks: places where the second difference of the signal stands far above
// its local average; detections closer than 2 ms count as one.
size_t countClicks(const Audio& audio);

}  // namespace krs::tool
