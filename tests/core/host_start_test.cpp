/*
 * Starts plug-in modules through startPluginModule and checks what is left behind. A module that
 * starts adds its classes and stays loaded until the LibrarySession ends; one that fails is
 * unloaded and adds none. A message box hook stands in for the dialog, so that its count and text
 * can be checked.
 */
#include "support/library_session.h"

#include <krs/host.h>
#include <krs/krs.h>
#include <krs/platform/module.h>
#include <krs/platform/msgbox.h>
#include <krs/platform/text.h>

#include <gtest/gtest.h>

#include <string>

using namespace krs;
using krs::test::LibrarySession;

namespace {

std::u16string testModule(const std::string& name)
{
    return platform::fromUtf8(std::string(KRS_TEST_MODULE_DIR) + "/" + name);
}

int g_boxes = 0;
std::u16string g_boxText;
int32_t recordBox(void*, platform::WindowHandle, std::u16string_view text, std::u16string_view,
                  uint32_t)
{
    ++g_boxes;
    g_boxText = text;
    return platform::kIdOk;
}

TEST(HostStart, AModuleThatStartsRegistersAndStaysWithTheLibrary)
{
    const std::u16string path = testModule("cache/cache_two.so");
    {
        LibrarySession session;
        ASSERT_EQ(startPluginModule(&session.system(), path), kOk);
        // Two more than the 24 classes that remain after the failed starts in the next test.
        EXPECT_EQ(session.system().GetClassCount(), 26);
        EXPECT_NE(platform::findLoadedModule(path), nullptr);
    }
    EXPECT_EQ(platform::findLoadedModule(path), nullptr);  // released by the shutdown
}

TEST(HostStart, AModuleThatDoesNotStartIsReleased)
{
    LibrarySession session;
    g_boxes = 0;
    // The checks in the loop are non-fatal, so a failed one cannot skip the line that puts the old
    // hook back.
    const auto previous = platform::setMessageBoxHook(recordBox, nullptr);
    const struct {
        const char* module;
        int boxes;
    } cases[] = {
        {"cache/cache_negative.so", 0},
        {"cache/cache_throws.so", 1},
        {"lang/accepted/KRRS1041.dll", 0},  // no entry point
        {"cache/missing.so", 0},
    };
    for (const auto& c : cases) {
        g_boxes = 0;
        const std::u16string path = testModule(c.module);
        EXPECT_EQ(startPluginModule(&session.system(), path), kFail) << c.module;
        EXPECT_EQ(platform::findLoadedModule(path), nullptr) << c.module;
        EXPECT_EQ(g_boxes, c.boxes) << c.module;
    }
    platform::setMessageBoxHook(previous, nullptr);
    // The count is cleared for each case but the text is not, so this is still the one box from
    // cache_throws.so.
    EXPECT_EQ(g_boxText, testModule("cache/cache_throws.so") + u" の初期化中に例外が発生しました。");
    EXPECT_EQ(session.system().GetClassCount(), 24);
    EXPECT_EQ(startPluginModule(nullptr, testModule("cache/cache_two.so")), kFail);
}

}  // namespace
