#pragma once

// The graphs the processing commands build through the stream manager, and
// waiting for them to finish.

#include "hum_analysis.h"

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
    uint16_t bits = 0;       // 32 means 32-bit float
    bool floating = false;
    uint16_t channels = 0;
    // Which of the converter's resamplers changes the rate: the
    // high-quality one unless the tap-size one is asked for. `resamplerNamed`:
    // asked for by name, so a rate change it does not take is a failure
    // rather than a fall-back to the other.
    int32_t resampler = kResamplerHighQuality;
    bool resamplerNamed = false;
    int32_t taps = 0;        // the tap-size resampler's length; 0 = from the settings
    bool dither = true;      // when the width narrows
    std::optional<int32_t> quality;  // of the Vorbis and Opus writers

    bool any() const { return rate || bits || floating || channels || taps; }
};

// The clean-up stages; a stage without a value is left out of the graph.
struct CleanUp {
    bool hum = false;
    float humHz = 0;                 // 0: decided by the tool from the audio
    std::optional<int32_t> humLevel;
    std::optional<int32_t> crackle;  // level
    // How the clicks are repaired: the tool's clean-up takes the least-squares
    // repair, which the click remover offers besides its own default.
    int32_t crackleMethod = kCrackleMethodLeastSquares;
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
    bool carryTags = true;                // the input's tags go to the output
    uint32_t infoCodePage = 65001;        // of INFO text made from other tags
};

// What the hum stage was told and what it did.
struct HumReport {
    std::optional<double> hz;       // the filter's frequency; none: the filter was off
    bool decided = false;           // chosen by the tool from the audio
    HumVerdict verdict;             // the measurement behind the decision
    std::optional<double> beforeDb; // the hum's level on the same stretch of sound
    std::optional<double> afterDb;
    double measuredHz = 0;          // the frequency the levels are measured at
    double measuredSeconds = 0;
};

struct JobReport {
    int64_t inputFrames = -1;  // as the reader claims; -1: it does not know
    int64_t framesRead = 0;
    int64_t outputFrames = 0;
    WAVEFORMATEX inputFormat{};
    WAVEFORMATEX outputFormat{};
    // What the summary should say besides: stages that left the audio alone,
    // a rate the output format forced.
    std::vector<std::string> notes;
    // The rate change and the resampler that made it ("44100 Hz to 48000
    // Hz", "hq"); empty when the rate stayed.
    std::string rates, resampler;
    // Faults of the input that did not stop the work (the audio there is
    // kept), and clipping.
    std::vector<std::string> warnings;
    std::optional<HumReport> hum;       // with a hum stage asked for
    std::optional<int64_t> clicks;      // repaired, per channel
    uint64_t clipped = 0;               // samples beyond full scale at the output
    bool floatOutput = false;           // and so kept there, not clipped
};

// The hum, hiss and equalizer stages filter this many channels at most; the
// audio of wider files passes them unchanged.
inline constexpr uint16_t kFilteredChannels = 16;

// Builds reader → [to float → down-mix] → hum → crackle → hiss → equalizer
// → converter → [narrowing with dither] → writer by hand (the stages asked
// for), plays it to the end on this thread's message loop and closes it.
// When the rate or the channels change, the width narrows or a clean-up
// stage runs, the chain works in float and narrows last; otherwise the
// converter widens exactly or passes the audio through. The stages that
// hold audio back give all of it at the end of the stream, and the output
// is cut to the frames the input had (at the output's rate). With
// `carryTags` the input's tags go to the writer before it starts. Returns the
// cause of a failure in words; `advance` hears fractions of the work done.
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
