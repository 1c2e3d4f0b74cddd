#pragma once

// The delivery of this project's readers: a reader stream whose output pin
// delivers packets from a thread of its own while the chain runs, and how
// a seek meets that thread. Every reader (the WAVE reader and the readers
// over the decoding libraries) delivers through it, so they end the stream
// and seek the same way.
//
// One turn of the thread: wait until the chain runs (not paused, no seek
// waiting), read a packet, deliver it, and after the last audio deliver an
// empty packet marked kPacketEndOfStream, then report kPlaybackFinished to
// the manager's worker. A failed read or delivery is reported there too and
// ends the thread.
//
// A seek (SetPosition) waits until the packet the thread read before it has
// gone all the way downstream, so that whatever the stages hold or a
// renderer drops as it seeks is audio of the old position; the thread does
// not read on meanwhile. Before waiting it tells the renderer downstream
// (kRequestSourceSeeking) to let go the deliveries it holds back during its
// seek, which may be the one waited for; once moved it says so
// (kRequestSourceMoved), and everything delivered from then on is of the new
// position. A seek asked from the thread itself (inside a delivery) has
// nothing to wait for.

#include "common/plugin_stream.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace krs::plugins {

class ReaderStream : public PluginStream<CTarnStreamReader> {
public:
    int32_t SetPosition(CTarnPin* pin, LengthRecord* position) noexcept override;
    // Stopped: the thread ends and the position goes back to the start.
    // Running: the thread starts, or goes on from where it paused. Paused:
    // the thread waits before its next packet.
    int32_t SetState(CTarnPin* pin, uint32_t state) noexcept override;

protected:
    explicit ReaderStream(Id8 classId) : PluginStream(classId, 0, 1) {}
    // Derived classes end the thread (stopDelivery) in their destructors,
    // while the hooks it calls still exist.
    ~ReaderStream() override = default;

    // What one read gave: the packet to deliver, its frame count (0 after
    // the last audio; negative, a failure that ends the delivery) and the
    // position of its first frame.
    struct PacketRead {
        CTarnPacket2* packet = nullptr;
        int64_t frames = 0;
        int64_t first = 0;
    };
    // Reads the next packet on the delivering thread; the hook takes the
    // reader's own lock. The packet's length, time stamp and flags are set
    // here afterwards.
    virtual PacketRead readPacket() = 0;
    // Moves the reading to a position (on the seeking thread, the delivery
    // waited for); writes back where it went.
    virtual int32_t moveTo(LengthRecord* position) = 0;
    // Whether there is anything to deliver from (a file is open).
    virtual bool canDeliver() = 0;

    // Ends the thread and waits for it, unless asked from it.
    void stopDelivery();

private:
    void startDelivery();
    void run();

    // Held by the delivering thread from each read until its packet has gone
    // downstream, and by a seek.
    std::mutex m_deliveryLock;
    std::atomic<std::thread::id> m_deliveringThread{};
    std::atomic<int> m_seeksWaiting{0};

    std::mutex m_stateLock;
    std::condition_variable m_stateChanged;
    std::thread m_thread;
    bool m_stopRequested = false;
    bool m_paused = false;
};

}  // namespace krs::plugins
