/*
 * Checks that the class registry stays usable while it changes, both from other threads and from
 * inside its own callbacks. In the first test one thread registers classes while four others
 * create, find and enumerate them, counting wrong answers in an atomic that is examined after the
 * joins. In the second, a factory and a terminate function call back into the registry during the
 * operation that runs them.
 */
#include "support/library_session.h"
#include "support/test_objects.h"

#include <krs/krs.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace krs;
using krs::test::CountedObject;
using krs::test::LibrarySession;

namespace {

constexpr Id8 kSteady = Id8("TSTEADY ");

// "R0000042" and so on: a class identifier per number.
Id8 numberedId(int number)
{
    // The modulo keeps a number that is not negative to seven digits, so the letter and digits
    // fill exactly the 8 bytes copied below; the terminator is left out.
    char text[16];
    std::snprintf(text, sizeof text, "R%07d", number % 10000000);
    uint32_t words[2];
    std::memcpy(words, text, 8);
    return Id8::fromWords(words[0], words[1]);
}

// The cast to CTarnBase* comes before the conversion to void*, because callers cast the void*
// straight back to that type. The object carries the requested identifier, so a caller can check
// which class it got.
int32_t makeObject(uint32_t first, uint32_t second, void** out)
{
    *out = static_cast<CTarnBase*>(new CountedObject<CTarnBase>(Id8::fromWords(first, second)));
    return kOk;
}

KRSClassInfo record(Id8 id, ClassFactory factory, ClassTerminate terminate = nullptr)
{
    KRSClassInfo info{};
    info.size = sizeof info;
    info.classId = id;
    info.category = kIidBase;
    info.factory = factory;
    info.terminate = terminate;
    info.displayName = u"Threads test class";
    return info;
}

}  // namespace

// Threads create and look up classes while another registers thousands:
// every answer is whole, and copies handed out stay where they are.
TEST(RegistryThreads, CreateAndFindWhileRegistering)
{
    LibrarySession session;
    CTarnSystem& system = session.system();
    KRSClassInfo steady = record(kSteady, makeObject);
    ASSERT_EQ(system.RegisterClass(&steady), kOk);
    // Kept to compare addresses later: growth of the table must not move a copy already handed
    // out.
    const KRSClassInfo* steadyCopy = system.FindClass(kSteady.first(), kSteady.second());
    ASSERT_NE(steadyCopy, nullptr);

    constexpr int kClasses = 3000;
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t) {
        users.emplace_back([&, t] {
            while (!done.load()) {
                void* out = nullptr;
                // Odd threads create the class registered above, even ones the built-in functions
                // class.
                const Id8 id = t % 2 ? kSteady : kClassFunctions;
                if (system.CreateObject(id.first(), id.second(), &out) != kOk || !out) {
                    ++faults;
                    continue;
                }
                if (static_cast<CTarnBase*>(out)->GetClassId() != id.value())
                    ++faults;
                static_cast<CTarnBase*>(out)->Release();
                if (system.FindClass(kSteady.first(), kSteady.second()) != steadyCopy)
                    ++faults;
                const int32_t count = system.GetClassCount();
                // The count is taken first. As classes are only added here, the entry at count - 1
                // must still be there.
                const KRSClassInfo* last = system.GetClass(static_cast<uint32_t>(count - 1));
                if (count < 25 || !last || last->size != sizeof(KRSClassInfo))
                    ++faults;
                // A class registered meanwhile is found and creatable.
                if (count > 25) {
                    // 24 built-in classes and the steady one come first, so a count of 26 means
                    // number 0 was the last added, and 3025 means number 2999.
                    const Id8 added = numberedId(count - 26);
                    const KRSClassInfo* info = system.FindClass(added.first(), added.second());
                    if (!info || info->classId != added ||
                        system.CreateObject(added.first(), added.second(), &out) != kOk)
                        ++faults;
                    else
                        static_cast<CTarnBase*>(out)->Release();
                }
            }
        });
    }
    for (int i = 0; i < kClasses; ++i) {
        KRSClassInfo info = record(numberedId(i), makeObject);
        ASSERT_EQ(system.RegisterClass(&info), kOk);
    }
    // Set only after the last registration, so the users keep running through all of them.
    done = true;
    for (std::thread& user : users)
        user.join();

    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(system.GetClassCount(), 25 + kClasses);
    EXPECT_EQ(system.FindClass(kSteady.first(), kSteady.second()), steadyCopy);
    const Id8 lastId = numberedId(kClasses - 1);
    EXPECT_NE(system.FindClass(lastId.first(), lastId.second()), nullptr);
}

namespace {

constexpr Id8 kReentrant = Id8("TREENTER");
constexpr Id8 kInner = Id8("TINNER  ");
std::atomic<int> g_terminateLookups{0};

// A factory that uses the registry itself: it would deadlock if the
// registry's lock were held while it runs.
int32_t registeringFactory(uint32_t first, uint32_t second, void** out)
{
    // Registers a second class, creates and releases an object of it, and only then makes the
    // requested one, all inside the outer CreateObject call.
    CTarnSystem* system = KRSGetInstanceW();
    KRSClassInfo inner = record(kInner, makeObject);
    if (system->RegisterClass(&inner) != kOk)
        return kFail;
    void* innerObject = nullptr;
    if (system->CreateObject(kInner.first(), kInner.second(), &innerObject) != kOk)
        return kFail;
    static_cast<CTarnBase*>(innerObject)->Release();
    return makeObject(first, second, out);
}

int32_t lookingTerminate()
{
    // Counts only if the class is still found while its own terminate function runs.
    if (KRSGetInstanceW()->FindClass(kReentrant.first(), kReentrant.second()))
        ++g_terminateLookups;
    return 0;
}

}  // namespace

TEST(RegistryThreads, FactoriesAndTerminateFunctionsMayUseTheRegistry)
{
    LibrarySession session;
    CTarnSystem& system = session.system();
    // The counter is global, so a repeated run would otherwise start from the old value.
    g_terminateLookups = 0;
    KRSClassInfo info = record(kReentrant, registeringFactory, lookingTerminate);
    ASSERT_EQ(system.RegisterClass(&info), kOk);

    void* out = nullptr;
    ASSERT_EQ(system.CreateObject(kReentrant.first(), kReentrant.second(), &out), kOk);
    static_cast<CTarnBase*>(out)->Release();
    EXPECT_NE(system.FindClass(kInner.first(), kInner.second()), nullptr);

    // Replacing the class runs the old terminate function, which looks the
    // class up: it runs outside the lock too.
    ASSERT_EQ(system.RegisterClass(&info), kOk);
    // Read while the session is still open, so the count comes from the replacement and not from a
    // shutdown.
    EXPECT_EQ(g_terminateLookups.load(), 1);
}
