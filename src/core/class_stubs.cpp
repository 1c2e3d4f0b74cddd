#include "core/class_stubs.h"

#include "core/system.h"

#include <krs/guard.h>

#include <array>
#include <mutex>
#include <utility>

namespace krs::class_stubs {

namespace {

struct Target {
    CTarnSystemImpl* system = nullptr;
    const ClassEntry* entry = nullptr;
    int slot = 0;
};

std::mutex g_lock;
std::array<Target, kStubCapacity> g_targets;
size_t g_used = 0;

// Whoever holds the stub may be built with another compiler: nothing is
// thrown back at it, and a call that cannot load the module gives 0.
uint32_t run(size_t index, ClassFunction self, uint32_t argument) noexcept
{
    Target target;
    {
        std::lock_guard lock(g_lock);
        target = g_targets[index];
    }
    if (!target.system)
        return 0;
    return guarded(uint32_t{0}, [&] {
        return target.system->stubCalled(target.entry, target.slot, self, argument);
    });
}

template <size_t N>
uint32_t stub(uint32_t argument)
{
    return run(N, &stub<N>, argument);
}

template <size_t... I>
constexpr std::array<ClassFunction, sizeof...(I)> makeStubs(std::index_sequence<I...>)
{
    return {{&stub<I>...}};
}

constexpr std::array<ClassFunction, kStubCapacity> kStubs =
    makeStubs(std::make_index_sequence<kStubCapacity>());

}  // namespace

ClassFunction hand(CTarnSystemImpl* system, const ClassEntry* entry, int slot)
{
    std::lock_guard lock(g_lock);
    if (g_used == kStubCapacity)
        return nullptr;
    g_targets[g_used] = Target{system, entry, slot};
    return kStubs[g_used++];
}

void retire(ClassFunction stub)
{
    if (!stub)
        return;
    std::lock_guard lock(g_lock);
    // g_used stays as it is, so a retired place is not handed out again before reset.
    for (size_t i = 0; i < g_used; ++i)
        if (kStubs[i] == stub)
            g_targets[i] = Target{};
}

void reset()
{
    std::lock_guard lock(g_lock);
    g_targets.fill(Target{});
    g_used = 0;
}

size_t used()
{
    std::lock_guard lock(g_lock);
    return g_used;
}

}  // namespace krs::class_stubs
