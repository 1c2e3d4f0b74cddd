// A plug-in module for the tests: registers two classes, and can be told to
// fail or throw after registering them, or to register one of them twice.
#include "support/test_objects.h"

#include <krs/krs.h>

#include <stdexcept>

using namespace krs;

namespace {

// What KRSInitializeModuleW does besides registering both classes.
enum StartMode { kRegister = 0, kRegisterThenFail = 1, kRegisterThenThrow = 2, kRegisterTwice = 3 };
int g_startMode = kRegister;
int* g_terminations = nullptr;

constexpr Id8 kClassA = Id8("TPLUG A ");
constexpr Id8 kClassB = Id8("TPLUG B ");

int32_t factory(uint32_t first, uint32_t second, void** out)
{
    const Id8 id = Id8::fromWords(first, second);
    if (id != kClassA && id != kClassB)
        return kFail;
    *out = static_cast<CTarnBase*>(new test::CountedObject<CTarnBase>(id));
    return kOk;
}

int32_t terminate()
{
    if (g_terminations)
        ++*g_terminations;
    return 0;
}

int32_t registerClass(CTarnSystem* system, Id8 id, platform::ModuleHandle module)
{
    KRSClassInfo info{};
    info.size = sizeof info;
    info.merit = 50;
    info.classId = id;
    info.category = kIidBase;
    info.module = module;
    info.factory = factory;
    info.terminate = terminate;
    info.displayName = u"Test plug-in class";
    info.secondText = u"";
    return system->RegisterClass(&info);
}

}  // namespace

extern "C" KRS_MODULE_EXPORT void KRSTestPluginConfigure(int startMode,
                                                                              int* terminations)
{
    g_startMode = startMode;
    g_terminations = terminations;
}

// Throws the library's exception from inside the module, as a file object
// of a plug-in does.
extern "C" KRS_MODULE_EXPORT void KRSTestPluginThrow(int32_t code)
{
    throwCode(code);
}

extern "C" KRS_MODULE_EXPORT int32_t KRSInitializeModuleW(
    CTarnSystem* system, platform::ModuleHandle module)
{
    registerClass(system, kClassA, module);
    if (g_startMode == kRegisterTwice)
        registerClass(system, kClassA, module);
    registerClass(system, kClassB, module);
    if (g_startMode == kRegisterThenFail)
        return kFail;
    if (g_startMode == kRegisterThenThrow)
        throw std::runtime_error("plug-in start-up failed");
    return 0;
}
