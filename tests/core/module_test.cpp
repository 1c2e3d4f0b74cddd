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

// The test plug-in, loaded by the test as a host loads a module; the test's
// own reference keeps it (and its counters) alive across the library's use.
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
        configure(0);
    }
    ~Plugin()
    {
        if (m_module)
            platform::releaseModule(m_module);
    }
    void configure(int startMode) { m_configure(startMode, &terminations); }
    // Starts the module as a host does: one more load, then its entry point.
    int32_t start()
    {
        platform::ModuleHandle again = platform::loadModule(kPluginPath);
        EXPECT_EQ(again, m_module);
        return m_entry(KRSGetInstanceW(), again);
    }
    platform::ModuleHandle module() const { return m_module; }

    int terminations = 0;

private:
    platform::ModuleHandle m_module = nullptr;
    void (*m_configure)(int, int*) = nullptr;
    KRSInitializeModuleProc m_entry = nullptr;
};

int32_t refuseCreation(uint32_t, uint32_t, void**) { return kNotImplemented; }

// Registers class A again from the library's side (module 0), which keeps
// the module's path in the entry but forgets its handle: the next creation
// has to load the module by that path.
void forgetModuleOfClassA()
{
    KRSClassInfo info{};
    info.size = sizeof info;
    info.classId = kClassA;
    info.category = kIidBase;
    info.factory = refuseCreation;
    ASSERT_EQ(KRSGetInstanceW()->RegisterClass(&info), kOk);
}

int32_t createA(void** out)
{
    return KRSGetInstanceW()->CreateObject(kClassA.first(), kClassA.second(), out);
}

}  // namespace

TEST(PluginModule, EachTerminateRunsOnceAndTheModuleIsReleasedOnce)
{
    {
        Plugin plugin;
        {
            LibrarySession session;
            ASSERT_EQ(plugin.start(), 0);
            EXPECT_EQ(session.system().GetClassCount(), 26);
            const KRSClassInfo* info = session.system().FindClass(kClassA.first(), kClassA.second());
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
        EXPECT_NE(platform::findLoadedModule(kPluginPath), nullptr);
    }
    EXPECT_EQ(platform::findLoadedModule(kPluginPath), nullptr);
}

TEST(PluginModule, CreationLoadsTheModuleByItsPath)
{
    Plugin plugin;
    LibrarySession session;
    ASSERT_EQ(plugin.start(), 0);
    forgetModuleOfClassA();
    EXPECT_EQ(plugin.terminations, 1);  // class A's old terminate function
    EXPECT_EQ(session.system().FindClass(kClassA.first(), kClassA.second())->module, nullptr);

    void* object = nullptr;
    ASSERT_EQ(createA(&object), kOk);  // the plug-in's factory, not refuseCreation
    EXPECT_EQ(static_cast<CTarnBase*>(object)->GetClassId(), kClassA.value());
    static_cast<CTarnBase*>(object)->Release();
    EXPECT_EQ(session.system().FindClass(kClassA.first(), kClassA.second())->module, plugin.module());
    EXPECT_EQ(session.system().GetClassCount(), 26);
}

TEST(PluginModule, ModuleThatFailsToStartIsReleased)
{
    Plugin plugin;
    LibrarySession session;
    ASSERT_EQ(plugin.start(), 0);
    forgetModuleOfClassA();
    plugin.configure(1);
    void* object = this;
    EXPECT_EQ(createA(&object), kFail);
    EXPECT_EQ(object, this);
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

}  // namespace

TEST(PluginModule, ExceptionWhileStartingIsShownAndReported)
{
    Plugin plugin;
    LibrarySession session;
    ASSERT_EQ(plugin.start(), 0);
    forgetModuleOfClassA();
    plugin.configure(2);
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
