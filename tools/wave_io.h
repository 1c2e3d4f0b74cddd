#pragma once

// Plain WAVE files for the tool's own use: the demo's test signal and the
// measurements of what came out. Playback and conversion go through the
// library's readers and writers instead.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krs::tool {

struct Audio {
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;       // of the file the audio came from
    bool floating = false;   // IEEE float samples in that file
    std::vector<float> samples;  // interleaved, full scale = 1

    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Writes 16-bit PCM (samples clipped to full scale, rounded). Returns the
// cause of a failure in words, or nothing.
std::optional<std::string> writeWave16(const std::string& path, const Audio& audio);

// Reads PCM of 8 to 32 bits or 32-bit float, plain or extensible; every
// chunk size is checked against the file. Returns the cause in words on
// failure.
std::optional<std::string> readWave(const std::string& path, Audio& out);

// What is wrong with a WAVE file whose audio can still be read: a data
// chunk that claims more than the file holds (a recording cut short), or one
// that ends inside a frame. Nothing for sound files and for other formats.
std::optional<std::string> waveDamage(const std::string& path);

}  // namespace krs::tool
