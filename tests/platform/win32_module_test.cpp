// Module look-ups by address on Windows, where the loader's own answer for
// memory outside every image is not to be trusted.
#include <krs/platform/error.h>
#include <krs/platform/module.h>
#include <krs/platform/path.h>

#include <gtest/gtest.h>

#include <memory>

namespace krs::platform {
namespace {

int localFunction() { return 1; }

TEST(Win32Module, AddressesOutsideEveryImageNameNoModule)
{
    const int onTheStack = 0;
    const auto onTheHeap = std::make_unique<int>(0);
    // Null is no address either, though the loader takes it for the program.
    for (const void* address : {static_cast<const void*>(&onTheStack),
                                static_cast<const void*>(onTheHeap.get()), static_cast<const void*>(nullptr)}) {
        setLastError(0);
        EXPECT_EQ(moduleFromAddress(address), nullptr);
        EXPECT_EQ(lastError(), kErrorModNotFound);
    }
    const ModuleHandle self = moduleFromAddress(reinterpret_cast<const void*>(&localFunction));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(moduleFileName(self), moduleFileName(nullptr));
    const ModuleHandle layer = moduleFromAddress(reinterpret_cast<const void*>(&lastError));
    ASSERT_NE(layer, nullptr);
    const auto layerFile = moduleFileName(layer);
    ASSERT_TRUE(layerFile);
    EXPECT_EQ(splitPath(*layerFile).name, u"KRSPLATFORM");
}

}  // namespace
}  // namespace krs::platform
