#pragma once

#include <cstddef>
#include <cstdint>

namespace krs {

// The hum filter's twenty second-order sections run as a pipeline: at tick t
// section k works on frame t − k, so every section of every channel has its
// own lane and one tick is one pass of plain vector arithmetic over all of
// them. Run one after another, as the serial path does, each frame waits
// twenty times for the previous section's result; here the only chain from
// one tick to the next is a section's own feedback.
//
// Lane layout. Element e = k × C + c (section k, channel c) of the S × C
// elements sits in vector e mod V, lane e / V, where V = S × C / W vectors of
// W lanes hold them all. Handing section k's output to section k + 1 moves
// an element by C, which is vector j − C → j, the same lane: only the first C
// vectors take theirs from the lane below, with the new frame entering lane
// 0. S is 20, or 24 where 20 × C does not fill whole vectors; the four sections
// after the low-pass have zero coefficients and are never read.

// A kernel: how wide its vectors are and which instructions it needs.
enum class HumKernel {
    kSerial,  // one frame through all twenty sections at a time, channels in pairs
    kSse2,    // pipelined, two lanes
    kAvx2,    // pipelined, four lanes, fused multiply-add
    kAvx512,  // pipelined, eight lanes, fused multiply-add
};

// Whether this processor (and the build) can run the kernel.
bool humKernelSupported(HumKernel kernel);
// The widest kernel that humKernelSupported allows.
HumKernel humFastestKernel();

inline constexpr unsigned kHumSections = 20;
inline constexpr unsigned kHumMaxChannels = 16;
inline constexpr unsigned kHumMaxLanes = 24 * kHumMaxChannels;
// Frames between a frame entering the pipeline and leaving the low-pass.
inline constexpr unsigned kHumLag = kHumSections - 1;

struct HumLayout {
    unsigned width = 0;     // lanes per vector
    unsigned sections = 0;  // 20 or 24
    unsigned vectors = 0;   // sections × channels / width
};

// 0 width for kSerial or a channel count outside 1 … 16.
HumLayout humLayoutOf(HumKernel kernel, unsigned channels);

// Everything a kernel carries from one tick to the next, lane by lane in the
// layout above. The coefficients follow the direct form
//   y = b0 (x + x2) + b1 x1 − a1 y1 − a2 y2,
// which holds both the notches (b1 = a1) and the low-pass (b1 = 2 b0): every
// section has b2 = b0.
struct alignas(64) HumPipeState {
    double b0[kHumMaxLanes];
    double b1[kHumMaxLanes];
    double a1[kHumMaxLanes];
    double a2[kHumMaxLanes];
    // The section index of each lane, as a double for vector comparisons.
    double section[kHumMaxLanes];
    double x1[kHumMaxLanes];
    double x2[kHumMaxLanes];
    double y1[kHumMaxLanes];
    double y2[kHumMaxLanes];
};

struct HumSectionCoefficients {
    double a1, a2, b0, b1, b2;
};

// Spreads the sections' coefficients and the per-channel history
// (history[c][k] = x[n−2], x[n−1], y[n−2], y[n−1]) over the lanes, and back.
void humLoadPipe(HumPipeState& state, const HumLayout& layout, unsigned channels,
                 const HumSectionCoefficients* sections, const double (*history)[kHumSections][4]);
void humStorePipe(const HumPipeState& state, const HumLayout& layout, unsigned channels,
                  double (*history)[kHumSections][4]);

// Runs ticks [from, to) of a pass over `frames` frames of interleaved doubles.
// Tick t reads frame t (when t < frames) from in[(t − from) × C] and writes
// frame t − kHumLag (when t ≥ kHumLag) to out[(t − from) × C]; out may be in
// − kHumLag × C, so that the frames are filtered in place. Ticks outside
// [kHumLag, frames) are the filling and draining ones, in which only the
// sections that have a frame change their history. A pass starts at tick 0
// with the pipe loaded from history and ends at tick frames + kHumLag, when
// every section has seen every frame and the pipe can be stored again.
using HumPipeFunction = void (*)(HumPipeState& state, const double* in, double* out,
                                 uint64_t from, uint64_t to, uint64_t frames);

// nullptr where humLayoutOf gives 0 width.
HumPipeFunction humPipeFunctionOf(HumKernel kernel, unsigned channels);

}  // namespace krs
