#pragma once

#include "effects/audio_processor.h"
#include "effects/click_detector.h"
#include "effects/noise_samples.h"

#include <krs/media.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace krs {

// Click repair by an autoregressive model of the audio around each click.
//
// Detection: the audio is cut into segments of about 12 ms, each with its
// own model fitted to the 23 ms around it. At every sample the least-squares
// estimate of an impulse there (the prediction error passed back through the
// model's filter in reverse: the matched filter of an impulse in that audio)
// is compared with how large such estimates usually are in the segment,
// measured robustly (a clipped mean of the prediction error), so a loud
// passage raises the threshold and a quiet one lowers it. A click starts
// where the estimate stands the threshold above its scale and takes in its
// neighbours above half of that; runs longer than a click can be are music.
// A loud click spoils the model of its segment and hides the small ones
// beside it, so once the clicks found are filled in, their segments are
// fitted and searched again.
//
// Repair: the samples of a click are solved from the normal equations of
// the model's prediction error over the click and the order samples on
// either side of it, so that the audio before and after the click fixes
// every missing sample together (least-squares autoregressive interpolation,
// with a model of higher order fitted to the 46 ms around the click). Which
// samples are missing is then settled by the same equations: a sample is
// taken in, or given back, while that lowers the least prediction error by
// more than a clean sample would. The prediction error hardly sees the
// slow end of a click (the fall of a step looks much like the music's own
// low end to a model of it), so a repair whose removed click still falls
// steadily at its end, or still stands well above the error there, is
// carried on and solved again. Clicks closer together than the model's
// order are solved as one. Every click is first solved with a model fitted
// around the clicks as the detector filled them in, then once more with a
// model fitted after all of them were solved, which is what takes a loud
// neighbour's damage out of the model. Repairs stay in the audio that later
// clicks and later blocks are judged against.
//
// Blocks and latency are those of the crackle engine: blocks of 50 ms (at
// most kMaxBlockFrames frames, whatever the rate), the output one block
// behind the input, the first block out when two have gone in. All memory is
// taken in SetFormat; Process allocates, locks and throws nothing.
class CClickRepair final : public CAudioProcessor {
public:
    // Rates above 655.36 kHz get shorter blocks, so the memory stays bounded.
    static constexpr uint32_t kMaxBlockFrames = 32768;

    // In samples per channel, from the rate.
    struct Lengths {
        int32_t block;         // M
        int32_t segment;       // of one detection model
        int32_t detectOrder;
        int32_t firstOrder;    // of the first repair
        int32_t repairOrder;   // of the second
        int32_t repairWindow;  // audio a repair model is fitted to
        int32_t maxClick;      // longer runs are music
        int32_t maxUnknowns;   // samples solved at once
    };

    // The buffers come from allocate (malloc when null), released with free.
    explicit CClickRepair(NoiseAllocateFn allocate = nullptr);

    // Rebuilds everything for the format and discards buffered audio.
    // Returns false when the memory could not be allocated: the message has
    // been shown (or is pending, see DeferFailureMessage) and the audio then
    // passes through unchanged. Formats the engine cannot read, and more
    // than 16 channels, pass through too.
    bool SetFormat(const WAVEFORMATEX& format);
    void SetFormat(const WAVEFORMATEX* format) override
    {
        if (format)
            SetFormat(*format);
    }
    void DeferFailureMessage(bool defer) { m_deferMessage = defer; }
    bool TakePendingFailureMessage() { return std::exchange(m_messagePending, false); }

    // The crackle control's scale and its click threshold, 9 at level 0, 7
    // at 500 (the setting at creation), 5 at 1000: larger levels find more
    // clicks. Here it is the height of the impulse estimate over its scale.
    void SetLevel(int32_t level);
    double Threshold() const { return m_threshold; }

    uint32_t BlockFrames() const { return m_passThrough ? 0 : static_cast<uint32_t>(m_len.block); }
    bool PassesThrough() const { return m_passThrough; }
    // False where the rate is too low for the windows: blocks then come out
    // as they went in, one block late.
    bool Detects() const { return m_detects; }
    const Lengths& GetLengths() const { return m_len; }
    // Bytes of the one allocation SetFormat made.
    size_t BufferBytes() const { return m_bytesHeld; }
    // Clicks repaired since the last SetFormat, all channels. What is
    // repaired within the model's order of itself is one click, also when
    // it comes as several runs or runs on into the next block.
    uint64_t RepairedClicks() const { return m_repaired; }

    // As the crackle engine: at most inputFrames + M frames per call.
    uint64_t MaxOutputFrames(uint32_t inputFrames) const
    {
        return m_passThrough ? inputFrames : static_cast<uint64_t>(inputFrames) + m_len.block;
    }
    // Takes frames of input and writes every completed block to output (in
    // the same format, not overlapping the input), at most outputCapacity
    // frames; *produced gets the frames written. Sized with MaxOutputFrames,
    // nothing is ever cut.
    void Process(const void* input, uint32_t frames, void* output, uint64_t outputCapacity,
                 uint32_t* produced);

    // Frames taken in and not yet given out: the block waiting for the one
    // after it, and what there is of that one.
    uint32_t HeldFrames() const;
    // Gives out every held frame (at most outputCapacity) as if the audio
    // went on, and returns how many it wrote. The missing future is the
    // prediction of an autoregressive model of the audio before the end;
    // clicks found in it are not counted. The last block taken in, as
    // repaired, stays as the context of what comes next; the output then
    // runs a block behind again.
    uint32_t Drain(void* output, uint64_t outputCapacity);
    // Forgets the audio taken in, as at a new format.
    void Discard();

private:
    struct Run {
        int32_t start;
        int32_t length;
    };
    // A sample that changes sides in a trial extent, with its stored value
    // signed: −x when it becomes missing, +x when it becomes known.
    struct Moved {
        int32_t at;
        double value;
    };

