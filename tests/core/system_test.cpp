#include "core/unexaminable_module.h"
#include "support/library_session.h"
#include "support/memory_profile.h"
#include "support/test_objects.h"

#include <krs/krs.h>
#include <krs/platform/module.h>
#include <krs/platform/text.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace krs;
using krs::test::CountedObject;
using krs::test::LibrarySession;
using krs::test::MemoryProfile;
using krs::test::TestClasses;

namespace {

// The identifiers must be at least eight characters long, padded with spaces, since idOf reads
// eight bytes from them.
struct BuiltinRow {
    const char* classId;
    const char* category;
    uint32_t merit;
    const char* displayName;
};

// The position of a row matters: row i is compared with GetClass(i). The display names are
// compared letter by letter, so their spelling must stay as it is.
const BuiltinRow kBuiltins[] = {
    {"TNMANG  ", "TNMANG  ", 121, "Tarnwave Manager"},
    {"TNSTPN  ", "TNSTPN  ", 100, "Tarnwave Standerd Pin"},
    {"TNBSTM  ", "TNBSTM  ", 200, "Tarnwave Base Stream"},
    {"TNBSTM2 ", "TNBSTM2 ", 100, "Tarnwave Base Stream2"},
    {"TNRAFIL ", "TNFILE  ", 100, "Tarnwave Raw File"},
    {"TNRFFIL ", "TNFILE  ", 100, "Tarnwave Riff File"},
    {"TNPACA  ", "TNPACK  ", 102, "Tarnwave Audio Packet"},
    {"TNPCMC  ", "TNEFCT  ", 200, "Tarnwave PCM Converter"},
    {"TNID3   ", "TNBASE  ", 200, "Tarnwave ID3TAG"},
    {"T WORK  ", "TNBASE  ", 101, "Tarnwave Worker"},
    {"TNID3FR ", "TNFILE  ", 200, "Tarnwave ID3TAG File Reader"},
    {"TNWAVFR ", "TNFILE  ", 102, "Tarnwave Wave File Reader"},
    {"TNSINF  ", "TNBASE  ", 101, "Tarnwave SourceInfo"},
    {"TNLSTIF ", "TNATTR  ", 100, "Tarnwave ListInfo"},
    {"TNGEQ   ", "TNEFCT  ", 200, "Tarnwave Graphic Equalizer"},
    {"T ENMOB ", "T ENUM  ", 100, "Tarnwave Enum Objects"},
    {"T FUNC  ", "TNBASE  ", 102, "Tarnwave Functions"},
    {"T WORK2 ", "TNBASE  ", 100, "Tarnwave Worker2"},
    {"TNNRHIS ", "TNEFCT  ", 100, "Tarnwave Noise reduction effector (Hiss noise)"},
    {"TNNRHUM ", "TNEFCT  ", 100, "Tarnwave Noise reduction effector (Hum noise)"},
    {"TNNRCKL ", "TNEFCT  ", 100, "Tarnwave Noise reduction effector (Crackle noise)"},
    {"T CAIS  ", "TNBASE  ", 220, "Tarnwave ChannelAssignInputSetting"},
    {"T CAOS  ", "TNBASE  ", 220, "Tarnwave ChannelAssignOutputSetting"},
    {"T PICBAG", "TNBASE  ", 200, "Tarnwave Picture Bag Interface"},
};

// A null text becomes "(null)", so a comparison with "" passes only for a text that is there and
// empty.
std::string text(const char16_t* t) { return t ? platform::toUtf8(t) : std::string("(null)"); }

// Copies eight bytes without looking for a terminator, so a shorter string would be read past its
// end.
Id8 idOf(const char* s)
{
    uint32_t words[2];
    std::memcpy(words, s, 8);
    return Id8::fromWords(words[0], words[1]);
}

// Everything not set here is zero or null, so a test states only the fields it is about. The
// identifier is a parameter, while the category is the same for all records.
KRSClassInfo record(Id8 id, ClassFactory factory = nullptr, ClassTerminate terminate = nullptr)
{
    KRSClassInfo info{};
    info.size = sizeof info;
    info.classId = id;
    info.category = kIidBase;
    info.factory = factory;
    info.terminate = terminate;
    return info;
}

// A plain int is enough, as the tests here start no threads of their own. Tests that read it reset
// it first.
int g_terminations = 0;
int32_t countTermination()
{
    ++g_terminations;
    return 0;
}

// Not among the built-in identifiers, so registering it adds a 25th entry.
constexpr Id8 kTestClass = Id8("TSYSTEST");

}  // namespace

