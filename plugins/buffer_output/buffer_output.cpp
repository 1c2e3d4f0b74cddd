// The buffer output "TNBUFO  ": a renderer that keeps the audio it is given
// for the host to read (krs/plugins/buffer_output.h).

#include "common/renderer_stream.h"

#include <krs/guard.h>
#include <krs/plugins/buffer_output.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

using namespace krs;
using namespace krs::plugins;

namespace {

// Keeps delivered audio in a byte queue until the host reads it, so that source and host can each
// run at their own pace. Deliver appends whole frames and waits on m_space while the queue is
// full; Read takes whole frames from the front and waits on m_data while it is empty. Play begins
// a run, and halt ends it: it releases waiting deliveries, stops the source, then tells readers
// that no more will come. m_lock guards the queue, the format and the flags, and is not held while
// the input pin is called.
constexpr Id8 kClassBufferOutputId = kClassBufferOutput;

class BufferOutput final
    : public RendererStream<BufferOutput, CTarnStreamRenderer, CTarnBufferOutputReader> {
    friend RendererStream;

public:
    BufferOutput() : RendererStream(kClassBufferOutputId) {}

    int32_t Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept override;

    int32_t Play() noexcept override;
    int32_t Stop() noexcept override { return halt(kStateStopped); }
    int32_t Close() noexcept override
    {
        const int32_t result = halt(kStateStopped);
        setState(kRendererStateClosed);
        return result;
    }
    int32_t Abort() noexcept override { return halt(kStateStopped); }
    int32_t SetPosition(LengthRecord* position) noexcept override;
    // The source's side of a seek: deliveries held back for it let go, then
    // the source has moved.
    int32_t RelayRequest(CTarnPin* pin, uint32_t a, uint32_t b, uint32_t c, uint32_t d) noexcept override;
    // The frames handed to the host so far.
    int32_t GetPosition(LengthRecord* position) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (!m_haveFormat)
            return kFail;
        const int64_t waiting = static_cast<int64_t>(m_bytes.size()) / m_format.Format.nBlockAlign;
        return framesToRecord(m_format.Format, m_framesTaken - waiting, position) ? kOk : kFail;
    }
    using PluginStream::GetPosition;
    using PluginStream::SetPosition;

    // The host's side.
    int32_t GetFormat(WAVEFORMATEX* format, uint32_t* byteSize) noexcept override
    {
        std::lock_guard lock(m_lock);
        if (!m_haveFormat || !byteSize)
            return kFail;
        const uint32_t size = sizeof(WAVEFORMATEX) + m_format.Format.cbSize;
        if (format)
            std::memcpy(format, &m_format, std::min(*byteSize, size));
        *byteSize = size;
        return kOk;
    }
    uint32_t Read(void* buffer, uint32_t byteCount, uint32_t milliseconds) noexcept override;
    uint32_t GetAvailable() noexcept override
    {
        std::lock_guard lock(m_lock);
        return static_cast<uint32_t>(m_bytes.size());
    }
    int32_t IsFinished() noexcept override
    {
        std::lock_guard lock(m_lock);
        return m_ended && m_bytes.empty() ? 1 : 0;
    }
    void SetCapacity(uint32_t bytes) noexcept override
    {
        std::lock_guard lock(m_lock);
        m_capacity = bytes;
        m_space.notify_all();
    }

private:
    // Runs while the base class, and with it the input pin that halt uses, still exists.
    ~BufferOutput() override { halt(kStateStopped); }

    void* otherInterface(Id8 id)
    {
        return id == kIidBufferOutputReader ? static_cast<CTarnBufferOutputReader*>(this) : nullptr;
    }
    void setState(uint32_t state)
    {
        std::lock_guard lock(m_lock);
        m_state = state;
    }
    int32_t halt(uint32_t state);

    std::condition_variable m_data;   // audio came, or the output ended
    std::condition_variable m_space;  // the host read, or the delivery must give up
    std::deque<uint8_t> m_bytes;
    uint32_t m_capacity = 1 << 20;
    int64_t m_framesTaken = 0;  // frames delivered since the start or the last seek
    bool m_halting = false;     // a stop is under way: deliveries give up waiting
    // Seeks, counted: the audio of a delivery that one overtakes (it arrived
    // while the seek was under way and before the source moved, or was
    // waiting for room as the seek began) is of the old position. Such a
    // delivery waits, so that its source does not read on, until the seek
    // reaches the source or ends; then it is dropped.
    uint64_t m_seekGeneration = 0;
    uint64_t m_releasedThrough = 0;  // seeks whose overtaken deliveries may go
    uint64_t m_movedThrough = 0;     // seeks whose source has moved
    int64_t m_takenWhenMoved = 0;
    int m_seeking = 0;
    bool m_ended = false;
};

