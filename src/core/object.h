#pragma once

#include <krs/base.h>

#include <atomic>
#include <cstdint>
#include <utility>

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

// An owning reference to a counted object: releases it on scope exit.
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already holds.
    explicit Ref(T* p) : m_p(p) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_p, nullptr));
        return *this;
    }
    ~Ref() { reset(); }

    void reset(T* p = nullptr)
    {
        if (m_p)
            m_p->Release();
        m_p = p;
    }
    // Gives up ownership without releasing.
    T* detach() { return std::exchange(m_p, nullptr); }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For out parameters: the slot to receive a new reference.
    void** out()
    {
        reset();
        return reinterpret_cast<void**>(&m_p);
    }

private:
    T* m_p = nullptr;
};

// Asks an object for an interface; an empty Ref when it is not answered.
template <class T>
Ref<T> queryInterface(CTarnBase* object, Id8 iid)
{
    Ref<T> result;
    if (object && object->QueryInterface(iid.first(), iid.second(), result.out()) < 0)
        result.detach();  // never trust what a failed query may have left there
    return result;
}

}  // namespace krs