TEST(System, StartRegistersTheBuiltinClassesInOrder)
{
    LibrarySession session;
    CTarnSystem& system = session.system();
    // Fatal, because the loop below relies on there being exactly 24 entries.
    ASSERT_EQ(system.GetClassCount(), 24);
    for (uint32_t i = 0; i < 24; ++i) {
        SCOPED_TRACE(kBuiltins[i].classId);
        const KRSClassInfo* info = system.GetClass(i);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->size, sizeof(KRSClassInfo));
        EXPECT_EQ(info->classId, idOf(kBuiltins[i].classId));
        EXPECT_EQ(info->category, idOf(kBuiltins[i].category));
        EXPECT_EQ(info->merit, kBuiltins[i].merit);
        EXPECT_EQ(text(info->displayName), kBuiltins[i].displayName);
        // The second text of a built-in class is empty, whereas the fourth text and the extensions
        // are null.
        EXPECT_EQ(text(info->secondText), "");
        EXPECT_EQ(info->extensions, nullptr);
        EXPECT_EQ(info->fourthText, nullptr);
        EXPECT_EQ(info->mediaTypes, nullptr);
        EXPECT_EQ(info->module, nullptr);
        EXPECT_EQ(info->classFunction1, nullptr);
        ASSERT_NE(info->terminate, nullptr);
        // The terminate function is called directly and the loop goes on using the system
        // afterwards.
        EXPECT_EQ(info->terminate(), 0);
        EXPECT_EQ(info->recordValue, 0u);
    }
    // Past the end there is nothing, not a read beyond the table.
    EXPECT_EQ(system.GetClass(24), nullptr);
    // As a signed number this index is -1, which a signed comparison with the count would let
    // through.
    EXPECT_EQ(system.GetClass(0xFFFFFFFFu), nullptr);
}

TEST(System, StartCountsAndOnlyTheMatchingShutdownEnds)
{
    // The counts below hold only if no earlier test left a start open.
    ASSERT_EQ(KRSGetInstanceW(), nullptr);
    MemoryProfile profile;
    // Started without a profile, so the GetProfile failure below shows that the second start did
    // not add one.
    ASSERT_EQ(KRSInitializeW(0, nullptr, 0, 0, nullptr), kOk);
    CTarnSystem* system = KRSGetInstanceW();
    ASSERT_NE(system, nullptr);
    // A second start changes nothing: its profile is not taken.
    EXPECT_EQ(KRSInitializeW(0, &profile, 0, 0, nullptr), kOk);
    EXPECT_EQ(profile.refCount(), 1);
    CTarnProfile* out = nullptr;
    EXPECT_EQ(system->GetProfile(&out), kFail);
    EXPECT_EQ(KRSUninitializeW(), kOk);
    // Two starts and one shutdown leave a count of 1, so the same instance is still there.
    EXPECT_EQ(KRSGetInstanceW(), system);
    EXPECT_EQ(KRSUninitializeW(), kOk);
    EXPECT_EQ(KRSGetInstanceW(), nullptr);
    // The genre manager goes away together with the system.
    EXPECT_EQ(KRSGetGenreManagerW(), nullptr);
}