    // Neighbours above this share of the threshold join a click.
    static constexpr double kJoinRatio = 0.5;
    // Runs closer than this are one click.
    static constexpr int32_t kJoinGap = 3;
    // What solving one more sample must gain, in prediction error powers.
    static constexpr double kSamplePenalty = 5.0;
    // The first samples after a click as it was found are more often the
    // weak end of its fall than clean audio: solving them costs less.
    static constexpr int32_t kTailSamples = 3;
    static constexpr double kTailPenalty = 3.1;
    // A click still falling steadily where its repair ends is taken on
    // until its fall, continued, is below this share of the error's σ.
    static constexpr double kFallFloor = 0.7;
    // A click whose last two repaired samples still move this many σ of
    // the error (their root mean square) has not ended there.
    static constexpr double kEndFloor = 3.0;
    // How far before its detected start a click may be settled.
    static constexpr int32_t kLeftReach = 2;
    // The least prediction error a repair's model may promise, as a share
    // of its frame's power (70 dB down).
    static constexpr double kModelFloor = 1e-7;

    void reportFailure();
    // False when it found no click, and so left the channel's audio and
    // m_orig as they were.
    bool processChannel(unsigned channel);
    void fitSegment(const double* x, int32_t segment);
    void scoreSegment(const double* x, int32_t segment);
    int32_t findRuns(int32_t from, int32_t to, Run* runs, int32_t capacity) const;
    void fillRuns(double* x, const Run* runs, int32_t count);
    int32_t repairAll(double* x, Run* runs, int32_t total, int32_t carried, int32_t* reach);
    int32_t settle(double* x, Run* runs, int32_t count, int32_t floor, int32_t limit, int32_t order,
                   bool* solved);
    bool solve(double* x, const Run* runs, int32_t count, const double* a, int32_t order);
    bool extendFalls(const double* x, Run* runs, int32_t* count, int32_t hi, double sigma);
    bool extendUnended(const double* x, Run* runs, int32_t* count, int32_t hi, double sigma);
    double leastError(const Run* runs, int32_t count, int32_t lo, const Moved* moved,
                      int32_t movedCount, double e0Energy, int32_t order, int32_t reuse,
                      double* work);
    void modelOf(double* r, int32_t order, double weight, double floor, double* a, double* power);
    void predict(double* x, int32_t last);
    void coefficientCorrelation(const double* a, int32_t order);

    NoiseAllocateFn m_allocate;
    bool m_deferMessage = false;
    bool m_messagePending = false;
    bool m_hasFormat = false;
    bool m_passThrough = true;
    bool m_detects = false;
    bool m_primed = false;  // the first block has gone in
    NoiseSampleKind m_kind = NoiseSampleKind::kNone;
    unsigned m_channels = 0;
    unsigned m_bytes = 0;
    Lengths m_len = {};
    double m_threshold = 7.0;
    double m_floor = 0.5;       // smallest scale of an impulse estimate: half a step
    int32_t m_span = 0;         // 3M
    int32_t m_segments = 0;
    int32_t m_scoredEnd = 0;    // the scores cover [M, m_scoredEnd)
    int32_t m_runCapacity = 0;
    size_t m_fill = 0;          // frames of the next block filled
    uint64_t m_repaired = 0;
    // Clicks that start here or later are not counted: while draining, what
    // lies past the last frame taken in is made up.
    int32_t m_countLimit = INT32_MAX;
    // Per channel: where the last round's repairs ended when they ran past
    // its block (in its samples), else 0.
    int32_t m_carry[kNoiseMaxChannels] = {};
    double m_windowWeight = 0.0;  // sums of squares of the two windows
    double m_repairWeight = 0.0;

    // One allocation, carved up in SetFormat.
    NoiseBuffer<unsigned char> m_memory;
    size_t m_bytesHeld = 0;
    double* m_history = nullptr;     // per channel 3M: previous, current, next
    double* m_orig = nullptr;        // 3M: the channel before this block's repairs
    float* m_score = nullptr;        // 3M: impulse estimate over its scale
    uint8_t* m_mark = nullptr;       // 3M: the unknowns of one solve
    double* m_window = nullptr;      // of the segment models' frames
    double* m_frame = nullptr;       // windowed audio
    double* m_models = nullptr;      // per segment detectOrder + 1
    uint8_t* m_touched = nullptr;    // per segment: held a click
    uint8_t* m_valid = nullptr;      // per segment: has a model
    double* m_error = nullptr;       // prediction error of one segment
    double* m_abs = nullptr;
    double* m_r = nullptr;           // autocorrelation
    double* m_repairWin = nullptr;
    double* m_a = nullptr;           // a model's coefficients
    double* m_scratch = nullptr;
    double* m_ra = nullptr;          // their autocorrelation
    double* m_matrix = nullptr;      // maxUnknowns²: a trial extent's factor
    double* m_factor = nullptr;      // the current extent's
    double* m_rhs = nullptr;
    int32_t* m_unknown = nullptr;
    Run* m_runs = nullptr;
    Run* m_more = nullptr;           // three lists' room: the second search, then both
    double* m_e0 = nullptr;          // prediction error of a cluster's known samples
    double* m_g = nullptr;           // its correlation with the filter at each position
    double* m_cost = nullptr;        // what solving each position of it costs, in penalties
};

}  // namespace krs
