#include "modules/cache/cache_module.h"
#include "platform/writable_executable.h"
#include "support/library_session.h"
#include "support/memory_profile.h"

#include <krs/host.h>
#include <krs/krs.h>
#include <krs/platform/file.h>
#include <krs/platform/module.h>
#include <krs/platform/msgbox.h>
#include <krs/platform/text.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <memory>
#include <thread>
#include <random>
#include <string>
#include <vector>

using namespace krs;
using krs::test::LibrarySession;

namespace {

namespace fs = std::filesystem;

// Tests that leave this flag out get a session that neither reads nor writes the cache.
constexpr uint32_t kCacheOn = kInitUseModuleCache;
constexpr Id8 kCategory("TCACHECT");
constexpr Id8 kClassA("TCACHE A");
constexpr Id8 kClassB("TCACHE B");

std::u16string modulePath(const char* kind)
{
    return platform::fromUtf8(std::string(KRS_TEST_MODULE_DIR) + "/cache/cache_" + kind + ".so");
}

// A test module held loaded by the test itself, so that its counters live
// across the library's loads and releases of it.
class TestModule {
public:
    explicit TestModule(const char* kind) : m_path(modulePath(kind))
    {
        m_module = platform::loadModule(m_path);
        EXPECT_NE(m_module, nullptr) << kind;
        // After a failed load m_state stays null, so state() may be called only when the load
        // succeeded.
        if (m_module)
            m_state = reinterpret_cast<CacheModuleStateProc>(
                platform::moduleSymbol(m_module, kCacheModuleStateName))();
    }
    ~TestModule()
    {
        if (m_module)
            platform::releaseModule(m_module);
    }
    const std::u16string& path() const { return m_path; }
    // Cache entries name a module by this form of its path, so hand-made entries and file facts
    // must use it rather than path(). It is empty when the path cannot be resolved.
    std::u16string canonicalPath() const { return platform::shortPathName(m_path).value_or(u""); }
    platform::ModuleHandle handle() const { return m_module; }
    // The counters live in the module's own memory, so the reference is good only while this
    // object keeps the module loaded.
    const CacheModuleState& state() const { return *m_state; }
    // Needs an open LibrarySession, since the module registers its classes with the current
    // instance. The library takes a load of its own, apart from m_module.
    int32_t start() { return startPluginModule(KRSGetInstanceW(), m_path); }

private:
    std::u16string m_path;
    platform::ModuleHandle m_module = nullptr;
    CacheModuleState* m_state = nullptr;
};

// The bytes of a cache file, built here from the file's description rather
// than by the library's writer.
class CacheBytes {
public:
    struct Record {
        Id8 classId;
        uint32_t merit = 0;
        // Stored in the file as a plain number; the reader does not hand it back, and the class
        // comes out with a null module.
        uintptr_t module = 0;
        bool function1 = false;
        bool function2 = false;
        // In order the display name, second text, extensions and fourth text. entry() indexes 0 to
        // 3, so four elements are required; null means an absent text.
        std::vector<const char16_t*> texts = {nullptr, nullptr, nullptr, nullptr};
        uint32_t recordValue = 0;
        std::vector<uint8_t> format;  // one media type with this format when not empty
    };

    CacheBytes() : m_bytes("KRDP2000") {}