int32_t BufferOutput::Deliver(CTarnPin*, CTarnPacket* packet) noexcept
{
    return guarded([&]() -> int32_t {
        std::unique_lock lock(m_lock);
        if (!formatFrom(packet))
            return kFail;
        LengthRecord length{kUnitBytes, 0};
        packet->GetLength(&length);
        const uint32_t align = m_format.Format.nBlockAlign;
        const size_t bytes = static_cast<size_t>(length.value - length.value % align);
        // An empty output always takes a packet, so a capacity below one
        // packet cannot stall the graph.
        // The seek this packet's audio comes before: the one under way as it
        // arrives, if the source has not moved yet, or the next to begin while
        // it waits for room.
        const bool early = m_seeking > 0 && m_movedThrough < m_seekGeneration;
        const uint64_t before = m_seekGeneration + (early ? 0 : 1);
        const auto overtaken = [&] { return m_seekGeneration >= before; };
        m_space.wait(lock, [&] {
            if (m_halting)
                return true;
            if (overtaken())
                return m_releasedThrough >= before;
            return m_bytes.empty() || m_bytes.size() + bytes <= m_capacity;
        });
        if (m_halting || overtaken())
            return kOk;
        const auto* from = static_cast<const uint8_t*>(packet->GetBuffer());
        m_bytes.insert(m_bytes.end(), from, from + bytes);
        m_framesTaken += static_cast<int64_t>(bytes / align);
        m_data.notify_all();
        return kOk;
    });
}

int32_t BufferOutput::SetPosition(LengthRecord* position) noexcept
{
    return guarded([&]() -> int32_t {
        uint64_t seek;
        {
            std::lock_guard lock(m_lock);
            seek = ++m_seekGeneration;
            ++m_seeking;
        }
        const int32_t result = inputPin()->SetPosition(self(), position);
        std::lock_guard lock(m_lock);
        --m_seeking;
        if (result >= 0) {
            m_releasedThrough = std::max(m_releasedThrough, seek);
            // What was kept before the seek belongs to the old position, and
            // went when the source said it moved; a source that does not say so
            // has moved by now.
            const bool moved = m_movedThrough >= seek;
            if (!moved)
                m_bytes.clear();
            int64_t frames = 0;
            if (m_haveFormat && recordToFrames(m_format.Format, *position, &frames))
                m_framesTaken = frames + (moved ? m_framesTaken - m_takenWhenMoved : 0);
        } else if (m_seekGeneration == seek && m_movedThrough < seek) {
            // Nothing moved: what was held back is audio still to be played,
            // unless the source had been told of the seek and let it go.
            --m_seekGeneration;
            m_releasedThrough = std::min(m_releasedThrough, m_seekGeneration);
        } else {
            m_releasedThrough = std::max(m_releasedThrough, seek);
        }
        m_space.notify_all();
        return result;
    });
}

int32_t BufferOutput::RelayRequest(CTarnPin* pin, uint32_t a, uint32_t b, uint32_t c, uint32_t d) noexcept
{
    return guarded([&]() -> int32_t {
        if (a != kRequestSourceSeeking && a != kRequestSourceMoved)
            return PluginStream::RelayRequest(pin, a, b, c, d);
        std::lock_guard lock(m_lock);
        if (a == kRequestSourceSeeking) {
            m_releasedThrough = m_seekGeneration;
        } else if (m_seeking > 0 && m_movedThrough < m_seekGeneration) {
            m_movedThrough = m_seekGeneration;
            m_bytes.clear();
            m_takenWhenMoved = m_framesTaken;
        }
        m_space.notify_all();
        return kOk;
    });
}

int32_t BufferOutput::Play() noexcept
{
    return guarded([&]() -> int32_t {
        const MediaType* upstream = upstreamMediaType();
        {
            std::lock_guard lock(m_lock);
            // Only a start from stopped: a paused output keeps the format of the
            // audio it already holds.
            if (m_state == kStateStopped)
                takeFormat(upstream);
            m_halting = false;
            m_ended = false;
            m_state = kStatePlaying;
        }
        return inputPin()->SetState(self(), kStatePlaying);
    });
}

int32_t BufferOutput::halt(uint32_t state)
{
    // A delivery waiting for room must let go before the chain below is
    // stopped, since stopping waits for the delivering thread.
    {
        std::lock_guard lock(m_lock);
        m_halting = true;
        m_space.notify_all();
    }
    const int32_t result = inputPin()->SetState(self(), kStateStopped);
    std::lock_guard lock(m_lock);
    stoppedAs(state);
    m_ended = true;
    m_data.notify_all();
    return result;
}

uint32_t BufferOutput::Read(void* buffer, uint32_t byteCount, uint32_t milliseconds) noexcept
{
    return guarded(uint32_t{0}, [&]() -> uint32_t {
        std::unique_lock lock(m_lock);
        const auto ready = [&] { return !m_bytes.empty() || m_ended; };
        if (milliseconds == platform::kInfinite)
            m_data.wait(lock, ready);
        else
            m_data.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
        if (!m_haveFormat || !buffer)
            return 0;
        const uint32_t align = m_format.Format.nBlockAlign;
        const size_t count = std::min<size_t>(m_bytes.size(), byteCount) / align * align;
        std::copy_n(m_bytes.begin(), count, static_cast<uint8_t*>(buffer));
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(count));
        m_space.notify_all();
        return static_cast<uint32_t>(count);
    });
}

int32_t createBufferOutput(uint32_t first, uint32_t second, void** out)
{
    return makeStream<BufferOutput, CTarnStreamRenderer>(kClassBufferOutputId, first, second, out);
}

}  // namespace

KRS_PLUGIN_ENTRY(CTarnSystem* system, platform::ModuleHandle module)
{
    setModuleSystem(system);
    // The result goes back unchanged, so a refused registration also makes the entry point fail.
    return registerClass(system, module, kClassBufferOutputId, kCategoryRenderer, 100,
                         u"Tarnwave Buffer Output", nullptr, createBufferOutput);
}
