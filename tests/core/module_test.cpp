#include "core/unexaminable_module.h"
#include "support/library_session.h"

#include <krs/krs.h>
#include <krs/platform/file.h>
#include <krs/platform/module.h>
#include <krs/platform/msgbox.h>
#include <krs/platform/text.h>

#include <gtest/gtest.h>

#include <string>

using namespace krs;
using krs::test::LibrarySession;

namespace {

constexpr Id8 kClassA = Id8("TPLUG A ");
constexpr Id8 kClassB = Id8("TPLUG B ");

const std::u16string kPluginPath =
    platform::fromUtf8(std::string(KRS_TEST_MODULE_DIR) + "/plugins/test_plugin.so");

// Modes of the test plug-in's start (see its source).
enum StartMode { kRegister = 0, kRegisterThenFail = 1, kRegisterThenThrow = 2, kRegisterTwice = 3 };

bool pluginLoaded() { return platform::findLoadedModule(kPluginPath) != nullptr; }

// The test plug-in, loaded by the test as a host loads a module; the test's
// own reference keeps it (and its counters) alive across the library's use
// until the test drops it to see whether the library still holds one.
class Plugin {
public:
    Plugin()
    {
        m_module = platform::loadModule(kPluginPath);
        EXPECT_NE(m_module, nullptr);
        if (!m_module)
            return;
        m_configure = reinterpret_cast<void (*)(int, int*)>(
            platform::moduleSymbol(m_module, "KRSTestPluginConfigure"));
        m_entry = reinterpret_cast<KRSInitializeModuleProc>(
            platform::moduleSymbol(m_module, kModuleEntryPointName));
        configure(kRegister);
    }
    ~Plugin() { dropOwnLoad(); }
    void configure(int startMode) { m_configure(startMode, &terminations); }
    // Starts the module as a host does, with the load the host holds: the
    // library takes a use of its own with the module's first class.
    int32_t start() { return m_entry(KRSGetInstanceW(), m_module); }
    void dropOwnLoad()
    {
        if (m_own)
            platform::releaseModule(m_module);
        m_own = false;
    }
    platform::ModuleHandle module() const { return m_module; }

    int terminations = 0;

private:
    platform::ModuleHandle m_module = nullptr;
    bool m_own = true;
    void (*m_configure)(int, int*) = nullptr;
    KRSInitializeModuleProc m_entry = nullptr;
};

int32_t refuseCreation(uint32_t, uint32_t, void**) { return kNotImplemented; }

// Registers a class again from the library's side (module 0), which keeps
// the module's path in the entry but forgets its handle: the next creation
// has to load the module by that path.
void forgetModuleOf(Id8 id)
{
    KRSClassInfo info{};
    info.size = sizeof info;
    info.classId = id;
    info.category = kIidBase;
    info.factory = refuseCreation;
    ASSERT_EQ(KRSGetInstanceW()->RegisterClass(&info), kOk);
}

int32_t create(Id8 id, void** out)
{
    return KRSGetInstanceW()->CreateObject(id.first(), id.second(), out);
}

int32_t createA(void** out) { return create(kClassA, out); }

const KRSClassInfo* findClass(Id8 id) { return KRSGetInstanceW()->FindClass(id.first(), id.second()); }

}  // namespace

TEST(PluginModule, EachTerminateRunsOnceAndTheModuleIsReleasedOnce)
{
    {
        Plugin plugin;
        {
            LibrarySession session;
            ASSERT_EQ(plugin.start(), 0);
            EXPECT_EQ(session.system().GetClassCount(), 26);
            const KRSClassInfo* info = findClass(kClassA);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->module, plugin.module());
            void* object = nullptr;
            ASSERT_EQ(createA(&object), kOk);
            EXPECT_EQ(static_cast<CTarnBase*>(object)->GetClassId(), kClassA.value());
            static_cast<CTarnBase*>(object)->Release();
            EXPECT_EQ(plugin.terminations, 0);
        }
        EXPECT_EQ(plugin.terminations, 2);
        // The library gave back its one load; the test's own is left.
        EXPECT_TRUE(pluginLoaded());
    }
    EXPECT_FALSE(pluginLoaded());
}

