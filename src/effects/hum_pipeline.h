#pragma once

#include <cstdint>

namespace krs {

// The hum filter's twenty second-order sections as pipelines across vector
// lanes. Run one after another, as the serial kernel does, each frame waits
// twenty times for the previous section's result. A pass here takes P
// consecutive sections and gives every section of every channel a lane of its
// own: at tick t section k works on frame t − D k, so one tick is one sweep of
// plain vector arithmetic over all of them, and the only chains from tick to
// tick are each section's feedback and the hand-over to the next section.
// With D = 2 that hand-over has two ticks to complete, and a tick waits only
// for the shorter feedback.
//
// Lane layout of a pass. Element e = k × C + c (section k, channel c) sits in
// vector e mod G, lane e / G, of G vectors of W lanes. Handing section k's
// output to section k + 1 moves an element by C, which is vector j − C → j,
// the same lane: only the first C vectors take theirs from the lane below,
// with the new frame entering lane 0. Lanes past the P sections have zero
// coefficients and are never read.
//
// P divides twenty and is as large as the processor's vector registers allow
// (G vectors of four state values each stay in registers), so a stretch of
// frames goes through 20 / P passes, each filling and draining its own
// pipeline, in place. Where even a short pipeline would not fit (many
// channels), a pass is one section with the channels side by side instead.

// A kernel: how wide its vectors are and which instructions it needs.
enum class HumKernel {
    kSerial,  // one frame through all twenty sections at a time, channels in pairs
    kAvx2,    // pipelined, four lanes, fused multiply-add
    kAvx512,  // pipelined, eight lanes, fused multiply-add
};

// Whether this processor (and the build) can run the kernel.
bool humKernelSupported(HumKernel kernel);
// The widest kernel this processor runs; the serial one without AVX2 and
// FMA (two lanes of the baseline gain nothing over the serial pairs).
HumKernel humFastestKernel();

inline constexpr unsigned kHumSections = 20;
inline constexpr unsigned kHumMaxChannels = 16;

struct HumSectionCoefficients {
    double a1, a2, b0, b1, b2;  // a0 is 1
};

// Runs sections [first, first + P) of the chain over `count` frames in
// place, from the history of those sections (history[c][k] = x[n−2],
// x[n−1], y[n−2], y[n−1]), which it updates. A frame is `stride` doubles,
// its channels first and zeros after them. Every section has b2 = b0 (the
// notches and the low-pass alike), which the kernels rely on.
using HumPassFunction = void (*)(const HumSectionCoefficients* chain,
                                 double (*history)[kHumSections][4], unsigned first,
                                 unsigned channels, double* frames, uint32_t count);

struct HumPlan {
    unsigned sectionsPerPass = 0;  // P
    unsigned stride = 0;           // doubles from one frame to the next
    HumPassFunction pass = nullptr;
};

// An empty plan for kSerial, a kernel this processor lacks, or a channel
// count outside 1 … 16.
HumPlan humPlanOf(HumKernel kernel, unsigned channels);

}  // namespace krs