namespace {

// A host's profile that answers every read with its default and allocates
// nothing, so that the allocations counted below are the library's own.
class PlainProfile final : public Implements<CTarnProfile> {
public:
    int32_t refs = 1;
    uint32_t AddRef() noexcept override { return static_cast<uint32_t>(++refs); }
    uint32_t Release() noexcept override { return static_cast<uint32_t>(--refs); }
    int32_t QueryInterface(uint32_t, uint32_t, void**) noexcept override { return kNoInterface; }
    uint64_t GetClassId() noexcept override { return kBlankId.value(); }
    int32_t SetSection(const char16_t*, uint32_t) noexcept override { return 0; }
    void ResetSection() noexcept override {}
    int32_t WriteString(const char16_t*, const char16_t*) noexcept override { return 0; }
    int32_t WriteInt(const char16_t*, uint32_t) noexcept override { return 0; }
    int32_t WriteBinary(const char16_t*, const void*, uint32_t) noexcept override { return 0; }
    uint32_t GetString(const char16_t*, const char16_t*, char16_t* buffer, uint32_t count) noexcept override
    {
        if (buffer && count)
            buffer[0] = 0;
        return 0;
    }
    uint32_t GetInt(const char16_t*, uint32_t value) noexcept override { return value; }
    uint32_t GetBinary(const char16_t*, void*, uint32_t*) noexcept override { return 0; }
    uint32_t SetBaseKey(const char16_t*) noexcept override { return 0; }
};

// Allocation failure on demand, for the whole program: while g_failAt is not
// negative it counts down with every allocation, and the one that finds it
// at 0 throws. Only this program's operator new is replaced; on Windows the
// library's DLL allocates through the runtime's, which this does not reach.
std::atomic<long> g_failAt{-1};
std::atomic<long> g_seen{0};

}  // namespace

// ThreadSanitizer's runtime brings operators of its own that cannot be
// replaced; there the test finds no allocation of its own and is skipped.
#if defined(__has_feature)
#  if __has_feature(thread_sanitizer)
#    define KRS_OWN_OPERATOR_NEW 0
#  endif
#endif
#if !defined(KRS_OWN_OPERATOR_NEW) && defined(__SANITIZE_THREAD__)
#  define KRS_OWN_OPERATOR_NEW 0
#endif
#if !defined(KRS_OWN_OPERATOR_NEW)
#  define KRS_OWN_OPERATOR_NEW 1
#endif

