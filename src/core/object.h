#pragma once

#include <krs/base.h>
#include <krs/ref.h>

#include <atomic>
#include <cstdint>

namespace krs {

// The reference count that every counted object carries: starts at 1 (the
// creator's reference), changed only atomically, and the object deletes
// itself through its virtual destructor when it reaches 0.
class RefCount {
public:
    uint32_t add() { return static_cast<uint32_t>(m_count.fetch_add(1, std::memory_order_relaxed) + 1); }
    // Returns the new count; 0 means the caller must destroy the object.
    uint32_t release() { return static_cast<uint32_t>(m_count.fetch_sub(1, std::memory_order_acq_rel) - 1); }
    // Release of the object that carries this count: drops one reference
    // and destroys the object with the last.
    template <class T>
    uint32_t releaseOf(T* owner)
    {
        const uint32_t left = release();
        if (left == 0)
            delete owner;
        return left;
    }
    int32_t value() const { return m_count.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> m_count{1};
};

}  // namespace krs
