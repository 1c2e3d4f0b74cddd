/*
 * Registers classes made by tests with the running system object and sends their creation through
 * one shared factory. The factory finds the class's creator in a map keyed by the identifier's
 * 64-bit value, and g_lock guards both the map and its counts.
 */
#include "support/test_objects.h"

#include <map>
#include <mutex>

namespace krs::test {

namespace {

struct Registered {
    TestClasses::Creator creator;
    int created = 0;
};

std::mutex g_lock;
std::map<uint64_t, Registered>& classes()
{
    static std::map<uint64_t, Registered> map;
    return map;
}

int32_t testFactory(uint32_t first, uint32_t second, void** out)
{
    TestClasses::Creator creator;
    {
        std::lock_guard lock(g_lock);
        auto it = classes().find(Id8::fromWords(first, second).value());
        if (it == classes().end())
            return kFail;
        // Counted before the creator runs, so an attempt that yields null is included.
        ++it->second.created;
        creator = it->second.creator;
    }
    // Runs with the lock released: the mutex is not recursive, so a creator that calls back into
    // TestClasses would otherwise deadlock.
    CTarnBase* object = creator();
    if (!object)
        return kFail;
    *out = object;
    return kOk;
}

}  // namespace

int32_t TestClasses::add(Id8 classId, Id8 category, const char16_t* extensions, Creator creator,
                         uint32_t merit)
{
    {
        std::lock_guard lock(g_lock);
        // Stored before registration, so the factory can already find it; adding the same
        // identifier again replaces the creator and restarts its count at 0.
        classes()[classId.value()] = Registered{std::move(creator), 0};
    }
    KRSClassInfo info{};
    info.size = sizeof info;
    info.merit = merit;
    info.classId = classId;
    info.category = category;
    info.factory = testFactory;
    info.displayName = u"Test class";
    info.secondText = u"";
    info.extensions = extensions;
    return KRSGetInstanceW()->RegisterClass(&info);
}

void TestClasses::clear()
{
    std::lock_guard lock(g_lock);
    classes().clear();
}

int TestClasses::created(Id8 classId)
{
    std::lock_guard lock(g_lock);
    auto it = classes().find(classId.value());
    return it == classes().end() ? 0 : it->second.created;
}

}  // namespace krs::test
