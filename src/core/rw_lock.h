#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace krs {

// A reader-writer lock that lets a waiting writer in before any new reader.
// The class table is read far more often than it is written: under the
// system's reader-preferring lock, threads that keep creating objects could
// hold a registration off for as long as they run. Not recursive in either
// mode. Meets the standard's SharedMutex requirements, so std::shared_lock
// and std::unique_lock take it.
class WriterFirstLock {
public:
    void lock()
    {
        std::unique_lock guard(m_mutex);
        ++m_writersWaiting;
        m_writerTurn.wait(guard, [this] { return !m_writing && m_readers == 0; });
        --m_writersWaiting;
        m_writing = true;
    }

    void unlock()
    {
        {
            std::lock_guard guard(m_mutex);
            m_writing = false;
        }
        m_writerTurn.notify_one();
        m_readerTurn.notify_all();
    }

    void lock_shared()
    {
        std::unique_lock guard(m_mutex);
        m_readerTurn.wait(guard, [this] { return !m_writing && m_writersWaiting == 0; });
        ++m_readers;
    }

    void unlock_shared()
    {
        bool last = false;
        {
            std::lock_guard guard(m_mutex);
            last = --m_readers == 0;
        }
        if (last)
            m_writerTurn.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_writerTurn;
    std::condition_variable m_readerTurn;
    uint32_t m_readers = 0;
    uint32_t m_writersWaiting = 0;
    bool m_writing = false;
};

}  // namespace krs
