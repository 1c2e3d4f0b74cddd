/*
 * Turns an interleaved sample stream into blocks of doubles, repairs them with the click detector
 * and writes them back in the sample format they came in. SetFormat must come first: it sizes
 * three blocks from the detector's lengths, and Process then rotates three pointers over them
 * instead of copying audio. Until the blocks exist, a pass-through flag makes Process copy its
 * input unchanged. Fill state and fill position survive between calls, so input packets need not
 * line up with blocks.
 */
#include "effects/crackle_reducer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace krs {

namespace {

void* defaultAllocate(size_t bytes) { return std::malloc(bytes); }

}  // namespace

// A null allocator selects malloc for the blocks here, while the detector receives the caller's
// pointer as given, null included.
CCrackleReducer::CCrackleReducer(NoiseAllocateFn allocate)
    : m_allocate(allocate ? allocate : defaultAllocate), m_detector(allocate)
{
}

bool CCrackleReducer::SetFormat(const WAVEFORMATEX& format)
{
    CAudioProcessor::SetFormat(&format);
    m_hasFormat = true;
    // Pass-through stays set until the last step, so each early return below leaves an engine that
    // copies audio and has no blocks in use.
    m_passThrough = true;
    for (auto& block : m_blocks)
        block.reset();
    m_previous = m_current = m_next = nullptr;
    m_fillState = 1;
    m_fillPosition = 0;
    m_channels = format.nChannels;
    m_kind = noiseSampleKindOf(format);
    m_bytes = noiseBytesPerSample(format);
    m_blockFrames = 0;
    m_blockSamples = 0;
    if (m_kind == NoiseSampleKind::kNone || m_channels == 0)
        return true;
    if (!m_detector.SetFormat(format.nSamplesPerSec, m_channels)) {
        reportFailure();
        return false;
    }
    const uint64_t blockFrames = static_cast<uint64_t>(m_detector.GetLengths().block);
    if (blockFrames == 0)
        return true;
    const uint64_t samples = blockFrames * m_channels;
    // Dividing the limit by three blocks of doubles keeps the byte count passed to the allocator
    // from wrapping where size_t is narrow.
    bool ok = samples <= std::numeric_limits<size_t>::max() / (3 * sizeof(double));
    for (int i = 0; ok && i < 3; ++i) {
        void* p = m_allocate(static_cast<size_t>(samples) * sizeof(double));
        if (p)
            std::memset(p, 0, static_cast<size_t>(samples) * sizeof(double));
        m_blocks[i].reset(static_cast<double*>(p));
        ok = p != nullptr;
    }
    if (!ok) {
        // All three blocks or none: a partial set is dropped, since the repair reads and writes
        // all of them.
        for (auto& block : m_blocks)
            block.reset();
        reportFailure();
        return false;
    }
    m_previous = m_blocks[0].get();
    m_current = m_blocks[1].get();
    m_next = m_blocks[2].get();
    m_blockFrames = static_cast<uint32_t>(blockFrames);
    m_blockSamples = static_cast<size_t>(samples);
    m_passThrough = false;
    return true;
}

void CCrackleReducer::reportFailure()
{
    if (m_deferMessage)
        m_messagePending = true;
    else
        noiseReportAllocationFailure();
}

void CCrackleReducer::Process(const void* input, uint32_t frames, void* output,
                              uint64_t outputCapacity, uint32_t* produced)
{
    *produced = 0;
    if (!m_hasFormat || input == nullptr || output == nullptr || m_bytes == 0 ||
        m_channels == 0)
        return;
    const size_t frameBytes = static_cast<size_t>(m_bytes) * m_channels;
    if (m_passThrough) {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(frames, outputCapacity));
        // memmove, because the two buffers may overlap without being equal.
        if (output != input)
            std::memmove(output, input, count * frameBytes);
        *produced = count;
        return;
    }

    const auto* in = static_cast<const uint8_t*>(input);
    auto* out = static_cast<uint8_t*>(output);
    size_t remaining = static_cast<size_t>(frames) * m_channels;
    uint64_t written = 0;
    while (remaining > 0) {
        // The state picks the block to fill. With 2400-frame stereo blocks (4800 samples), 6000
        // fresh frames fill current, then next, emit 2400 frames, and leave 2400 samples in the
        // new next block.
        double* target = m_fillState == 1 ? m_current : m_next;
        const size_t take = std::min(remaining, m_blockSamples - m_fillPosition);
        for (size_t i = 0; i < take; ++i, in += m_bytes)
            target[m_fillPosition + i] = noiseReadSample(m_kind, in);
        m_fillPosition += take;
        remaining -= take;
        if (m_fillPosition < m_blockSamples)
            break;
        m_fillPosition = 0;
        // The first full block has no successor yet, so nothing is emitted; its previous block is
        // still the zeros from SetFormat.
        if (m_fillState == 1) {
            m_fillState = 2;
            continue;
        }
        // The repaired middle block overwrites the oldest context, which is
        // not needed any more; the unrepaired blocks stay the context.
        m_detector.Process(m_previous, m_current, m_next, m_previous);
        if (written + m_blockFrames <= outputCapacity) {
            uint8_t* o = out + written * frameBytes;
            for (size_t i = 0; i < m_blockSamples; ++i, o += m_bytes)
                noiseWriteSample(m_kind, o, m_previous[i]);
            written += m_blockFrames;
        }
        // The emitted block's storage becomes the next one to fill, so its contents must be
        // written out before this rotation. The state stays 2, so from now on one full block
        // yields one repair.
        double* emitted = m_previous;
        m_previous = m_current;
        m_current = m_next;
        m_next = emitted;
    }
    *produced = static_cast<uint32_t>(written);
}

}  // namespace krs
