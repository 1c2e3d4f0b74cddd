#pragma once

// How the interfaces meet the slot tables in memory, on both systems.
//
// A slot table counts a virtual destructor as one slot. On Windows that is
// how hosts and plug-ins built with Microsoft's compiler lay it out: one
// entry, the "scalar deleting destructor", void* __thiscall (unsigned flags)
// with bit 0 asking for the memory to be freed. GCC follows the Itanium C++
// ABI there too, where a virtual destructor takes two entries and would move
// every later slot by one. So on Windows an interface declares no virtual
// destructor at all: KRS_DESTRUCTOR_SLOT puts DestroySelf in that slot and
// makes the destructor protected (no `delete` through an interface), and the
// one real virtual destructor lives in krs::Implements, the base every
// concrete class lists its interfaces in, where its two entries land after
// the primary interface's slots, where no caller looks. Everywhere else the
// macro is an ordinary virtual destructor, which is what the platform's
// compilers agree on.
//
//     class CTarnThing : public CTarnBase {
//         KRS_INHERITED_DESTRUCTOR(CTarnThing);
//     public:
//         virtual int32_t DoIt() noexcept = 0;                  // 5
//     };
//     class Thing final : public Implements<CTarnThing, CTarnAttribute> { … };
//
// An interface derived from one with the slot says KRS_INHERITED_DESTRUCTOR,
// or -Werror=non-virtual-dtor refuses it in the Windows build. Code that must
// end an object through an interface calls destroy(); a counted object is
// ended by its last Release, never by either.
//
// RTTI and dynamic_cast work on our own objects only: an object made by
// another compiler has no vtable of this ABI's making. QueryInterface is the
// one way to ask any object what it is.

#if defined(_WIN32)
#  define KRS_DESTRUCTOR_SLOT(Interface)                              \
   protected:                                                         \
       ~Interface() = default;                                        \
   public:                                                            \
       virtual void* DestroySelf(unsigned flags) noexcept = 0
#  define KRS_INHERITED_DESTRUCTOR(Interface)                         \
   protected:                                                         \
       ~Interface() = default;                                        \
   public:                                                            \
       static_assert(true)
#else
#  define KRS_DESTRUCTOR_SLOT(Interface) \
   public:                               \
       virtual ~Interface() = default
#  define KRS_INHERITED_DESTRUCTOR(Interface) \
   public:                                    \
       static_assert(true)
#endif

namespace krs {

// The vtable entries the destructor slot takes in this build: one, as the
// tables count it, on Windows; two (the complete and the deleting
// destructor) under the Itanium ABI elsewhere, which moves every later
// slot's entry by one.
#if defined(_WIN32)
inline constexpr int kDestructorEntries = 1;
#else
inline constexpr int kDestructorEntries = 2;
#endif

// The base of a concrete class: its interfaces, the primary one first. It
// may appear more than once in a class (an implementation base lists the
// interfaces it brings, a derived class those it adds).
template <class... Interfaces>
class Implements : public Interfaces... {
public:
    virtual ~Implements() = default;

#if defined(_WIN32)
    // The destructor slot of every listed interface. As with the compiler
    // that numbers the tables, a caller without bit 0 owns the memory and
    // only wants the object ended.
    void* DestroySelf(unsigned flags) noexcept override
    {
        void* self = this;
        if (flags & 1)
            delete this;
        else
            this->~Implements();
        return self;
    }
#endif
};

// Ends an object that is not counted through an interface that has the
// destructor slot.
template <class Interface>
void destroy(Interface* object) noexcept
{
#if defined(_WIN32)
    if (object)
        object->DestroySelf(1);
#else
    delete object;
#endif
}

}  // namespace krs