#if KRS_OWN_OPERATOR_NEW
// The replacements are a malloc/free pair, which GCC cannot tell.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t bytes)
{
    if (g_failAt.load(std::memory_order_relaxed) >= 0) {
        g_seen.fetch_add(1, std::memory_order_relaxed);
        if (g_failAt.fetch_sub(1, std::memory_order_relaxed) == 0)
            throw std::bad_alloc();
    }
    if (void* memory = std::malloc(bytes ? bytes : 1))
        return memory;
    throw std::bad_alloc();
}
// Every form of the plain operators goes to the same pair, or a sanitizer
// sees memory from its own new given to this delete.
void* operator new[](std::size_t bytes) { return ::operator new(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(bytes);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept
{
    return ::operator new(bytes, tag);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#endif

// An allocation that fails anywhere in the first start never leaves the
// entry point: the start fails with kFail, the count stays 0, nothing of the
// half-made system stays and the profile is let go; or the library made do
// without, and the start is whole. Every allocation of the start is failed
// once, in turn.
TEST(System, StartThatRunsOutOfMemoryFailsAndLeavesNothingBehind)
{
    PlainProfile profile;
    g_seen = 0;
    g_failAt = 1L << 30;
    ASSERT_EQ(KRSInitializeW(0, &profile, 0, 0, nullptr), kOk);
    g_failAt = -1;
    const long allocations = g_seen.load();
    ASSERT_EQ(KRSUninitializeW(), kOk);
    if (allocations == 0)
        GTEST_SKIP() << "the library does not allocate through an operator new of this program";

    int failedStarts = 0;
    for (long n = 0; n < allocations; ++n) {
        SCOPED_TRACE(n);
        g_failAt = n;
        const int32_t result = KRSInitializeW(0, &profile, 0, 0, nullptr);
        g_failAt = -1;
        if (result == kOk) {
            EXPECT_NE(KRSGetInstanceW(), nullptr);
            EXPECT_EQ(KRSUninitializeW(), kOk);
        } else {
            ++failedStarts;
            EXPECT_EQ(result, kFail);
            EXPECT_EQ(KRSGetInstanceW(), nullptr);
            EXPECT_EQ(KRSGetGenreManagerW(), nullptr);
            EXPECT_EQ(KRSUninitializeW(), kFail);  // no start is counted
        }
        EXPECT_EQ(profile.refs, 1);
    }
    EXPECT_GT(failedStarts, 0);

    LibrarySession session;
    ASSERT_NE(KRSGetInstanceW(), nullptr);
    EXPECT_EQ(session.system().GetClassCount(), 24);
}

// A picture item's copy is whole or not made: every allocation of the copy
// is failed once, in turn.
TEST(System, PictureCopyThatRunsOutOfMemoryIsNotReportedAsMade)
{
    LibrarySession session;
    void* object = nullptr;
    ASSERT_EQ(session.system().CreateObject(kClassPictureBag.first(), kClassPictureBag.second(), &object), kOk);
    auto bag = Ref<CTarnPictureBag>::adopt(static_cast<CTarnPictureBag*>(object));
    const std::vector<uint8_t> bytes(1000, 7);
    PictureRecord record{0, u"image/jpeg; a type too long to sit inside the string", 3,
                         u"the front cover, scanned at 600 dots an inch", static_cast<uint32_t>(bytes.size()),
                         bytes.data()};
    CTarnEditablePictureItem* made = nullptr;
    ASSERT_EQ(bag->CreateItemFromRecord(&record, &made), kOk);
    auto item = Ref<CTarnEditablePictureItem>::adopt(made);

    g_seen = 0;
    g_failAt = 1L << 30;
    CTarnEditablePictureItem* copy = nullptr;
    ASSERT_EQ(item->CloneItem(&copy), kOk);
    g_failAt = -1;
    copy->Release();
    const long allocations = g_seen.load();
    if (allocations == 0)
        GTEST_SKIP() << "the library does not allocate through an operator new of this program";
    for (long n = 0; n < allocations; ++n) {
        SCOPED_TRACE(n);
        copy = nullptr;
        g_failAt = n;
        const int32_t result = item->CloneItem(&copy);
        g_failAt = -1;
        EXPECT_EQ(result, kOutOfMemory);
        EXPECT_EQ(copy, nullptr);
        if (copy)
            copy->Release();
    }
}

TEST(System, ShutdownTooOftenFailsAndKeepsTheCountAtZero)
{
    // If failed shutdowns were counted, two of them would leave -2 and the next start would only
    // reach -1.
    EXPECT_EQ(KRSUninitializeW(), kFail);
    EXPECT_EQ(KRSUninitializeW(), kFail);
    // One start is still matched by one shutdown.
    ASSERT_EQ(KRSInitializeW(0, nullptr, 0, 0, nullptr), kOk);
    EXPECT_NE(KRSGetInstanceW(), nullptr);
    EXPECT_EQ(KRSUninitializeW(), kOk);
    EXPECT_EQ(KRSGetInstanceW(), nullptr);
    EXPECT_EQ(KRSUninitializeW(), kFail);
}

TEST(System, RestartBuildsAFreshTable)
{
    {
        // The inner block ends this session, and with it the system, before the second one starts.
        LibrarySession session;
        KRSClassInfo info = record(kTestClass);
        ASSERT_EQ(session.system().RegisterClass(&info), kOk);
        EXPECT_EQ(session.system().GetClassCount(), 25);
    }
    LibrarySession session;
    EXPECT_EQ(session.system().GetClassCount(), 24);
    EXPECT_EQ(session.system().FindClass(kTestClass.first(), kTestClass.second()), nullptr);
}

TEST(System, FixedAnswers)
{
    LibrarySession session;
    CTarnSystem& system = session.system();
    EXPECT_EQ(system.GetVersion(), 230);
    EXPECT_EQ(system.UnregisterClass(kTestClass.first(), kTestClass.second()), kSystemUnsupported);
    // The error text call reports success for these arbitrary arguments, under both of its names.
    EXPECT_EQ(KRSGetErrorTextW(1, 2, 3), kOk);
    EXPECT_EQ(KRSGetErrorTextW_wt(1, 2, 3), kOk);
}

TEST(System, CreateObject)
{
    LibrarySession session;
    CTarnSystem& system = session.system();
    void* out = &system;  // must survive failures untouched

    EXPECT_EQ(system.CreateObject(kTestClass.first(), kTestClass.second(), &out), kNoInterface);
    EXPECT_EQ(out, &system);
    // Letter case matters.
    const Id8 lower("t func  ");
    // Differs from the built-in functions class only in case, and is not found.
    EXPECT_EQ(system.CreateObject(lower.first(), lower.second(), &out), kNoInterface);
    EXPECT_EQ(out, &system);

    void* functions = nullptr;
    ASSERT_EQ(system.CreateObject(kClassFunctions.first(), kClassFunctions.second(), &functions),
              kOk);
    ASSERT_NE(functions, nullptr);
    void* again = nullptr;
    ASSERT_EQ(system.CreateObject(kClassFunctions.first(), kClassFunctions.second(), &again), kOk);
    // The functions class hands out one shared object instead of making a new one per call.
    EXPECT_EQ(again, functions);
}

TEST(System, CreateObjectUsesTheLastRegisteredMatchAndItsFactory)
{
    LibrarySession session;
    // Declared ahead of the factory, which captures it by reference; the object sets it when it is
    // destroyed.
    bool destroyed = false;
    ASSERT_EQ(TestClasses::add(kTestClass, kIidBase, nullptr,
                               [&] {
                                   auto* object = new CountedObject<CTarnBase>(kTestClass);
                                   object->reportDestructionTo(&destroyed);
                                   return object;
                               }),
              kOk);
    CTarnBase* object = nullptr;
    ASSERT_EQ(session.system().CreateObject(kTestClass.first(), kTestClass.second(),
                                            reinterpret_cast<void**>(&object)),
              kOk);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetClassId(), kTestClass.value());
    // The caller held the only reference, so creating the object left none behind in the library.
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_TRUE(destroyed);
    TestClasses::clear();
}

TEST(System, RecordShorterThanTheMinimumIsRefused)
{
    LibrarySession session;
    KRSClassInfo info = record(kTestClass);
    // One byte below the smallest accepted size, which is that of the structure itself.
    info.size = sizeof(KRSClassInfo) - 1;
    EXPECT_EQ(session.system().RegisterClass(&info), kFail);
    EXPECT_EQ(session.system().RegisterClass(nullptr), kFail);
    // Neither refused record may leave a trace in the table.
    EXPECT_EQ(session.system().GetClassCount(), 24);
    EXPECT_EQ(session.system().FindClass(kTestClass.first(), kTestClass.second()), nullptr);
}

TEST(System, RegisteringAgainUpdatesTheEntryInPlace)
{
    LibrarySession session;
    CTarnSystem& system = session.system();
    g_terminations = 0;
    KRSClassInfo first = record(kTestClass, nullptr, countTermination);
    first.displayName = u"First name";
    first.merit = 7;
    ASSERT_EQ(system.RegisterClass(&first), kOk);
    // Held across the second registration to show that the entry is updated and not replaced.
    const KRSClassInfo* copy = system.FindClass(kTestClass.first(), kTestClass.second());
    ASSERT_NE(copy, nullptr);

    // The factory creates nothing and returns 42, a result that can only have come from it.
    KRSClassInfo second = record(kTestClass, [](uint32_t, uint32_t, void**) { return int32_t{42}; });
    second.displayName = u"Second name";
    second.merit = 9;
    ASSERT_EQ(system.RegisterClass(&second), kOk);

    EXPECT_EQ(g_terminations, 1);  // the old terminate function ran once
    EXPECT_EQ(system.GetClassCount(), 25);
    EXPECT_EQ(system.FindClass(kTestClass.first(), kTestClass.second()), copy);
    // The descriptive fields keep their first values; of those checked here, only the terminate
    // function and the factory are taken from the new record.
    EXPECT_EQ(text(copy->displayName), "First name");
    EXPECT_EQ(copy->merit, 7u);
    EXPECT_EQ(copy->terminate, nullptr);  // replaced by the new record's
    void* out = nullptr;
    // Shows both that the new factory is in use and that CreateObject passes on its result
    // unchanged.
    EXPECT_EQ(system.CreateObject(kTestClass.first(), kTestClass.second(), &out), 42);
}

TEST(System, RecordCopyOwnsEverythingItPointsTo)
{
    LibrarySession session;
    CTarnSystem& system = session.system();

    // The numbers agree with each other: 2 channels of 16 bits make a block of 4 bytes, and 44100
    // blocks a second make 176400 bytes.
    WAVEFORMATEX format{kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0};
    MediaType types[1] = {{1, 1, 1, 0, sizeof format, &format}};
    std::u16string name = u"Copied name";
    std::u16string extensions = u"mp3;MP2";

    // A record with three words behind it. Its size field covers them, so the registry has to copy
    // by that size and not by the size of KRSClassInfo.
    struct Extended {
        KRSClassInfo info;
        uint32_t extra[3];
    } caller{};
    caller.info = record(kTestClass);
    caller.info.size = sizeof caller;  // a module may append fields
    caller.info.mediaTypes = types;
    caller.info.mediaTypeCount = 0;  // stored as 1, and told back
    caller.info.displayName = name.c_str();
    caller.info.extensions = extensions.c_str();
    caller.info.recordValue = 0x1234;
    // The last word is used, because it would be missing from a copy that stopped early.
    caller.extra[2] = 0xCAFE;
    ASSERT_EQ(system.RegisterClass(&caller.info), kOk);
    // Registration writes to the caller's record as well: a list with a count of 0 is taken as one
    // entry.
    EXPECT_EQ(caller.info.mediaTypeCount, 1u);

    const KRSClassInfo* copy = system.FindClass(kTestClass.first(), kTestClass.second());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &caller.info);
    EXPECT_EQ(copy->size, sizeof caller);
    EXPECT_EQ(reinterpret_cast<const Extended*>(copy)->extra[2], 0xCAFEu);
    EXPECT_EQ(copy->recordValue, 0x1234u);
    ASSERT_EQ(copy->mediaTypeCount, 1u);
    ASSERT_NE(copy->mediaTypes, nullptr);
    EXPECT_NE(copy->mediaTypes, types);
    ASSERT_NE(copy->mediaTypes[0].format, nullptr);
    // The copy goes two levels down, to the list and to the format each entry points to.
    EXPECT_NE(copy->mediaTypes[0].format, &format);
    EXPECT_EQ(copy->mediaTypes[0].format->nSamplesPerSec, 44100u);
    EXPECT_NE(copy->displayName, name.c_str());
    EXPECT_NE(copy->extensions, extensions.c_str());
    // A null text stays null in the copy and is not turned into an empty one.
    EXPECT_EQ(copy->secondText, nullptr);

    // The caller's memory may go away: the copy does not notice.
    format = WAVEFORMATEX{};
    types[0] = MediaType{};
    // Assigning the same length overwrites the characters where they are, so a copy that had kept
    // the pointer would now read only x's.
    name.assign(name.size(), u'x');
    extensions.assign(extensions.size(), u'x');
    EXPECT_EQ(copy->mediaTypes[0].formatSize, sizeof format);
    EXPECT_EQ(copy->mediaTypes[0].format->nBlockAlign, 4);
    EXPECT_EQ(text(copy->displayName), "Copied name");
    EXPECT_EQ(text(copy->extensions), "mp3;MP2");
}

TEST(System, RecordWithoutMediaTypeListStoresCountZero)
{
    LibrarySession session;
    KRSClassInfo info = record(kTestClass);
    info.mediaTypeCount = 5;  // claimed, but there is no list
    ASSERT_EQ(session.system().RegisterClass(&info), kOk);
    const KRSClassInfo* copy = session.system().FindClass(kTestClass.first(), kTestClass.second());
    ASSERT_NE(copy, nullptr);
    // Without a list the claimed 5 is dropped, so a reader that loops up to the count never
    // touches the null pointer.
    EXPECT_EQ(copy->mediaTypes, nullptr);
    EXPECT_EQ(copy->mediaTypeCount, 0u);
}

// Sizes that a record claims are added up with checks: one whose copy would
// wrap (on i386 too) or pass 1 MiB is refused before anything is read past
// what it really holds.
TEST(System, RecordWhoseSizesDoNotAddUpIsRefused)
{
    LibrarySession session;
    CTarnSystem& system = session.system();
    WAVEFORMATEX format{kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0};
    MediaType types[1] = {{1, 1, 1, 0, sizeof format, &format}};

    // Each case sets the three sizes that make up the copy. A count of 0 also means that no list
    // is passed.
    struct Case {
        const char* what;
        uint32_t size;
        uint32_t count;
        uint32_t formatSize;
    };
    // Some cases are too big and some wrap in 32 bits. With entries of 24 bytes, 0x0AAAAAAB of
    // them take 2^32 + 8 bytes, which would shrink to 8. The last format size, 1 MiB less 16
    // bytes, is under the limit alone and passes it only together with the record.
    const Case cases[] = {
        {"record size past 1 MiB", 2u << 20, 0, 0},
        {"record size near the top", 0xFFFFFFF0u, 0, 0},
        {"media types past 1 MiB", sizeof(KRSClassInfo), 50000, sizeof format},
        {"media type count that wraps", sizeof(KRSClassInfo), 0x0AAAAAABu, sizeof format},
        {"format size that wraps", sizeof(KRSClassInfo), 1, 0xFFFFFFF0u},
        {"format size past 1 MiB", sizeof(KRSClassInfo), 1, (1u << 20) - 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KRSClassInfo info = record(kTestClass);
        info.size = c.size;
        // The same media type serves all cases, so its format size is set anew each time.
        types[0].formatSize = c.formatSize;
        info.mediaTypes = c.count ? types : nullptr;
        info.mediaTypeCount = c.count;
        EXPECT_EQ(system.RegisterClass(&info), kFail);
        // Checked after each case, so a record that slipped in is reported under the case that
        // caused it.
        EXPECT_EQ(system.GetClassCount(), 24);
        EXPECT_EQ(system.FindClass(kTestClass.first(), kTestClass.second()), nullptr);
    }
}

// A record whose module field names no loaded module would be kept and one
// day called through; it is refused and changes nothing, whether its class is
// new or already in the table.
TEST(System, RecordNamingNoLoadedModuleIsRefused)
{
    LibrarySession session;
    CTarnSystem& system = session.system();
    g_terminations = 0;
    KRSClassInfo first = record(kTestClass, nullptr, countTermination);
    ASSERT_EQ(system.RegisterClass(&first), kOk);
    const KRSClassInfo* copy = system.FindClass(kTestClass.first(), kTestClass.second());

    static int notAModule;
    const platform::ModuleHandle unloaded = platform::loadModule(
        platform::fromUtf8(std::string(KRS_TEST_MODULE_DIR) + "/platform/plain.so"));
    ASSERT_NE(unloaded, nullptr);
    ASSERT_TRUE(platform::releaseModule(unloaded));
    const platform::ModuleHandle handles[] = {reinterpret_cast<platform::ModuleHandle>(&notAModule),
                                              unloaded};
    WAVEFORMATEX format{};
    MediaType type{};
    type.format = &format;
    for (const platform::ModuleHandle handle : handles) {
        for (const Id8 id : {kTestClass, Id8("TSYSNEW ")}) {
            KRSClassInfo info = record(id, [](uint32_t, uint32_t, void**) { return int32_t{42}; });
            info.module = handle;
            info.mediaTypes = &type;
            EXPECT_EQ(system.RegisterClass(&info), kFail) << id.toString();
            EXPECT_EQ(info.mediaTypeCount, 0u);  // the caller's record is left alone too
        }
    }
    EXPECT_EQ(system.GetClassCount(), 25);
    EXPECT_EQ(system.FindClass(Id8("TSYSNEW ").first(), Id8("TSYSNEW ").second()), nullptr);
    EXPECT_EQ(system.FindClass(kTestClass.first(), kTestClass.second()), copy);
    EXPECT_EQ(copy->module, nullptr);
    EXPECT_EQ(copy->terminate, countTermination);
    EXPECT_EQ(g_terminations, 0);
}

TEST(System, EntryWhoseModuleCannotBeExaminedIsNeverFound)
{
    LibrarySession session;
    CTarnSystem& system = session.system();
    KRSClassInfo info = record(kTestClass, [](uint32_t, uint32_t, void**) { return int32_t{0}; });
    const test::UnexaminableModule module;
    info.module = module.handle();
    EXPECT_EQ(system.RegisterClass(&info), kOk);
    EXPECT_EQ(system.GetClassCount(), 25);
    EXPECT_EQ(system.GetClass(24), nullptr);
    EXPECT_EQ(system.FindClass(kTestClass.first(), kTestClass.second()), nullptr);
    void* out = nullptr;
    EXPECT_EQ(system.CreateObject(kTestClass.first(), kTestClass.second(), &out), kNoInterface);
}

TEST(System, Profile)
{
    // Declared outside the block so that it outlives the session that holds a reference to it.
    MemoryProfile profile;
    {
        LibrarySession session(&profile);
        // One reference is the test's and one the library's.
        EXPECT_EQ(profile.refCount(), 2);
        CTarnProfile* out = nullptr;
        ASSERT_EQ(session.system().GetProfile(&out), kOk);
        EXPECT_EQ(out, &profile);
        // GetProfile adds a reference for the caller, who has to release it.
        EXPECT_EQ(profile.refCount(), 3);
        out->Release();
    }
    EXPECT_EQ(profile.refCount(), 1);  // the shutdown let go of it

    LibrarySession session;
    // A known value, to show that a failed call does not write to it.
    CTarnProfile* out = &profile;
    EXPECT_EQ(session.system().GetProfile(&out), kFail);
    EXPECT_EQ(out, &profile);
}

TEST(System, SystemString)
{
    LibrarySession session;
    CTarnSystem& system = session.system();
    // Before a string is set its length is 0, and a null buffer is allowed.
    EXPECT_EQ(system.GetSystemString(nullptr, 0), 0u);
    system.SetSystemString(u"host 1.0");
    // The null buffer asks for the length alone, counted without the terminator.
    EXPECT_EQ(system.GetSystemString(nullptr, 0), 8u);
    char16_t buffer[16];
    EXPECT_EQ(system.GetSystemString(buffer, 16), 8u);
    EXPECT_EQ(std::u16string(buffer), u"host 1.0");
    // A short buffer is filled up to its end and terminated, never overrun.
    char16_t small[5] = {u'#', u'#', u'#', u'#', u'#'};
    // The array has 5 units but the call is told 4, so the last one is a guard. The result is the
    // full length of 8, and a caller sees the cut because 8 does not fit in 4.
    EXPECT_EQ(system.GetSystemString(small, 4), 8u);
    EXPECT_EQ(std::u16string(small), u"hos");
    EXPECT_EQ(small[4], u'#');
}

TEST(System, HostWindow)
{
    LibrarySession session;
    CTarnSystem& system = session.system();
    // Any address will do as a handle here: the test only checks that the same value comes back.
    int fake = 0;
    auto window = reinterpret_cast<platform::WindowHandle>(&fake);
    system.SetWindow(window);
    EXPECT_EQ(system.GetWindow(), window);
    // Null is accepted and clears the stored window.
    system.SetWindow(nullptr);
    EXPECT_EQ(system.GetWindow(), nullptr);
}
