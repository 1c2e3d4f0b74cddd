#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace krs {

// A high-quality sample-rate converter for interleaved float audio, offered
// beside the tap-size interpolator as the choice for mastering work.
//
// The filter is one Kaiser-windowed sinc designed for the lower of the two
// rates (its Nyquist frequency fN):
//   - flat within 0.002 dB up to 0.9 fN,
//   - designed 136 dB down from 0.999 fN upwards (what comes out of tones
//     there, float rounding included, measures 134.9 dB down or better), so
//     nothing above fN comes back as an alias on the way down, nor as an
//     image on the way up,
//   - linear phase: every frequency is delayed alike, by the delay reported
//     in design().
// Output frame k sits at the exact input position (k - D) × fi / fo, where D
// is the delay in output frames (an integer, so that dropping D frames
// leaves frame 0 on input frame 0). The rates are reduced to lowest terms,
// positions are held as whole frames plus a remainder, and hours of audio
// do not drift.
//
// How the work is done: output frames are computed in groups of 8, 16 or 32
// consecutive frames (the vector width times two), each lane of a vector
// one output frame, so an input sample is broadcast once and multiplied by
// one vector of weights for the whole group, and no horizontal sum is ever
// needed. When the weights of every group of a period of the rate pattern
// fit a bounded table they are computed once in Prepare; otherwise (rates
// with a long period, such as 44100 and 44101) each output frame's weights
// are evaluated from cubic pieces of the prototype, about ten times slower.
// The vector width is chosen at run time: 16 lanes where the processor has
// AVX-512, 8 where it has AVX2 with fused multiply-add, else SSE2's 4 (the
// only choice of the 32-bit build, whose eight vector registers the wider
// forms would spill).
//
// Supported: both rates 1 ... 768000 Hz, 1 ... 1024 channels, and rate pairs
// whose filter needs at most kMaxTaps input frames, that is any upsampling
// and downsampling by up to about 97 times (768000 to 8000 Hz). Prepare refuses anything else
// with kFail and leaves the converter unprepared. Equal rates pass the audio
// through untouched, with no delay.
//
// Threads: one thread at a time per converter; Process, Flush and Reset
// allocate, lock and throw nothing.
class CHqResampler {
public:
    static constexpr uint32_t kMaxRate = 768000;
    static constexpr uint32_t kMaxChannels = 1024;
    static constexpr uint32_t kMaxTaps = 16384;

    enum class Vector { Sse2 = 4, Avx2 = 8, Avx512 = 16 };

    struct Options {
        // Drop the first delayOutput frames, so output frame 0 lies on input
        // frame 0 and N input frames give ceil(N × fo / fi) output frames in
        // all. Without it the output starts at once, delayOutput frames
        // early, and N input frames give delayOutput + ceil(N × fo / fi).
        bool trimDelay = true;
        // The widest vector the processor has unless a narrower one is asked
        // for (tests compare the widths).
        Vector widest = Vector::Avx512;
        // Upper bound of the precomputed weight table, in bytes; above it
        // the weights are evaluated per output frame.
        size_t maxTableBytes = size_t{8} << 20;
    };

    struct Design {
        uint32_t inRate = 0, outRate = 0, channels = 0;
        // Reduced ratio: fo / fi = period / advance; the phases of the output
        // frames repeat every `period` output frames.
        uint32_t period = 0, advance = 0;
        uint32_t taps = 0;           // input frames one output frame sums (even)
        double halfWidth = 0;        // the window's half width, in input frames
        double passbandEdgeHz = 0;   // 0.9 fN
        double stopbandEdgeHz = 0;   // 0.999 fN, where the attenuation is reached
        double attenuationDb = 0;    // designed stopband attenuation
        uint32_t delayOutput = 0;    // D, in output frames
        double delayInput = 0;       // D × fi / fo, in input frames
        bool phaseTable = false;     // weights precomputed
        Vector vector = Vector::Sse2;
        uint32_t groupFrames = 0;    // output frames per group
        size_t tableBytes = 0;
    };

    CHqResampler();
    ~CHqResampler();
    CHqResampler(const CHqResampler&) = delete;
    CHqResampler& operator=(const CHqResampler&) = delete;

    // Designs the filter and takes every buffer the converter will use: kOk,
    // kFail for an unsupported request (see above), kOutOfMemory. On failure
    // the converter is left unprepared and Process refuses to run.
    int32_t Prepare(uint32_t inRate, uint32_t outRate, uint32_t channels, const Options& options);
    int32_t Prepare(uint32_t inRate, uint32_t outRate, uint32_t channels)
    {
        return Prepare(inRate, outRate, channels, Options{});
    }

    // Takes input frames while it has room for them and writes the output
    // frames it can, at most outCapacity. A caller whose buffer holds
    // maxOutput(inFrames) frames always has all of its input consumed.
    // kFail when unprepared or after Flush (until Reset).
    int32_t Process(const float* in, uint32_t inFrames, uint32_t* consumed, float* out, uint32_t outCapacity,
                    uint32_t* produced);
    // End of stream: writes the frames still owed, as if silence followed
    // the input, and stops exactly at the total given in Options. A small
    // buffer takes several calls; a call that produces 0 frames means the
    // stream is complete. Process refuses input from the first Flush on.
    int32_t Flush(float* out, uint32_t outCapacity, uint32_t* produced);
    // Back to the state right after Prepare (for a seek): history silent,
    // positions and counts at zero.
    void Reset();

    // The most frames one Process call with inFrames of input can write.
    uint64_t maxOutput(uint32_t inFrames) const;
    const Design& design() const { return m_design; }
    bool prepared() const { return m_prepared; }

    // The widest vector this processor executes (never wider than the build
    // can use).
    static Vector widestVector();

private:
    struct Kernels;
    struct Plan;

    void release();
    bool groupReady() const;
    uint32_t runGroups(float* out, uint32_t room, bool ending);
    void computeGroup(const float* x, float* y);
    uint32_t deliverPending(float* out, uint32_t room);
    uint32_t appendInput(const float* in, uint32_t frames);
    void appendSilence(uint32_t frames);
    void compact();
    int64_t groupStart() const;
    uint32_t groupSpan() const;
    uint32_t groupFrames() const;
    uint64_t framesToGo() const;

    Design m_design;
    bool m_prepared = false;
    bool m_passThrough = false;
    bool m_trim = true;
    std::unique_ptr<Plan> m_plan;

    // Running state. Output frames are counted from the first frame of the
    // untrimmed stream; m_next is the next one to hand out.
    std::vector<float> m_window;  // input frames m_winStart ... m_winStart + m_winFrames - 1
    int64_t m_winStart = 0;
    uint32_t m_winFrames = 0;
    uint32_t m_winCapacity = 0;
    // The next group: its index in the super-period, and the position of
    // its first frame, m_groupN + m_groupRem / period input frames.
    uint32_t m_group = 0;
    int64_t m_groupN = 0;
    uint32_t m_groupRem = 0;
    int64_t m_startN = 0;  // the same for the first group after Reset
    uint32_t m_startRem = 0;
    uint64_t m_next = 0;
    uint64_t m_first = 0;       // first output frame handed out (D when trimming)
    uint64_t m_inputFrames = 0; // input frames taken so far
    bool m_flushing = false;
    std::vector<float> m_pending;  // a group computed but not yet handed out
    uint32_t m_pendingFrom = 0, m_pendingCount = 0;
};

}  // namespace krs
