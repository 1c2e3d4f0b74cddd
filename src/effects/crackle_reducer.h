#pragma once

#include "effects/audio_processor.h"
#include "effects/click_detector.h"
#include "effects/noise_samples.h"

#include <krs/media.h>

#include <cstdint>
#include <utility>

namespace krs {

// Click and crackle removal on blocks of 50 ms. Each block is repaired with
// the block before and the block after it as context, so the output runs
// exactly one block behind the input and goes into a buffer of its own. The
// engine takes the format and the sample buffers directly; the effecter
// around it supplies the locks and the output packet.
class CCrackleReducer final : public CAudioProcessor {
public:
    explicit CCrackleReducer(NoiseAllocateFn allocate = nullptr);

    // Rebuilds everything for the format and discards buffered audio.
    // Returns false when a buffer could not be allocated: the message has
    // been shown (or is pending, see DeferFailureMessage) and from then on
    // the audio passes through unchanged.
    bool SetFormat(const WAVEFORMATEX& format);
    void SetFormat(const WAVEFORMATEX* format) override
    {
        if (format)
            SetFormat(*format);
    }
    // An effecter sets its format under its locks and shows the message
    // after leaving them: no lock is held while a host's hook runs.
    void DeferFailureMessage(bool defer) { m_deferMessage = defer; }
    bool TakePendingFailureMessage() { return std::exchange(m_messagePending, false); }
    void SetLevel(int32_t level) { m_detector.SetLevel(level); }

    uint32_t BlockFrames() const { return m_blockFrames; }
    bool PassesThrough() const { return m_passThrough; }
    // The most frames one Process call of this many input frames can write:
    // a block completes at most once per M frames, and the fill position
    // before the call is below M.
    uint64_t MaxOutputFrames(uint32_t inputFrames) const
    {
        return m_passThrough ? inputFrames : static_cast<uint64_t>(inputFrames) + m_blockFrames;
    }

    // Takes frames of input and writes every completed block to output (in
    // the same format), at most outputCapacity frames; *produced gets the
    // frames written. Sized with MaxOutputFrames, nothing is ever cut.
    void Process(const void* input, uint32_t frames, void* output, uint64_t outputCapacity,
                 uint32_t* produced);

    // Frames taken in and not yet given out: the block waiting for the one
    // after it, and what there is of that one.
    uint32_t HeldFrames() const;
    // Gives out every held frame (at most outputCapacity) as if the audio
    // went on, and returns how many it wrote. The missing future is the
    // audio's point reflection about its last frame, which continues its
    // value and slope, so the end makes no corner for the detector to take
    // for a click. The last block taken in stays as the context of what
    // comes next; the output then runs a block behind again.
    uint32_t Drain(void* output, uint64_t outputCapacity);
    // Forgets the audio taken in, as at a new format.
    void Discard();

    CClickDetector& Detector() { return m_detector; }
    // Since the last SetFormat; the detector's count.
    uint64_t RepairedClicks() const { return m_detector.RepairedClicks(); }

    // Above this a block's buffers are not made and the audio passes
    // through: channels × M samples (64 channels at 192 kHz, 16 at 768 kHz
    // fit).
    static constexpr uint64_t kMaxBlockSamples = uint64_t{1} << 20;

private:
    void reportFailure();
    // Steps `samples` samples from `next` through the blocks, writing the
    // repaired blocks to `out` (at most `limit` frames in all, `*written`
    // counting them), and stops early once `stopAfter` frames have come out
    // of the detector. With `realEnd`, the frames from there on (counted
    // from the start of the next round's previous block) are made up, and
    // their clicks do not count.
    template <class Next>
    void step(Next next, size_t samples, uint8_t* out, uint64_t limit, uint64_t* written,
              uint64_t stopAfter, int64_t* realEnd = nullptr);

    bool m_deferMessage = false;
    bool m_messagePending = false;
    bool m_hasFormat = false;
    bool m_passThrough = true;
    NoiseSampleKind m_kind = NoiseSampleKind::kNone;
    unsigned m_channels = 0;
    unsigned m_bytes = 0;
    uint32_t m_blockFrames = 0;
    size_t m_blockSamples = 0;  // B = channels × M
    NoiseAllocateFn m_allocate;
    NoiseBuffer<double> m_blocks[3];
    NoiseBuffer<double> m_history;  // 3B: the audio taken in, in order, for Drain
    double* m_previous = nullptr;
    double* m_current = nullptr;
    double* m_next = nullptr;
    int m_fillState = 1;  // 1 filling the current block, 2 the next
    size_t m_fillPosition = 0;
    CClickDetector m_detector;
};

}  // namespace krs
