#pragma once

// krs::Ref<T>: one counted reference to an object of the component model,
// for hosts, plug-in modules and the library alike.
//
// The two ways a reference comes into a holder are spelled out, because
// mixing them up is how counts go wrong:
//
//     auto file = Ref<CTarnFile>::adopt(made);     // takes over the caller's reference
//     auto same = Ref<CTarnFile>::addRef(borrowed); // adds one of its own
//
// A holder releases what it holds exactly once: when it goes, on reset(),
// when another reference is moved into it, and when put() hands its slot to
// an operation with an out parameter:
//
//     Ref<CTarnPin> pin;
//     stream->QueryInterface(id.first(), id.second(), pin.putVoid());
//
// Moving leaves the source empty. There is no copy (share() adds a
// reference explicitly) and no implicit conversion to the raw pointer: get()
// lends it, detach() gives the reference away (to an out parameter, say).
//
// create<T>() makes an object of a class through the system object and asks
// it for an interface; query<T>() asks an object for one. Both give an empty
// holder when the answer is no, never a pointer a failed call left behind.
// A plug-in module passes the system object its entry point was given; a
// host that links the library may leave it out.

#include <krs/base.h>
#include <krs/system.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace krs {

template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}  // NOLINT: an empty holder where a Ref is expected

    [[nodiscard]] static Ref adopt(T* object)
    {
        Ref holder;
        holder.m_object = object;
        return holder;
    }
    [[nodiscard]] static Ref addRef(T* object)
    {
        if (object)
            object->AddRef();
        return adopt(object);
    }

    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    // A holder of a derived interface moves into one of its base.
    template <class U>
        requires std::is_convertible_v<U*, T*>
    Ref(Ref<U>&& other) noexcept : m_object(other.detach())  // NOLINT: upcast on purpose
    {
    }
    Ref& operator=(Ref&& other) noexcept
    {
        if (this != &other) {
            T* incoming = std::exchange(other.m_object, nullptr);
            reset();
            m_object = incoming;
        }
        return *this;
    }
    ~Ref() { reset(); }

    void reset()
    {
        if (T* held = std::exchange(m_object, nullptr))
            held->Release();
    }
    // Gives the reference away: the holder is empty afterwards and nothing
    // is released.
    [[nodiscard]] T* detach() { return std::exchange(m_object, nullptr); }
    // A second holder with a reference of its own.
    [[nodiscard]] Ref share() const { return addRef(m_object); }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    // The slot for an out parameter; whatever was held is released first.
    T** put()
    {
        reset();
        return &m_object;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

private:
    T* m_object = nullptr;
};

template <class T, class U>
bool operator==(const Ref<T>& a, const Ref<U>& b)
{
    return a.get() == b.get();
}

// Asks `object` for the interface `iid`; empty when it is not answered (or
// the object is null).
template <class T>
Ref<T> query(CTarnBase* object, Id8 iid)
{
    if (!object)
        return {};
    void* answer = nullptr;
    if (object->QueryInterface(iid.first(), iid.second(), &answer) < 0 || !answer)
        return {};
    return Ref<T>::adopt(static_cast<T*>(answer));
}

// A new object of `classId` through `system`, as its interface `iid`; empty
// when the class cannot be created or does not answer. `result`, when given,
// receives the failure (kNoInterface for a missing interface) or kOk.
template <class T>
Ref<T> create(CTarnSystem* system, Id8 classId, Id8 iid, int32_t* result = nullptr)
{
    int32_t code = kFail;
    Ref<T> answer;
    void* made = nullptr;
    if (system) {
        code = system->CreateObject(classId.first(), classId.second(), &made);
        if (code >= 0 && made) {
            auto object = Ref<CTarnBase>::adopt(static_cast<CTarnBase*>(made));
            answer = query<T>(object.get(), iid);
            code = answer ? kOk : kNoInterface;
        } else if (code >= 0) {
            code = kFail;  // a factory that claims success must give an object
        }
    }
    if (result)
        *result = code;
    return answer;
}

// The same through the running library's system object (hosts and the
// library itself, which link it).
template <class T>
Ref<T> create(Id8 classId, Id8 iid, int32_t* result = nullptr)
{
    return create<T>(KRSGetInstanceW(), classId, iid, result);
}

}  // namespace krs
