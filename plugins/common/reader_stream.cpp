#include "common/reader_stream.h"

namespace krs::plugins {

namespace {

// Stream states as the renderers give them: 0 stopped, 1 running, 2 paused.
constexpr uint32_t kStateStopped = 0;
constexpr uint32_t kStateRunning = 1;
constexpr uint32_t kStatePaused = 2;

}  // namespace

int32_t ReaderStream::SetPosition(CTarnPin*, LengthRecord* position) noexcept
{
    return guarded([&]() -> int32_t {
        const bool fromDelivery = m_deliveringThread.load() == std::this_thread::get_id();
        ++m_seeksWaiting;
        std::unique_lock<std::mutex> delivery(m_deliveryLock, std::defer_lock);
        if (!fromDelivery) {
            outputPin()->RelayRequest(self(), kRequestSourceSeeking, 0, 0, 0);
            delivery.lock();
        }
        const int32_t result = position ? moveTo(position) : kFail;
        if (delivery.owns_lock())
            delivery.unlock();
        if (!fromDelivery && result >= 0)
            outputPin()->RelayRequest(self(), kRequestSourceMoved, 0, 0, 0);
        {
            std::lock_guard lock(m_stateLock);
            --m_seeksWaiting;
            m_stateChanged.notify_all();
        }
        return result;
    });
}

int32_t ReaderStream::SetState(CTarnPin* pin, uint32_t state) noexcept
{
    return guarded([&]() -> int32_t {
        const int32_t result = PluginStream::SetState(pin, state);
        if (result < 0)
            return result;
        switch (state) {
        case kStateStopped: {
            stopDelivery();
            LengthRecord start{kUnitFrames, 0};
            SetPosition(nullptr, &start);
            break;
        }
        case kStateRunning:
            if (!canDeliver())
                return kFail;
            startDelivery();
            break;
        case kStatePaused: {
            std::lock_guard lock(m_stateLock);
            m_paused = true;
            break;
        }
        default: break;
        }
        return kOk;
    });
}

void ReaderStream::startDelivery()
{
    std::unique_lock lock(m_stateLock);
    m_paused = false;
    if (m_thread.joinable() && !m_stopRequested) {
        m_stateChanged.notify_all();
        if (m_thread.get_id() == std::this_thread::get_id())
            return;
        // A thread that has delivered the end marker ends by itself; a new
        // run starts a new one from the current position.
    }
    lock.unlock();
    stopDelivery();
    lock.lock();
    m_stopRequested = false;
    m_thread = std::thread([this] { run(); });
}

void ReaderStream::stopDelivery()
{
    std::unique_lock lock(m_stateLock);
    m_stopRequested = true;
    m_stateChanged.notify_all();
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id())
        return;  // asked from inside a delivery: the loop ends when it returns
    std::thread thread = std::move(m_thread);
    lock.unlock();
    thread.join();
}

void ReaderStream::run()
{
    m_deliveringThread = std::this_thread::get_id();
    for (;;) {
        {
            std::unique_lock lock(m_stateLock);
            m_stateChanged.wait(lock, [this] {
                return m_stopRequested || (!m_paused && m_seeksWaiting.load() == 0);
            });
            if (m_stopRequested)
                break;
        }
        std::lock_guard delivery(m_deliveryLock);
        const PacketRead read = readPacket();
        if (read.frames < 0 || !read.packet) {
            postToManagerWorker(read.frames < 0 ? static_cast<int32_t>(read.frames) : kFail);
            break;
        }
        // After the last audio an empty packet ends the stream, so that the
        // stages that hold audio back give it out before the worker hears of
        // the end.
        const LengthRecord length{kUnitFrames, read.frames};
        const LengthRecord stamp{kUnitFrames, read.first};
        read.packet->SetLength(&length);
        read.packet->SetTimeStamp(&stamp);
        read.packet->SetFlags(read.frames == 0 ? kPacketEndOfStream : 0);
        const int32_t result = outputPin()->Deliver(self(), read.packet);
        if (result < 0) {
            postToManagerWorker(result);
            break;
        }
        if (read.frames == 0) {
            postToManagerWorker(kPlaybackFinished);
            break;
        }
    }
    m_deliveringThread = std::thread::id();
}

}  // namespace krs::plugins
