// A host that loads a plug-in module with the system's loader itself, not
// through the platform layer, and starts it with the loader's handle.
#include "support/library_session.h"

#include <krs/krs.h>
#include <krs/platform/error.h>
#include <krs/platform/file.h>
#include <krs/platform/module.h>
#include <krs/platform/text.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <dlfcn.h>

using namespace krs;
using krs::test::LibrarySession;

namespace {

namespace fs = std::filesystem;

constexpr Id8 kClassA = Id8("TPLUG A ");
constexpr Id8 kClassB = Id8("TPLUG B ");
const std::string kPluginFile = std::string(KRS_TEST_MODULE_DIR) + "/plugins/test_plugin.so";

bool pluginLoaded()
{
    void* const handle = dlopen(kPluginFile.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

int32_t create(Id8 id)
{
    void* object = nullptr;
    const int32_t result = KRSGetInstanceW()->CreateObject(id.first(), id.second(), &object);
    if (result == kOk)
        static_cast<CTarnBase*>(object)->Release();
    return result;
}

// The test plug-in as such a host holds it.
class HostLoaded {
public:
    HostLoaded()
    {
        m_handle = dlopen(kPluginFile.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(m_handle, nullptr) << dlerror();
        if (!m_handle)
            return;
        reinterpret_cast<void (*)(int, int*)>(dlsym(m_handle, "KRSTestPluginConfigure"))(
            0, &terminations);
        m_entry = reinterpret_cast<KRSInitializeModuleProc>(dlsym(m_handle, kModuleEntryPointName));
    }
    ~HostLoaded() { close(); }
    int32_t start() { return m_entry(KRSGetInstanceW(), handle()); }
    void close()
    {
        if (m_handle)
            dlclose(m_handle);
        m_handle = nullptr;
    }
    platform::ModuleHandle handle() const { return static_cast<platform::ModuleHandle>(m_handle); }

    int terminations = 0;

private:
    void* m_handle = nullptr;
    KRSInitializeModuleProc m_entry = nullptr;
};

// The module cache goes to a folder of the test's own.
class HostDlopen : public testing::Test {
protected:
    HostDlopen()
    {
        std::random_device random;
        m_root = fs::temp_directory_path() / ("krs_dlopen_test_" + std::to_string(random()));
        setenv("XDG_CACHE_HOME", m_root.c_str(), 1);
    }
    ~HostDlopen() override
    {
        unsetenv("XDG_CACHE_HOME");
        fs::remove_all(m_root);
    }

    fs::path m_root;
};

}  // namespace

TEST(HostDlopenLayer, TakesTheLoadersHandleWhileItsModuleIsLoaded)
{
    const std::string file = std::string(KRS_TEST_MODULE_DIR) + "/platform/plain.so";
    void* const handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    const auto module = static_cast<platform::ModuleHandle>(handle);
    EXPECT_EQ(platform::moduleFileName(module), platform::shortPathName(platform::fromUtf8(file)));
    const auto answer = reinterpret_cast<int (*)()>(platform::moduleSymbol(module, "krsTestPlainAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    ASSERT_EQ(dlclose(handle), 0);
    EXPECT_FALSE(platform::moduleFileName(module));
    EXPECT_EQ(platform::lastError(), platform::kErrorInvalidHandle);
}

// Created, cached and released once at the shutdown, whether the host lets
// its own load go while the library runs or keeps it past the shutdown.
TEST_F(HostDlopen, StartedModuleWorksAsOneTheLibraryLoaded)
{
    for (const bool hostClosesEarly : {true, false}) {
        SCOPED_TRACE(hostClosesEarly ? "host closes while the library runs" : "host closes after");
        HostLoaded host;
        {
            LibrarySession session(nullptr, kInitUseModuleCache);
            ASSERT_EQ(host.start(), kOk);
            EXPECT_EQ(session.system().GetClassCount(), 26);
            const KRSClassInfo* a = session.system().FindClass(kClassA.first(), kClassA.second());
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->module, host.handle());
            EXPECT_EQ(create(kClassA), kOk);
            if (hostClosesEarly) {
                host.close();
                EXPECT_TRUE(pluginLoaded());  // the library's own use holds it
            }
            EXPECT_EQ(create(kClassB), kOk);
            EXPECT_EQ(host.terminations, 0);
        }
        EXPECT_EQ(host.terminations, 2);
        EXPECT_EQ(pluginLoaded(), !hostClosesEarly);  // the host's load is the host's
        host.close();
        EXPECT_FALSE(pluginLoaded());

        // Both classes were written to the cache.
        LibrarySession again(nullptr, kInitUseModuleCache);
        EXPECT_EQ(again.system().GetClassCount(), 26);
        EXPECT_NE(again.system().FindClass(kClassB.first(), kClassB.second()), nullptr);
    }
}
