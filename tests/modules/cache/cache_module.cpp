// The plug-in modules of the module cache tests. One source, built once per
// kind:
//   two        registers "TCACHE A" and "TCACHE B" with class and terminate functions
//   one        registers "TCACHE1 " with a media type, a format and all four texts
//   negative   its entry point returns a failure
//   throws     its entry point throws
//   forgetful  registers "TCACHFG2" but never "TCACHFGT", which a cache may name
//   override   registers a class under the built-in identifier "T PICBAG"
#include "modules/cache/cache_module.h"
#include "support/test_objects.h"

#include <krs/krs.h>

#include <stdexcept>

using namespace krs;

namespace {

CacheModuleState g_state{};

constexpr Id8 kCategory("TCACHECT");
#if defined(KRS_CACHE_MODULE_two)
constexpr Id8 kClasses[] = {Id8("TCACHE A"), Id8("TCACHE B")};
#elif defined(KRS_CACHE_MODULE_one)
constexpr Id8 kClasses[] = {Id8("TCACHE1 ")};
#elif defined(KRS_CACHE_MODULE_forgetful)
constexpr Id8 kClasses[] = {Id8("TCACHFG2")};
#elif defined(KRS_CACHE_MODULE_override)
constexpr Id8 kClasses[] = {Id8("T PICBAG")};
#else
constexpr Id8 kClasses[] = {Id8("TCACHNON")};
#endif
// What the override module's objects answer, besides their class.
constexpr Id8 kOverrideMark("TOVERRID");

int32_t factory(uint32_t first, uint32_t second, void** out)
{
    const Id8 id = Id8::fromWords(first, second);
    for (Id8 known : kClasses) {
        if (known != id)
            continue;
        ++g_state.created;
        *out = static_cast<CTarnBase*>(new test::CountedObject<CTarnBase>(id, {kOverrideMark}));
        return kOk;
    }
    return kFail;
}

template <int Class>
int32_t terminate()
{
    ++g_state.terminations[Class];
    return 0;
}

template <int Class>
uint32_t function1(uint32_t argument)
{
    ++g_state.functionCalls;
    return argument + 1000 + 100 * Class;
}

uint32_t function2(uint32_t argument)
{
    ++g_state.functionCalls;
    return argument * 3;
}

[[maybe_unused]] void registerClass(CTarnSystem* system, platform::ModuleHandle module, int index)
{
    KRSClassInfo info{};
    info.size = sizeof info;
    info.merit = 60 + static_cast<uint32_t>(index);
    info.classId = kClasses[index];
    info.category = kCategory;
    info.module = module;
    info.factory = factory;
    info.terminate = index == 0 ? terminate<0> : terminate<1>;
    info.classFunction1 = index == 0 ? function1<0> : function1<1>;
    info.classFunction2 = function2;
    info.displayName = u"Cache test class";
    info.secondText = u"";
    info.recordValue = 0x5A5A0000u + static_cast<uint32_t>(index);
#if defined(KRS_CACHE_MODULE_one)
    static WAVEFORMATEX format{kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0};
    static MediaType type{1, 1, 1, 0, sizeof format, &format};
    info.mediaTypes = &type;
    info.mediaTypeCount = 1;
    info.secondText = u"second";
    info.extensions = u"ca1;ca2";
    info.fourthText = u"4th";
    info.classFunction2 = nullptr;
#endif
    system->RegisterClass(&info);
}

}  // namespace

extern "C" KRS_MODULE_EXPORT CacheModuleState* KRSTestCacheState()
{
    return &g_state;
}

extern "C" KRS_MODULE_EXPORT int32_t KRSInitializeModuleW(
    CTarnSystem* system, platform::ModuleHandle module)
{
    ++g_state.starts;
#if defined(KRS_CACHE_MODULE_negative)
    (void)system;
    (void)module;
    return kFail;
#elif defined(KRS_CACHE_MODULE_throws)
    (void)system;
    (void)module;
    throw std::runtime_error("cache test module refuses to start");
#else
    for (int i = 0; i < static_cast<int>(std::size(kClasses)); ++i)
        registerClass(system, module, i);
    return 0;
#endif
}
