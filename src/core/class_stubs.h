#pragma once

#include <krs/classinfo.h>

#include <cstddef>
#include <cstdint>

namespace krs {

class CTarnSystemImpl;
struct ClassEntry;

// Stand-ins for the class functions of classes known only from the module
// cache. A caller holding a stub calls it like the real function; the stub
// hands the call to the system object, which loads the class's module and
// continues into the real function.
//
// The stubs are a fixed pool of functions compiled into the library, each
// tied at run time to a table entry that names its class entry and slot, so
// no code is ever written at run time and no page is both writable and
// executable. The pool serves one system object at a time: stubs are handed
// out in order and the pool is reset when the system object ends. When all
// kStubCapacity stubs are taken, the class function stays absent, a
// documented limit (every cached class with two functions uses two).
namespace class_stubs {

inline constexpr size_t kStubCapacity = 4096;

// The next free stub, bound to entry and slot (1 or 2); null when the pool
// is exhausted.
ClassFunction hand(CTarnSystemImpl* system, const ClassEntry* entry, int slot);
// Unbinds a stub: a later call returns 0 and touches nothing.
void retire(ClassFunction stub);
// Unbinds every stub and starts handing out from the first again.
void reset();
// Stubs handed out since the last reset.
size_t used();

}  // namespace class_stubs

}  // namespace krs