    CacheBytes& entry(const std::u16string& path, uint64_t time, uint32_t size, const Record& r)
    {
        // Starting from zeros fixes the padding and the fields not set below, which matters
        // because the result is compared with the library's file byte for byte.
        std::string block(sizeof(KRSClassInfo), '\0');
        put(block, offsetof(KRSClassInfo, size), uint32_t{sizeof(KRSClassInfo)});
        put(block, offsetof(KRSClassInfo, merit), r.merit);
        put(block, offsetof(KRSClassInfo, classId), r.classId.value());
        put(block, offsetof(KRSClassInfo, category), kCategory.value());
        put(block, offsetof(KRSClassInfo, mediaTypeCount), uint32_t{r.format.empty() ? 0u : 1u});
        put(block, offsetof(KRSClassInfo, module), r.module);
        // A function is stored as a mark for its presence, not as an address. The mark is 32 bits
        // of ones, zero-extended where pointers are 64 bits wide.
        put(block, offsetof(KRSClassInfo, classFunction1), uintptr_t{r.function1 ? 0xFFFFFFFFu : 0u});
        put(block, offsetof(KRSClassInfo, classFunction2), uintptr_t{r.function2 ? 0xFFFFFFFFu : 0u});
        const size_t textFields[4] = {offsetof(KRSClassInfo, displayName),
                                      offsetof(KRSClassInfo, secondText),
                                      offsetof(KRSClassInfo, extensions),
                                      offsetof(KRSClassInfo, fourthText)};
        std::string texts;
        for (int i = 0; i < 4; ++i) {
            const char16_t* text = r.texts[static_cast<size_t>(i)];
            // Sizes are in bytes and include the terminator: "ca1;ca2" has 7 units and takes (7 +
            // 1) * 2 = 16. An absent text takes 0, which keeps it apart from an empty one, which
            // takes 2.
            const size_t bytes = text ? (std::u16string_view(text).size() + 1) * 2 : 0;
            // The pointer field holds the text's size in the file; the text itself is found by
            // adding up the parts before it.
            put(block, textFields[i], uintptr_t{bytes});
            texts.append(reinterpret_cast<const char*>(text), bytes);
        }
        put(block, offsetof(KRSClassInfo, recordValue), r.recordValue);
        if (!r.format.empty()) {
            std::string type(sizeof(MediaType), '\0');
            // The fifth word is the size of the format. The pointer after it stays zero, as the
            // format's bytes follow the media type directly.
            const uint32_t words[5] = {1, 1, 1, 0, static_cast<uint32_t>(r.format.size())};
            std::memcpy(type.data(), words, sizeof words);
            block += type;
            block.append(reinterpret_cast<const char*>(r.format.data()), r.format.size());
        }
        // The texts come last, after the media type and its format.
        block += texts;

        append(uint32_t{0});
        m_bytes.append(reinterpret_cast<const char*>(path.data()), path.size() * 2);
        append(char16_t{0});
        append(time);
        append(size);
        // Written just before the block, so the block has to be finished by now.
        append(static_cast<uint32_t>(block.size()));
        m_bytes += block;
        return *this;
    }
    // A plain entry naming a class of a module, with class function 1.
    CacheBytes& entry(const TestModule& module, Id8 classId)
    {
        Record r;
        r.classId = classId;
        r.function1 = true;
        r.texts = {u"Cached", nullptr, nullptr, nullptr};
        // Time 1 and size 1000 are not the module file's real facts; the tests using this entry
        // expect the class to be listed all the same.
        return entry(module.canonicalPath(), 1, 1000, r);
    }
    const std::string& bytes() const { return m_bytes; }

private:
    template <class T>
    static void put(std::string& block, size_t at, T value)
    {
        std::memcpy(block.data() + at, &value, sizeof value);
    }
    template <class T>
    void append(T value)
    {
        // Unlike put, this lengthens the file, so the order of the calls is the order of the
        // fields.
        m_bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }

    std::string m_bytes;
};

// Every folder of the user's kinds points into the test's own folder.
class ModuleCache : public testing::Test {
protected:
    ModuleCache()
    {
        std::random_device random;
        m_root = fs::temp_directory_path() / ("krs_cache_test_" + std::to_string(random()));
        fs::create_directories(m_root);
        // Set before any session opens, so the library's lookups land below m_root and the user's
        // real cache is left alone.
        setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (m_root / "machine").c_str(), 1);
    }
    ~ModuleCache() override
    {
        unsetenv("XDG_CACHE_HOME");
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_CONFIG_DIRS");
        // Sessions are locals of the test body and end before the fixture does, so the cache file
        // written at shutdown is removed too.
        fs::remove_all(m_root);
    }

