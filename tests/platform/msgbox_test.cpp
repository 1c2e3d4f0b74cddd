/*
 * Checks that messageBox hands its arguments to the installed hook and returns the hook's answer,
 * and that without a hook it writes to standard error and answers kIdOk. The hook is shared by the
 * whole process: setMessageBoxHook installs one with its context and returns the previous one, and
 * the fixture clears it after each test.
 */
#include <krs/platform/msgbox.h>

#include <gtest/gtest.h>

#include <string>

namespace krs::platform {
namespace {

struct SeenBox {
    void* context = nullptr;
    WindowHandle owner = nullptr;
    std::u16string text;
    std::u16string caption;
    uint32_t flags = 0;
};

int32_t recordingHook(void* context, WindowHandle owner, std::u16string_view text,
                      std::u16string_view caption, uint32_t flags)
{
    // The texts arrive as views that need not outlive the call, so they are copied into strings
    // for the test to read later.
    auto* seen = static_cast<SeenBox*>(context);
    *seen = {context, owner, std::u16string(text), std::u16string(caption), flags};
    return 7;  // an answer the default never gives
}

int32_t otherHook(void*, WindowHandle, std::u16string_view, std::u16string_view, uint32_t)
{
    return 2;
}

// Puts the default back whatever a test leaves installed.
class MessageBox : public testing::Test {
protected:
    // A recording hook left installed would write into a SeenBox that ended with its test.
    void TearDown() override { setMessageBoxHook(nullptr, nullptr); }
};

TEST_F(MessageBox, HookShowsTheBoxAndGivesTheAnswer)
{
    SeenBox seen;
    EXPECT_EQ(setMessageBoxHook(recordingHook, &seen), nullptr);
    const auto owner = reinterpret_cast<WindowHandle>(0x1234);
    EXPECT_EQ(messageBox(owner, u"Disk full", u"Writer", kMbOk | kMbIconStop), 7);
    EXPECT_EQ(seen.context, &seen);
    EXPECT_EQ(seen.owner, owner);
    EXPECT_EQ(seen.text, u"Disk full");
    EXPECT_EQ(seen.caption, u"Writer");
    // kMbOk adds no bits, so only the icon flag remains.
    EXPECT_EQ(seen.flags, kMbIconStop);

    EXPECT_EQ(setMessageBoxHook(otherHook, nullptr), recordingHook);
    EXPECT_EQ(messageBox(nullptr, u"x", u"y", kMbOk), 2);
    EXPECT_EQ(setMessageBoxHook(nullptr, nullptr), otherHook);
}

TEST_F(MessageBox, WithoutHookWritesToStandardErrorAndAnswersOk)
{
    testing::internal::CaptureStderr();
    const int32_t answer = messageBox(nullptr, u"\u66F2\u540D missing", u"Reader", kMbIconStop);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, kIdOk);
    EXPECT_EQ(written, "Reader: \xE6\x9B\xB2\xE5\x90\x8D missing\n");
}

}  // namespace
}  // namespace krs::platform
