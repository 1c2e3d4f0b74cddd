// Plug-in modules and the module cache under names that are not UTF-8, as a
// folder copied from a Latin-1 system has them.
#include "support/library_session.h"

#include <krs/host.h>
#include <krs/krs.h>
#include <krs/platform/module.h>
#include <krs/platform/text.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

using namespace krs;
using krs::test::LibrarySession;

namespace {

namespace fs = std::filesystem;

constexpr Id8 kClassA("TCACHE A");

class ByteNamedModule : public testing::Test {
protected:
    ByteNamedModule()
    {
        std::random_device random;
        m_root = fs::temp_directory_path() / ("krs_bytes_test_" + std::to_string(random()));
        // Paths built from bytes: fs::path takes them as they are here.
        fs::create_directories(m_root.string() + "/modul\xE9s");
        fs::copy_file(std::string(KRS_TEST_MODULE_DIR) + "/cache/cache_two.so", modulePath());
        setenv("XDG_CACHE_HOME", (m_root.string() + "/cach\xE9").c_str(), 1);
    }
    ~ByteNamedModule() override
    {
        unsetenv("XDG_CACHE_HOME");
        fs::remove_all(m_root);
    }

    std::string modulePath() const { return m_root.string() + "/modul\xE9s/d\xE9mo.so"; }
    fs::path cacheFile() const { return m_root.string() + "/cach\xE9/krsstrmu/krstrmmoduleW.che"; }

    fs::path m_root;
};

}  // namespace

TEST_F(ByteNamedModule, IsStartedCachedAndLoadedAgainByItsPath)
{
    const std::u16string path = platform::fileNameFromUtf8(modulePath());
    {
        LibrarySession session(nullptr, kInitUseModuleCache);
        ASSERT_EQ(startPluginModule(&session.system(), path), kOk);
        EXPECT_EQ(platform::moduleFileName(platform::findLoadedModule(path)), path);
        void* object = nullptr;
        ASSERT_EQ(session.system().CreateObject(kClassA.first(), kClassA.second(), &object), kOk);
        static_cast<CTarnBase*>(object)->Release();
    }
    ASSERT_TRUE(fs::exists(cacheFile()));
    EXPECT_EQ(platform::findLoadedModule(path), nullptr);

    // The cached entry names the module by the same bytes: calling its class
    // function loads it from there.
    LibrarySession again(nullptr, kInitUseModuleCache);
    EXPECT_EQ(again.system().GetClassCount(), 26);
    void* out = nullptr;
    ASSERT_EQ(again.system().CreateObject(kClassEnumObjects.first(), kClassEnumObjects.second(), &out),
              kOk);
    auto* enumerator = static_cast<CTarnEnumObjects*>(out);
    while (enumerator->Next() == kOk && enumerator->GetObjectClass() != kClassA.value()) {
    }
    EXPECT_EQ(enumerator->CallClassFunction1(5), 1005);
    enumerator->Release();
    EXPECT_NE(platform::findLoadedModule(path), nullptr);
}
