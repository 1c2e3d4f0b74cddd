/*
 * Checks how the library picks its language id and the language module that goes with it.
 * MemoryProfile supplies the Lang settings and LibrarySession starts the library with them, so the
 * values are set before the session is made, and the profile is declared first so that it outlives
 * the session. Results are read through the functions object or by asking the platform whether a
 * module is loaded.
 */
#include "support/library_session.h"
#include "support/memory_profile.h"

#include <krs/krs.h>
#include <krs/platform/language.h>
#include <krs/platform/module.h>
#include <krs/platform/text.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace krs;
using krs::test::functionsObject;
using krs::test::LibrarySession;
using krs::test::MemoryProfile;

namespace {

// The trailing slash matters: the expected paths are made by putting the file name straight after
// this text.
std::u16string languageFolder(const char* name)
{
    return platform::fromUtf8(std::string(KRS_TEST_MODULE_DIR) + "/lang/" + name + "/");
}


std::u16string modulePath(CTarnFunctions* functions, int32_t* result)
{
    // The buffer starts zeroed, so a failed call that writes nothing gives an empty path.
    char16_t buffer[261] = {};
    *result = functions->GetLanguageModulePath(buffer, 261);
    return buffer;
}

}  // namespace

TEST(Language, ForcedLanguageComesFromTheProfile)
{
    {
        LibrarySession session;
        EXPECT_EQ(functionsObject()->GetLanguageId(), platform::userInterfaceLanguage());
    }
    MemoryProfile profile;
    // 0x70411 & 0xFFFF is 0x0411, which is 1041.
    profile.set(u"Lang", u"FourceLangId", uint32_t{0x70411});  // only the low 16 bits count
    {
        LibrarySession session(&profile);
        EXPECT_EQ(functionsObject()->GetLanguageId(), 1041);
    }
    // Zero counts as not forced, so the user interface language is used again.
    profile.set(u"Lang", u"FourceLangId", uint32_t{0});
    LibrarySession session(&profile);
    EXPECT_EQ(functionsObject()->GetLanguageId(), platform::userInterfaceLanguage());
}

TEST(Language, ModulePathFromTheProfile)
{
    struct Case {
        const char* what;
        const char* folder;
        std::u16string format;  // empty: not set
        const char16_t* file;   // expected file name, or null for a failure
    };
    // With language 1041, %04d gives KRRS1041.dll and %06d gives KRRS001041.dll. The formats with
    // two conversions, none or %n still end at KRRS1041.dll, whereas the well-formed but wider one
    // fails. In the neutral folder the result is KRSTRMRS.DLL instead of a module named after the
    // language.
    const Case cases[] = {
        {"default name", "accepted", u"", u"KRRS1041.dll"},
        {"name format", "accepted", u"KRRS%04d.dll", u"KRRS1041.dll"},
        {"padded wider", "accepted", u"KRRS%06d.dll", nullptr},  // KRRS001041.dll is not there
        {"text conversion", "accepted", u"KRRS%s.dll", u"KRRS1041.dll"},
        {"two conversions", "accepted", u"KRRS%d%d.dll", u"KRRS1041.dll"},
        {"no conversion", "accepted", u"KRRS.dll", u"KRRS1041.dll"},
        {"bad conversion", "accepted", u"KRRS%n%04d.dll", u"KRRS1041.dll"},
        {"neutral fallback", "neutral", u"", u"KRSTRMRS.DLL"},
        {"nothing there", "missing", u"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryProfile profile;
        profile.set(u"Lang", u"FourceLangId", uint32_t{1041});
        profile.set(u"Lang", u"LangPath", languageFolder(c.folder));
        if (!c.format.empty())
            profile.set(u"Lang", u"LangModuleFormat", c.format);
        LibrarySession session(&profile);
        int32_t result = 0;
        const std::u16string path = modulePath(functionsObject(), &result);
        if (!c.file) {
            EXPECT_EQ(result, kFail);
            continue;
        }
        EXPECT_EQ(result, kOk);
        EXPECT_EQ(path, languageFolder(c.folder) + c.file);
    }
}

TEST(Language, ModulePathThatDoesNotFitIsRefused)
{
    MemoryProfile profile;
    profile.set(u"Lang", u"FourceLangId", uint32_t{1041});
    profile.set(u"Lang", u"LangPath", languageFolder("accepted"));
    LibrarySession session(&profile);
    const std::u16string expected = languageFolder("accepted") + u"KRRS1041.dll";
    // One more than the path, for the terminator: a size equal to the path's length is refused,
    // and one character more is enough.
    std::u16string buffer(expected.size() + 1, u'#');
    EXPECT_EQ(functionsObject()->GetLanguageModulePath(buffer.data(), expected.size()), kFail);
    EXPECT_EQ(functionsObject()->GetLanguageModulePath(buffer.data(), expected.size() + 1), kOk);
    EXPECT_EQ(buffer.substr(0, expected.size()), expected);
    EXPECT_EQ(functionsObject()->GetLanguageModulePath(nullptr, 0), kFail);
}

TEST(Language, ModuleBesideTheLibrary)
{
    // The library ships its neutral and Japanese modules beside itself.
    const auto library = platform::moduleFileName(
        platform::moduleFromAddress(reinterpret_cast<const void*>(&KRSInitializeW)));
    ASSERT_TRUE(library.has_value());
    // LangPath is not set in this test, so the module is expected in the folder the library was
    // loaded from.
    const std::u16string folder = platform::fromUtf8(
        std::filesystem::path(platform::toUtf8(*library)).parent_path().string() + "/");
    struct Case {
        uint32_t language;
        const char16_t* file;
    };
    // 1041 has a module of its own; 1033 gets the neutral one.
    const Case cases[] = {{1041, u"KRRS1041.dll"}, {1033, u"KRSTRMRS.DLL"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        MemoryProfile profile;
        profile.set(u"Lang", u"FourceLangId", c.language);
        LibrarySession session(&profile);
        int32_t result = 0;
        const std::u16string path = modulePath(functionsObject(), &result);
        EXPECT_EQ(result, kOk);
        EXPECT_EQ(path, folder + c.file);
        // Both pass the check, so the library keeps the one it found.
        EXPECT_NE(platform::findLoadedModule(path), nullptr);
    }
}

TEST(Language, OnlyAModuleThatPassesTheCheckStaysLoaded)
{
    struct Case {
        const char* folder;
        bool accepted;
    };
    // The number pairs sit on both sides of the limits: 100 passes and 99 fails for the first, 100
    // passes and 101 fails for the second.
    const Case cases[] = {
        {"accepted", true},      // 100, 100
        {"accepted_bounds", true},  // 65535, 0
        {"low_first", false},    // 99, 0
        {"high_second", false},  // 100, 101
        {"too_short", false},    // three bytes
        {"no_check", false},     // no check record at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::u16string path = languageFolder(c.folder) + u"KRRS1041.dll";
        MemoryProfile profile;
        profile.set(u"Lang", u"FourceLangId", uint32_t{1041});
        profile.set(u"Lang", u"LangPath", languageFolder(c.folder));
        {
            // Starting the session is enough to load and check the module; no path is asked for.
            // The inner scope ends the session before the second look.
            LibrarySession session(&profile);
            EXPECT_EQ(platform::findLoadedModule(path) != nullptr, c.accepted);
        }
        // The library lets go of its language module when it ends.
        EXPECT_EQ(platform::findLoadedModule(path), nullptr);
    }
}