TEST(PluginModule, CreationLoadsTheModuleByItsPathReusingALiveLoad)
{
    Plugin plugin;
    {
        LibrarySession session;
        ASSERT_EQ(plugin.start(), 0);
        forgetModuleOf(kClassA);
        EXPECT_EQ(plugin.terminations, 1);  // class A's old terminate function
        EXPECT_EQ(findClass(kClassA)->module, nullptr);

        void* object = nullptr;
        ASSERT_EQ(createA(&object), kOk);  // the plug-in's factory, not refuseCreation
        EXPECT_EQ(static_cast<CTarnBase*>(object)->GetClassId(), kClassA.value());
        static_cast<CTarnBase*>(object)->Release();
        EXPECT_EQ(findClass(kClassA)->module, plugin.module());
        EXPECT_EQ(session.system().GetClassCount(), 26);
        plugin.dropOwnLoad();
        EXPECT_TRUE(pluginLoaded());
    }
    // The library held the module by one load only, and gave it back.
    EXPECT_FALSE(pluginLoaded());
}

TEST(PluginModule, CreationLoadsAModuleThatIsNotLoaded)
{
    Plugin plugin;
    LibrarySession session;
    ASSERT_EQ(plugin.start(), 0);
    forgetModuleOf(kClassA);
    forgetModuleOf(kClassB);
    plugin.dropOwnLoad();
    EXPECT_FALSE(pluginLoaded());  // no entry uses it, so the library let it go

    void* object = nullptr;
    ASSERT_EQ(createA(&object), kOk);
    EXPECT_EQ(static_cast<CTarnBase*>(object)->GetClassId(), kClassA.value());
    static_cast<CTarnBase*>(object)->Release();
    EXPECT_TRUE(pluginLoaded());
    EXPECT_NE(findClass(kClassB)->module, nullptr);
}

namespace {

struct ShownBox {
    int count = 0;
    std::u16string text;
    std::u16string caption;
    uint32_t flags = 0;
};

int32_t recordBox(void* context, platform::WindowHandle, std::u16string_view text,
                  std::u16string_view caption, uint32_t flags)
{
    auto* shown = static_cast<ShownBox*>(context);
    ++shown->count;
    shown->text = text;
    shown->caption = caption;
    shown->flags = flags;
    return platform::kIdOk;
}

class FailingStart : public testing::TestWithParam<int> {};

}  // namespace

