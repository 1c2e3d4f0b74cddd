#include "effects/crackle_reducer.h"

#include <algorithm>
#include <cstring>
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
    m_passThrough = true;
    for (auto& block : m_blocks)
        block.reset();
    m_history.reset();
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
    // A rate or channel count this large comes from a damaged header more
    // often than from a recording: the audio goes through as it is.
    if (samples > kMaxBlockSamples)
        return true;
    auto zeroed = [&](NoiseBuffer<double>& buffer, size_t count) {
        void* p = m_allocate(count * sizeof(double));
        if (p)
            std::memset(p, 0, count * sizeof(double));
        buffer.reset(static_cast<double*>(p));
        return p != nullptr;
    };
    bool ok = true;
    for (int i = 0; ok && i < 3; ++i)
        ok = zeroed(m_blocks[i], static_cast<size_t>(samples));
    ok = ok && zeroed(m_history, 3 * static_cast<size_t>(samples));
    if (!ok) {
        for (auto& block : m_blocks)
            block.reset();
        m_history.reset();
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
        if (output != input)
            std::memmove(output, input, count * frameBytes);
        *produced = count;
        return;
    }
    const auto* in = static_cast<const uint8_t*>(input);
    auto next = [&] {
        const double v = noiseReadSample(m_kind, in);
        in += m_bytes;
        return v;
    };
    uint64_t written = 0;
    step(next, static_cast<size_t>(frames) * m_channels, static_cast<uint8_t*>(output),
         outputCapacity, &written, UINT64_MAX);
    *produced = static_cast<uint32_t>(written);
}

template <class Next>
void CCrackleReducer::step(Next next, size_t samples, uint8_t* out, uint64_t limit,
                           uint64_t* written, uint64_t stopAfter, int64_t* realEnd)
{
    uint64_t emitted = 0;
    while (samples > 0 && emitted < stopAfter) {
        double* target = m_fillState == 1 ? m_current : m_next;
        const size_t take = std::min(samples, m_blockSamples - m_fillPosition);
        for (size_t i = 0; i < take; ++i)
            target[m_fillPosition + i] = next();
        m_fillPosition += take;
        samples -= take;
        if (m_fillPosition < m_blockSamples)
            break;
        m_fillPosition = 0;
        if (m_fillState == 1) {
            m_fillState = 2;
            continue;
        }
        // The repaired middle block overwrites the oldest context, which is
        // not needed any more; the unrepaired blocks stay the context.
        if (realEnd)
            m_detector.SetCountLimit(static_cast<int32_t>(std::clamp<int64_t>(*realEnd, 0, INT32_MAX)));
        m_detector.Process(m_previous, m_current, m_next, m_previous);
        if (realEnd) {
            m_detector.SetCountLimit(INT32_MAX);
            *realEnd -= m_blockFrames;
        }
        const uint64_t room = limit > *written ? limit - *written : 0;
        const size_t count = static_cast<size_t>(std::min<uint64_t>(m_blockFrames, room)) * m_channels;
        uint8_t* o = out + *written * m_bytes * m_channels;
        for (size_t i = 0; i < count; ++i, o += m_bytes)
            noiseWriteSample(m_kind, o, m_previous[i]);
        *written += count / m_channels;
        emitted += m_blockFrames;
        double* done = m_previous;
        m_previous = m_current;
        m_current = m_next;
        m_next = done;
    }
}

uint32_t CCrackleReducer::HeldFrames() const
{
    if (m_passThrough || m_channels == 0)
        return 0;
    const size_t samples = (m_fillState == 2 ? m_blockSamples : 0) + m_fillPosition;
    return static_cast<uint32_t>(samples / m_channels);
}

uint32_t CCrackleReducer::Drain(void* output, uint64_t outputCapacity)
{
    const uint32_t held = HeldFrames();
    if (held == 0 || output == nullptr)
        return 0;
    // The audio taken in, oldest first: the context block, the block waiting
    // and what there is of the next (only part of the first while priming).
    double* h = m_history.get();
    size_t n = 0;
    auto append = [&](const double* from, size_t count) {
        std::memcpy(h + n, from, count * sizeof(double));
        n += count;
    };
    append(m_previous, m_blockSamples);
    if (m_fillState == 2) {
        append(m_current, m_blockSamples);
        append(m_next, m_fillPosition);
    } else {
        append(m_current, m_fillPosition);
    }
    const unsigned channels = m_channels;
    const size_t frames = n / channels;  // more than one block
    const size_t last = frames - 1;
    size_t k = 0;        // frame of the continuation
    unsigned c = 0;      // its channel
    auto next = [&] {
        // Far enough out the reflection runs out of audio and holds its
        // last value: by then nothing that is given out looks there.
        const size_t mirror = k < last ? last - 1 - k : 0;
        const double v = 2 * h[last * channels + c] - h[mirror * channels + c];
        if (++c == channels) {
            c = 0;
            ++k;
        }
        return v;
    };
    uint64_t written = 0;
    // The first round's previous block is the first block of the history.
    int64_t realEnd = static_cast<int64_t>(frames);
    step(next, 2 * m_blockSamples, static_cast<uint8_t*>(output),
         std::min<uint64_t>(held, outputCapacity), &written, held, &realEnd);
    std::memcpy(m_previous, h + (frames - m_blockFrames) * channels, m_blockSamples * sizeof(double));
    m_fillState = 1;
    m_fillPosition = 0;
    return static_cast<uint32_t>(written);
}

void CCrackleReducer::Discard()
{
    if (m_passThrough)
        return;
    for (auto& block : m_blocks)
        std::memset(block.get(), 0, m_blockSamples * sizeof(double));
    m_fillState = 1;
    m_fillPosition = 0;
}

}  // namespace krs
