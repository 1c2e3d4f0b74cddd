#pragma once

// The graphs the processing commands build through the stream manager, and
// waiting for them to finish.

#include <krs/krs.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace krs::tool {

// What the output should be; 0 (or false) keeps the source's value.
struct Conversion {
    uint32_t rate = 0;
    uint16_t bits = 0;
    bool floating = false;
    uint16_t channels = 0;
    int32_t taps = 0;  // the rate converter's tap size; 0 = from the settings

    bool any() const { return rate || bits || floating || channels || taps; }
};

// The clean-up stages; a stage without a value is left out of the graph.
struct CleanUp {
    bool hum = false;
    float humHz = 0;                 // 0: decide 50 or 60 Hz from the audio
    std::optional<int32_t> humLevel;
    std::optional<int32_t> crackle;  // level
    std::optional<int32_t> hiss;     // level
    std::optional<std::array<double, 10>> eq;
    std::optional<double> master;

    bool any() const { return hum || crackle || hiss || eq || master; }
};

struct FileJob {
    std::string input;
    std::string output;  // the name the writer opens (its extension picks it)
    Conversion conversion;
    CleanUp cleanup;
};

struct JobReport {
    int64_t inputFrames = -1;
    int64_t outputFrames = 0;
    WAVEFORMATEX inputFormat{};
    WAVEFORMATEX outputFormat{};
    // What the summary should say besides: stages that left the audio alone.
    std::vector<std::string> notes;
};

// The hum, hiss and equalizer stages filter this many channels at most; the
// audio of wider files passes them unchanged.
inline constexpr uint16_t kFilteredChannels = 16;

// Builds reader → hum → crackle → hiss → equalizer → converter → writer by
// hand (the stages asked for), plays it to the end on this thread's message
// loop and closes it. The stages that hold audio back give all of it at the
// end of the stream, and the output is cut to the frames the input had (at
// the output's rate). Returns the cause of a failure in words; `advance`
// hears fractions of the work done.
std::optional<std::string> runFileJob(const FileJob& job, const std::function<void(double)>& advance,
                                      JobReport* report = nullptr);

struct PlayJob {
    std::string input;
    std::optional<std::array<double, 10>> eq;
    std::optional<double> master;
    std::optional<Id8> effect;  // an effect class in place of the equalizer
    std::optional<int32_t> level;
    std::optional<std::string> device;
};

// Plays a file on the default audio output until it ends.
std::optional<std::string> runPlayJob(const PlayJob& job, const std::function<void(double)>& advance);

// "44100 Hz, 2 channels, 16-bit PCM".
std::string describeFormat(const WAVEFORMATEX& format);

}  // namespace krs::tool