// A module that registers its classes and then fails leaves nothing of it
// behind: no entry keeps a pointer into it, and it is no longer loaded.
TEST_P(FailingStart, ReleasesTheModuleAndLeavesItsClassesInert)
{
    Plugin plugin;
    ShownBox shown;
    {
        LibrarySession session;
        ASSERT_EQ(plugin.start(), 0);
        forgetModuleOf(kClassA);
        forgetModuleOf(kClassB);
        EXPECT_EQ(plugin.terminations, 2);
        plugin.configure(GetParam());

        const auto previous = platform::setMessageBoxHook(recordBox, &shown);
        void* object = this;
        EXPECT_EQ(createA(&object), kFail);
        EXPECT_EQ(object, this);
        platform::setMessageBoxHook(previous, nullptr);

        for (Id8 id : {kClassA, kClassB}) {
            const KRSClassInfo* info = findClass(id);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->module, nullptr);
            EXPECT_EQ(info->factory, nullptr);
            EXPECT_EQ(info->terminate, nullptr);
            EXPECT_EQ(create(id, &object), kNoInterface);
        }
        plugin.dropOwnLoad();
        EXPECT_FALSE(pluginLoaded());
        // The shutdown below would jump into the unloaded module if any
        // entry had kept one of its functions.
    }
    EXPECT_EQ(plugin.terminations, 2);
    EXPECT_EQ(shown.count, GetParam() == kRegisterThenThrow ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(PluginModule, FailingStart,
                         testing::Values(kRegisterThenFail, kRegisterThenThrow),
                         [](const auto& info) {
                             return std::string(info.param == kRegisterThenFail ? "Fails"
                                                                                : "Throws");
                         });

// Registering a class that the module has already registered, in the same
// start, must not release the module under its own running code.
TEST(PluginModule, SameClassTwiceInOneStartKeepsTheModule)
{
    Plugin plugin;
    plugin.configure(kRegisterTwice);
    {
        LibrarySession session;
        ASSERT_EQ(plugin.start(), 0);
        plugin.dropOwnLoad();  // the library's load is the only one now
        EXPECT_TRUE(pluginLoaded());
        EXPECT_EQ(session.system().GetClassCount(), 26);
        EXPECT_EQ(plugin.terminations, 1);  // the first registration of A was replaced
        void* object = nullptr;
        ASSERT_EQ(createA(&object), kOk);
        static_cast<CTarnBase*>(object)->Release();
        // A host starting the same load once more changes nothing either.
        plugin.configure(kRegister);
        platform::ModuleHandle module = plugin.module();
        auto entry = reinterpret_cast<KRSInitializeModuleProc>(
            platform::moduleSymbol(module, kModuleEntryPointName));
        ASSERT_EQ(entry(&session.system(), module), 0);
        EXPECT_TRUE(pluginLoaded());
        EXPECT_EQ(plugin.terminations, 3);
    }
    EXPECT_EQ(plugin.terminations, 5);
    EXPECT_FALSE(pluginLoaded());
}

// An update whose module cannot be examined changes nothing: the old entry
// stays whole and usable, its terminate function has not run.
TEST(PluginModule, UpdateWithAModuleThatCannotBeExaminedChangesNothing)
{
    Plugin plugin;
    {
        LibrarySession session;
        ASSERT_EQ(plugin.start(), 0);
        const KRSClassInfo* before = findClass(kClassA);
        const ClassFactory factory = before->factory;
        const ClassTerminate terminate = before->terminate;

        KRSClassInfo info{};
        info.size = sizeof info;
        info.classId = kClassA;
        info.category = kIidBase;
        info.factory = refuseCreation;
        const test::UnexaminableModule other;
        info.module = other.handle();
        EXPECT_EQ(session.system().RegisterClass(&info), kOk);

        EXPECT_EQ(plugin.terminations, 0);
        const KRSClassInfo* after = findClass(kClassA);
        EXPECT_EQ(after, before);
        EXPECT_EQ(after->module, plugin.module());
        EXPECT_EQ(after->factory, factory);
        EXPECT_EQ(after->terminate, terminate);
        plugin.dropOwnLoad();
        EXPECT_TRUE(pluginLoaded());
        void* object = nullptr;
        ASSERT_EQ(createA(&object), kOk);
        static_cast<CTarnBase*>(object)->Release();
    }
    EXPECT_EQ(plugin.terminations, 2);
    EXPECT_FALSE(pluginLoaded());
}

TEST(PluginModule, ExceptionWhileStartingIsShownAndReported)
{
    Plugin plugin;
    LibrarySession session;
    ASSERT_EQ(plugin.start(), 0);
    forgetModuleOf(kClassA);
    plugin.configure(kRegisterThenThrow);
    ShownBox shown;
    const auto previous = platform::setMessageBoxHook(recordBox, &shown);
    void* object = nullptr;
    EXPECT_EQ(createA(&object), kFail);
    platform::setMessageBoxHook(previous, nullptr);

    EXPECT_EQ(shown.count, 1);
    EXPECT_EQ(shown.caption, u"Korvel Stream Manager");
    const auto canonical = platform::shortPathName(kPluginPath);
    ASSERT_TRUE(canonical.has_value());
    EXPECT_EQ(shown.text, *canonical + u" の初期化中に例外が発生しました。");
    EXPECT_EQ(shown.flags, platform::kMbIconStop);
}

TEST(PluginModule, LibraryExceptionIsCaughtByTypeAcrossModules)
{
    Plugin plugin;
    auto throwing = reinterpret_cast<void (*)(int32_t)>(
        platform::moduleSymbol(plugin.module(), "KRSTestPluginThrow"));
    ASSERT_NE(throwing, nullptr);
    try {
        throwing(kNoClassForExtension);
        ADD_FAILURE() << "nothing was thrown";
    } catch (const CTarnException& e) {
        EXPECT_EQ(e.code, kNoClassForExtension);
    }
}
