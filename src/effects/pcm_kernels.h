#pragma once

#include "effects/pcm_format.h"

namespace krs::pcm {

// The width kernels come in sets: the reference (plain per-sample code that
// defines the arithmetic) and vector forms that give the same bytes for every
// input. SSE2 is the x86 baseline; AVX2 adds the 256-bit forms and the
// in-lane byte shuffles; AVX-512 needs the F, BW, VL and VBMI extensions
// (whole-vector byte permutes, which the 3-byte layouts live on).
enum class KernelSet { Reference, Sse2, Avx2, Avx512 };

// Whether this processor (and its operating system) runs the set.
bool canRun(KernelSet set);
// The widest set this processor runs.
KernelSet widestKernelSet();

// The in-place kernel of one entry of the width table in one set: null where
// the data is already right, for widths outside the table, and for a set this
// processor cannot run. Every kernel reads each sample before it writes over
// it (widening from the back, the others from the front), so the buffer must
// hold the larger of the input and the output; kernels allocate, lock and
// throw nothing.
Kernel widthKernel(Width from, Width to, KernelSet set);
Kernel referenceWidthKernel(Width from, Width to);

// Rows and columns of the width table: 8, 16, 20, 24, 32-bit integer, float,
// double.
inline int widthIndex(Width width)
{
    switch (width) {
    case Width::U8: return 0;
    case Width::S16: return 1;
    case Width::S20: return 2;
    case Width::S24: return 3;
    case Width::S32: return 4;
    case Width::F32: return 5;
    case Width::F64: return 6;
    default: return -1;
    }
}

}  // namespace krs::pcm