    fs::path cacheFile() const { return m_root / "cache" / "krsstrmu" / "krstrmmoduleW.che"; }
    std::string cacheBytes() const
    {
        // A missing file yields an empty string here, so tests for absence ask fs::exists instead.
        std::ifstream in(cacheFile(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    void writeCache(const CacheBytes& cache) const
    {
        fs::create_directories(cacheFile().parent_path());
        // The temporary stream is closed at the end of this statement, so the bytes are on hand
        // before a session opens the file.
        std::ofstream(cacheFile(), std::ios::binary) << cache.bytes();
    }

    fs::path m_root;
};

CTarnEnumObjects* enumeratorOn(Id8 classId)
{
    void* out = nullptr;
    EXPECT_EQ(KRSGetInstanceW()->CreateObject(kClassEnumObjects.first(), kClassEnumObjects.second(),
                                              &out),
              kOk);
    auto* enumerator = static_cast<CTarnEnumObjects*>(out);
    // Next is called before the first class is looked at. On a match the enumerator is left
    // standing on that class, ready for its class functions, and the caller must release it.
    while (enumerator->Next() == kOk)
        if (enumerator->GetObjectClass() == classId.value())
            return enumerator;
    ADD_FAILURE() << classId.toString() << " not found";
    return enumerator;
}

int32_t create(Id8 id, void** out) { return KRSGetInstanceW()->CreateObject(id.first(), id.second(), out); }

TEST_F(ModuleCache, ARunWithOnePluginClassLeavesTheMagicAndOneEntry)
{
    // Declared outside the session, so the handle stays valid for the comparison and the counters
    // for the last check.
    TestModule module("one");
    {
        LibrarySession session(nullptr, kCacheOn);
        ASSERT_EQ(module.start(), kOk);
        EXPECT_FALSE(fs::exists(cacheFile()));  // written at the shutdown
    }
    const auto facts = platform::fileFacts(module.canonicalPath());
    ASSERT_TRUE(facts.has_value());
    CacheBytes::Record r;
    r.classId = Id8("TCACHE1 ");
    r.merit = 60;
    r.module = reinterpret_cast<uintptr_t>(module.handle());  // written as it stands
    r.function1 = true;
    r.texts = {u"Cache test class", u"second", u"ca1;ca2", u"4th"};
    r.recordValue = 0x5A5A0000;
    const WAVEFORMATEX format{kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0};
    r.format.resize(sizeof format);
    std::memcpy(r.format.data(), &format, sizeof format);
    const CacheBytes expected = CacheBytes().entry(module.canonicalPath(), facts->lastWriteTime,
                                                   static_cast<uint32_t>(facts->size), r);
    // Comparing all bytes also pins the padding, the order of the parts and the fields stored as
    // zero.
    EXPECT_EQ(cacheBytes(), expected.bytes());

    // Read back, the class has all of its record but no module yet.
    LibrarySession session(nullptr, kCacheOn);
    // The 24 classes of the library itself and the one from the cache.
    EXPECT_EQ(session.system().GetClassCount(), 25);
    const KRSClassInfo* info = session.system().GetClass(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->classId, Id8("TCACHE1 "));
    EXPECT_EQ(info->module, nullptr);
    EXPECT_EQ(info->factory, nullptr);
    EXPECT_EQ(info->classFunction2, nullptr);
    ASSERT_EQ(info->mediaTypeCount, 1u);
    ASSERT_NE(info->mediaTypes[0].format, nullptr);
    EXPECT_EQ(info->mediaTypes[0].format->nSamplesPerSec, 44100u);
    EXPECT_EQ(std::u16string(info->extensions), u"ca1;ca2");
    EXPECT_EQ(std::u16string(info->fourthText), u"4th");
    // Still the start of the first session: reading the cache does not run the module.
    EXPECT_EQ(module.state().starts, 1);
}

TEST_F(ModuleCache, FlagBitOneTurnsReadingAndWritingOff)
{
    TestModule module("two");
    // A valid entry that would raise the count to 25 if the file were read.
    writeCache(CacheBytes().entry(module, kClassA));
    const std::string before = cacheBytes();
    {
        LibrarySession session(nullptr, kCacheOn | kInitNoModuleCache);
        EXPECT_EQ(session.system().GetClassCount(), 24);
        // Gives the shutdown something to write, so the unchanged file shows that writing is off
        // as well.
        ASSERT_EQ(module.start(), kOk);
    }
    EXPECT_EQ(cacheBytes(), before);
    // With the old file gone, finding one after the next session would prove a write.
    fs::remove(cacheFile());
    {
        LibrarySession session;  // bit 0 clear: no cache either
        ASSERT_EQ(module.start(), kOk);
    }
    EXPECT_FALSE(fs::exists(cacheFile()));
}

TEST_F(ModuleCache, CachedClassesAreListedAndLoadedByTheirFirstClassFunctionCall)
{
    auto module = std::make_unique<TestModule>("two");
    {
        LibrarySession session(nullptr, kCacheOn);
        ASSERT_EQ(module->start(), kOk);
    }
    ASSERT_EQ(module->state().starts, 1);
    ASSERT_EQ(module->state().terminations[0], 1);

    {
        LibrarySession session(nullptr, kCacheOn);
        CTarnSystem& system = session.system();
        EXPECT_EQ(system.GetClassCount(), 26);
        const KRSClassInfo* a = system.FindClass(kClassA.first(), kClassA.second());
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->factory, nullptr);
        void* object = this;
        EXPECT_EQ(create(kClassA, &object), kNoInterface);
        EXPECT_EQ(object, this);
        EXPECT_EQ(module->state().starts, 1);

        // The stubs are compiled code: nothing is writable and executable.
        ASSERT_NE(a->classFunction1, nullptr);
        EXPECT_FALSE(test::anyWritableExecutableMemory());

        // A caller holding the function from the record copy gets the stub.
        const ClassFunction heldB2 =
            system.FindClass(kClassB.first(), kClassB.second())->classFunction2;
        CTarnEnumObjects* enumerator = enumeratorOn(kClassA);
        EXPECT_EQ(enumerator->CallClassFunction1(5), 1005);
        EXPECT_EQ(module->state().starts, 2);
        EXPECT_EQ(heldB2(7), 21u);
        EXPECT_EQ(enumerator->CallClassFunction2(4), 12);
        EXPECT_EQ(module->state().starts, 2);  // loaded once
        EXPECT_EQ(module->state().functionCalls, 3);
        enumerator->Release();

        ASSERT_EQ(create(kClassA, &object), kOk);
        static_cast<CTarnBase*>(object)->Release();
        EXPECT_NE(system.FindClass(kClassA.first(), kClassA.second())->factory, nullptr);
        EXPECT_EQ(module->state().terminations[0], 1);
    }
    EXPECT_EQ(module->state().terminations[0], 2);
    EXPECT_EQ(module->state().terminations[1], 2);
    // The library gave back its one load, once: the test's own is left.
    const std::u16string path = module->path();
    EXPECT_NE(platform::findLoadedModule(path), nullptr);
    module.reset();
    EXPECT_EQ(platform::findLoadedModule(path), nullptr);
    // Both classes were registered in this run, so both are written again.
    LibrarySession again(nullptr, kCacheOn);
    EXPECT_EQ(again.system().GetClassCount(), 26);
}

TEST_F(ModuleCache, ThreadsCallingStubsOfOneModuleStartItOnce)
{
    TestModule module("two");
    {
        LibrarySession session(nullptr, kCacheOn);
        ASSERT_EQ(module.start(), kOk);
    }
    LibrarySession session(nullptr, kCacheOn);
    // Both stubs are taken before the threads start and belong to the same module, so either one
    // may be the call that loads it.
    const ClassFunction a1 = session.system().FindClass(kClassA.first(), kClassA.second())->classFunction1;
    const ClassFunction b1 = session.system().FindClass(kClassB.first(), kClassB.second())->classFunction1;
    std::atomic<bool> go{false};
    uint32_t results[4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // The threads wait here so that their calls fall as close together as possible.
            while (!go.load())
                std::this_thread::yield();
            // Each thread writes its own element, and the results are read after the joins, so no
            // lock is needed. Odd threads call class B, whose function adds 1100: thread 3 gets
            // 1103.
            results[i] = (i % 2 ? b1 : a1)(static_cast<uint32_t>(i));
        });
    go.store(true);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(results[0], 1000u);
    EXPECT_EQ(results[1], 1101u);
    EXPECT_EQ(results[2], 1002u);
    EXPECT_EQ(results[3], 1103u);
    EXPECT_EQ(module.state().starts, 2);  // one for each run
}

namespace {
int g_boxes = 0;
// Answers in place of a real message box, which would hold up the test.
int32_t countBox(void*, platform::WindowHandle, std::u16string_view, std::u16string_view, uint32_t)
{
    ++g_boxes;
    return platform::kIdOk;
}
}  // namespace

TEST_F(ModuleCache, AStubWhoseModuleFailsOrForgetsItsClassReturnsZero)
{
    TestModule negative("negative");
    TestModule throws("throws");
    TestModule forgetful("forgetful");
    // The entries are written by hand, so the classes are listed although none of the modules has
    // been started.
    writeCache(CacheBytes()
                   .entry(negative, Id8("TCACHNEG"))
                   .entry(throws, Id8("TCACHTHR"))
                   .entry(forgetful, Id8("TCACHFGT")));
    g_boxes = 0;
    const auto previous = platform::setMessageBoxHook(countBox, nullptr);
    {
        LibrarySession session(nullptr, kCacheOn);
        EXPECT_EQ(session.system().GetClassCount(), 27);
        for (Id8 id : {Id8("TCACHNEG"), Id8("TCACHTHR"), Id8("TCACHFGT")}) {
            CTarnEnumObjects* enumerator = enumeratorOn(id);
            EXPECT_EQ(enumerator->CallClassFunction1(5), 0) << id.toString();
            enumerator->Release();
            void* object = nullptr;
            EXPECT_EQ(create(id, &object), kNoInterface) << id.toString();
        }
        // Neither the failed call nor the refused creation after it starts a module a second time.
        EXPECT_EQ(negative.state().starts, 1);
        EXPECT_EQ(throws.state().starts, 1);
        EXPECT_EQ(forgetful.state().starts, 1);
        // Only the throwing module shows a box; a negative result and a missing class pass
        // silently.
        EXPECT_EQ(g_boxes, 1);
        // What the forgetful module did register is there.
        EXPECT_NE(session.system().FindClass(Id8("TCACHFG2").first(), Id8("TCACHFG2").second()),
                  nullptr);
    }
    platform::setMessageBoxHook(previous, nullptr);
    // Only the class registered in this run is written again.
    const std::string bytes = cacheBytes();
    // Identifiers stand in the file as their eight characters, so a plain search finds them; this
    // hit also gives the miss below its meaning.
    EXPECT_NE(bytes.find("TCACHFG2"), std::string::npos);
    EXPECT_EQ(bytes.find("TCACHNEG"), std::string::npos);
}

TEST_F(ModuleCache, APluginClassUnderABuiltinIdentifierIsMadeByThePlugin)
{
    const Id8 picbag("T PICBAG");
    TestModule module("override");
    {
        LibrarySession session(nullptr, kCacheOn);
        ASSERT_EQ(module.start(), kOk);
    }
    LibrarySession session(nullptr, kCacheOn);
    // The plug-in's class takes the place of the built-in one under the same identifier, so the
    // count does not rise.
    EXPECT_EQ(session.system().GetClassCount(), 24);
    EXPECT_EQ(session.system().GetClass(0)->classId, picbag);  // from the cache, first
    void* object = nullptr;
    ASSERT_EQ(create(picbag, &object), kOk);
    auto* base = static_cast<CTarnBase*>(object);
    void* mark = nullptr;
    // The plug-in's object answers to this identifier, which tells it from the built-in one. The
    // successful query adds a reference, hence the two releases.
    EXPECT_EQ(base->QueryInterface(Id8("TOVERRID").first(), Id8("TOVERRID").second(), &mark), kOk);
    base->Release();
    base->Release();
    EXPECT_EQ(module.state().starts, 2);
    EXPECT_EQ(module.state().created, 1);
}

TEST_F(ModuleCache, DamagedOrForeignFilesAreNotTrusted)
{
    TestModule module("two");
    struct Case {
        const char* name;
        std::string bytes;
        int32_t classes;
    };
    // One whole entry, which would give 25 classes; the cases that expect 24 must therefore reject
    // it.
    const std::string good = CacheBytes().entry(module, kClassA).bytes();
    const std::string two = CacheBytes().entry(module, kClassA).entry(module, kClassB).bytes();
    const Case cases[] = {
        {"OtherMagic", "KRDP1999" + good.substr(8), 24},
        {"TooShortForMagic", "KRDP", 24},
        {"TruncatedLastEntry", two.substr(0, two.size() - 3), 25},
        {"BlockSizeTooLarge", [&] {
             std::string bytes = good;
             // Offset of the block size: magic, leading word, path with terminator, then 12 bytes
             // of time and file size. The size grows by 2 and "xx" supplies those bytes, so it
             // fits the file and only disagrees with the sum of the parts.
             const size_t at = 8 + 4 + (module.canonicalPath().size() + 1) * 2 + 12;
             bytes[at] = static_cast<char>(bytes[at] + 2);
             return bytes + "xx";
         }(), 24},
    };
    for (const Case& c : cases) {
        fs::create_directories(cacheFile().parent_path());
        std::ofstream(cacheFile(), std::ios::binary | std::ios::trunc) << c.bytes;
        // Closed at the end of each round, before the next case replaces the file.
        LibrarySession session(nullptr, kCacheOn);
        EXPECT_EQ(session.system().GetClassCount(), c.classes) << c.name;
    }
}

TEST_F(ModuleCache, TheProfileNamesTheCacheFolder)
{
    // Declared before the sessions that use it, so it outlives them.
    test::MemoryProfile profile;
    const fs::path folder = m_root / "chosen";
    fs::create_directories(folder);
    profile.set(u"", u"KRSTRMChahePath", platform::fromUtf8(folder.string()));
    TestModule module("two");
    {
        LibrarySession session(&profile, kCacheOn);
        ASSERT_EQ(module.start(), kOk);
    }
    EXPECT_TRUE(fs::exists(folder / "krstrmmoduleW.che"));
    EXPECT_FALSE(fs::exists(cacheFile()));
    LibrarySession session(&profile, kCacheOn);
    // Reading follows the profile too: both classes come back from the chosen folder, 24 + 2.
    EXPECT_EQ(session.system().GetClassCount(), 26);
}

}  // namespace
