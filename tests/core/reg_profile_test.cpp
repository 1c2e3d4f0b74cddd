/*
 * Checks a registry-backed profile through its public interface and, where needed, directly
 * against the registry trees. The fixture points both trees at fresh folders through environment
 * variables, then creates the profile, so a test starts with no stored values. Tests select a
 * section below the base key, read or write there, and see user values win over machine values and
 * those over the caller's default. Section and base key are state of the one profile object, which
 * the threaded test changes from several threads at once.
 */
#include "support/library_session.h"

#include <krs/krs.h>
#include <krs/platform/registry.h>
#include <krs/platform/text.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace krs;
using platform::RegistryTree;

namespace {

namespace fs = std::filesystem;

// A registry profile below Software\Example, with both trees in folders of
// the test's own.
class RegProfile : public testing::Test {
protected:
    // The variables are set before the profile is created, so nothing it does can reach the real
    // configuration folders. A failed creation is only an EXPECT because a fatal assertion cannot
    // return from a constructor.
    RegProfile()
    {
        std::random_device random;
        // The random suffix keeps test runs on the same machine from meeting in one folder.
        m_root = fs::temp_directory_path() / ("krs_profile_test_" + std::to_string(random()));
        fs::create_directories(m_root);
        setenv("XDG_CONFIG_HOME", (m_root / "user").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (m_root / "machine").c_str(), 1);
        EXPECT_EQ(KRSCreateRegProfileW(u"Software\\Example", &m_profile), kOk);
    }
    // Release has to return 0, so a test must give back each reference it took. The profile goes
    // first, while its folders and variables still exist.
    ~RegProfile() override
    {
        if (m_profile) {
            EXPECT_EQ(m_profile->Release(), 0u);
        }
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_CONFIG_DIRS");
        fs::remove_all(m_root);
    }

    // Writes straight into one tree, past the profile, which lets a test fill the machine tree.
    // The bytes go lowest first: 1041 is 0x0411 and becomes 11 04 00 00. A failed assertion leaves
    // only this helper, not the calling test.
    static void setDword(RegistryTree tree, const char16_t* key, const char16_t* name, uint32_t v)
    {
        const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        ASSERT_TRUE(platform::setRegistryValue(tree, key, name, platform::kRegDword, bytes));
    }

    CTarnProfile& profile() { return *m_profile; }

    fs::path m_root;
    CTarnProfile* m_profile = nullptr;
};

TEST_F(RegProfile, KeysAndIdentity)
{
    // The result counts the terminator: 16 characters plus 1 make 17. A trailing backslash does
    // not add to it.
    EXPECT_EQ(profile().SetBaseKey(u"Software\\Example"), 17u);
    EXPECT_EQ(profile().SetBaseKey(u"Software\\Example\\"), 17u);
    // A known pointer that is not null, so the check after the loop can tell that refused queries
    // left it alone.
    void* out = this;
    for (Id8 id : {kIidBase, kIidAttribute, Id8("TNPROF  "), kBlankId})
        EXPECT_EQ(profile().QueryInterface(id.first(), id.second(), &out), kNoInterface);
    EXPECT_EQ(out, this);
    EXPECT_EQ(profile().GetClassId(), kBlankId.value());
    EXPECT_EQ(profile().AddRef(), 2u);
    EXPECT_EQ(profile().Release(), 1u);

    // The _wt twin is the same function; a null out is refused.
    CTarnProfile* twin = nullptr;
    ASSERT_EQ(KRSCreateRegProfileW_wt(nullptr, &twin), kOk);
    // A null key is accepted at creation and the base key can follow later; one character plus the
    // terminator gives 2.
    EXPECT_EQ(twin->SetBaseKey(u"A"), 2u);
    twin->Release();
    EXPECT_EQ(KRSCreateRegProfileW(u"A", nullptr), kFail);
}

TEST_F(RegProfile, ReadsFallBackFromUserToMachineToDefault)
{
    profile().SetSection(u"Lang", 0);
    EXPECT_EQ(profile().GetInt(u"FourceLangId", 0), 0u);
    setDword(RegistryTree::LocalMachine, u"Software\\Example\\Lang", u"FourceLangId", 1041);
    EXPECT_EQ(profile().GetInt(u"FourceLangId", 0), 1041u);
    setDword(RegistryTree::CurrentUser, u"Software\\Example\\Lang", u"FourceLangId", 1033);
    // The user's 1033 now hides the machine's 1041, and the lookup ignores letter case.
    EXPECT_EQ(profile().GetInt(u"fourcelangid", 0), 1033u);
    // A user key without the value still falls back to the machine.
    setDword(RegistryTree::CurrentUser, u"Software\\Example\\Lang", u"Other", 1);
    setDword(RegistryTree::LocalMachine, u"Software\\Example\\Lang", u"MachineOnly", 7);
    EXPECT_EQ(profile().GetInt(u"MachineOnly", 0), 7u);
    profile().ResetSection();
}

TEST_F(RegProfile, TextsWithDefaultsAndShortBuffers)
{
    // An empty section means the base key itself, which is why the direct query below finds the
    // value at Software\Example.
    profile().SetSection(u"", 0);
    char16_t buffer[16];
    EXPECT_EQ(profile().GetString(u"Missing", u"abc", buffer, 16), 3u);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    // Without a default the result is an empty, terminated text rather than an untouched buffer.
    EXPECT_EQ(profile().GetString(u"Missing", nullptr, buffer, 16), 0u);
    EXPECT_EQ(buffer[0], 0);

    EXPECT_EQ(profile().WriteString(u"Name", u"abc"), 1);
    const auto stored = platform::queryRegistryValue(RegistryTree::CurrentUser,
                                                     u"Software\\Example", u"Name");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->type, platform::kRegSz);
    // The stored size is in bytes and includes the terminator: (3 + 1) * 2 = 8.
    EXPECT_EQ(stored->data.size(), 8u);
    EXPECT_EQ(profile().GetString(u"Name", nullptr, buffer, 16), 3u);
    EXPECT_EQ(std::u16string(buffer), u"abc");

    // A value that does not fit the buffer is not read: the default is used.
    EXPECT_EQ(profile().GetString(u"Name", u"x", buffer, 3), 1u);
    // "abc" needs 4 units with its terminator and only 3 were offered.
    EXPECT_EQ(std::u16string(buffer), u"x");
    // A default longer than the buffer is cut and terminated.
    EXPECT_EQ(profile().GetString(u"Missing", u"abcdef", buffer, 4), 3u);
    // The result above is the length after the cut, 3, not the 6 of the full default.
    EXPECT_EQ(std::u16string(buffer), u"abc");
    // The key's default value has a null name.
    EXPECT_EQ(profile().WriteString(nullptr, u"dflt"), 1);
    EXPECT_EQ(profile().GetString(nullptr, nullptr, buffer, 16), 4u);
    profile().ResetSection();
}

TEST_F(RegProfile, IntegersAndBinaries)
{
    profile().SetSection(u"PCMConverter", 0);
    EXPECT_EQ(profile().WriteInt(u"TapSize", 32), 1);
    EXPECT_EQ(profile().GetInt(u"TapSize", 0), 32u);

    const uint8_t data[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(profile().WriteBinary(u"Blob", data, 5), 1);
    uint8_t read[8] = {};
    // The size goes in as the buffer's capacity and comes back as the length of the value.
    uint32_t size = sizeof read;
    EXPECT_EQ(profile().GetBinary(u"Blob", read, &size), 5u);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::vector<uint8_t>(read, read + 5), std::vector<uint8_t>(data, data + 5));
    size = 4;
    EXPECT_EQ(profile().GetBinary(u"Blob", read, &size), 0u);  // does not fit
    // A failed read leaves the size as passed in; it does not report the 5 bytes needed.
    EXPECT_EQ(size, 4u);
    // A value of more than 4 bytes is no integer.
    EXPECT_EQ(profile().GetInt(u"Blob", 9), 9u);
    profile().ResetSection();
}

TEST_F(RegProfile, DeletingValuesAndKeys)
{
    profile().SetSection(u"Lang", 0);
    ASSERT_EQ(profile().WriteInt(u"FourceLangId", 1041), 1);
    // A null text deletes the value whatever its type, here one written as an integer.
    EXPECT_EQ(profile().WriteString(u"FourceLangId", nullptr), 1);
    EXPECT_EQ(profile().GetInt(u"FourceLangId", 5), 5u);
    EXPECT_EQ(profile().WriteString(u"FourceLangId", nullptr), 0);  // already gone
    EXPECT_EQ(profile().WriteBinary(u"Never", nullptr, 0), 0);

    // A value only the machine holds is not the profile's to delete.
    setDword(RegistryTree::LocalMachine, u"Software\\Example\\Machine", u"V", 3);
    profile().SetSection(u"Machine", 0);
    EXPECT_EQ(profile().WriteString(u"V", nullptr), 1);
    // The delete reported 1, yet the machine's 3 is still read.
    EXPECT_EQ(profile().GetInt(u"V", 0), 3u);

    // The key "Software\Example" has the subkey "Lang": refused; "Lang" goes.
    profile().SetSection(u"", 0);
    // A null name with a null text stands for the key itself, while a null name with a text writes
    // the key's default value.
    EXPECT_EQ(profile().WriteString(nullptr, nullptr), 0);
    profile().SetSection(u"Lang", 0);
    EXPECT_EQ(profile().WriteString(nullptr, nullptr), 1);
    EXPECT_FALSE(platform::registryKeyExists(RegistryTree::CurrentUser, u"Software\\Example\\Lang"));

    // With no section the operations act on the roots; the root is never deleted.
    profile().ResetSection();
    EXPECT_EQ(profile().WriteString(nullptr, nullptr), 0);
    EXPECT_EQ(profile().WriteInt(u"AtRoot", 4), 1);
    EXPECT_EQ(profile().GetInt(u"AtRoot", 0), 4u);
}

// Graphs of one host share its profile: threads that select the same section
// and set the same base key at once each read back what they wrote, and the
// values of the others stay whole.
TEST_F(RegProfile, OneProfileSharedByThreads)
{
    // This value lies only in the machine tree, so reading it must fall through the user key the
    // threads are writing to.
    setDword(RegistryTree::LocalMachine, u"Software\\Example\\PCMConverter", u"TapSize", 32);
    constexpr int kThreads = 6;
    constexpr int kRounds = 40;
    std::vector<std::thread> threads;
    // One slot per thread needs no lock, and the slots are read only after the joins.
    std::vector<int> mismatches(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::u16string name = u"Value" + std::u16string(1, static_cast<char16_t>(u'A' + t));
            for (int round = 0; round < kRounds; ++round) {
                if (round % 8 == 0)
                    profile().SetBaseKey(u"Software\\Example");
                profile().SetSection(u"PCMConverter", 0);
                // Values of different threads cannot coincide: thread 2 writes 2000 to 2039,
                // thread 3 starts at 3000.
                const auto value = static_cast<uint32_t>(t * 1000 + round);
                if (profile().WriteInt(name.c_str(), value) != 1 ||
                    profile().GetInt(name.c_str(), 0) != value ||
                    profile().GetInt(u"TapSize", 0) != 32u)
                    ++mismatches[t];
                char16_t text[8];
                // All threads write the same text under the same name, so the length is 3
                // whichever write came last.
                if (profile().WriteString(u"Text", u"abc") != 1 ||
                    profile().GetString(u"Text", nullptr, text, 8) != 3)
                    ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    profile().SetSection(u"PCMConverter", 0);
    for (int t = 0; t < kThreads; ++t) {
        const std::u16string name = u"Value" + std::u16string(1, static_cast<char16_t>(u'A' + t));
        // The last round is 39, so thread 5 must have left 5039.
        EXPECT_EQ(profile().GetInt(name.c_str(), 0), static_cast<uint32_t>(t * 1000 + kRounds - 1));
    }
    profile().ResetSection();
}

TEST_F(RegProfile, TheLibraryKeepsAndHandsOutTheProfile)
{
    // The session ends before the fixture's destructor, which relies on the library having
    // released its reference by then.
    test::LibrarySession session(&profile());
    CTarnProfile* kept = nullptr;
    ASSERT_EQ(session.system().GetProfile(&kept), kOk);
    EXPECT_EQ(kept, &profile());
    kept->Release();

    CTarnProfile* made = nullptr;
    ASSERT_EQ(test::functionsObject()->CreateRegProfile(u"Software\\Other", &made), kOk);
    EXPECT_EQ(made->SetBaseKey(u"Software\\Other"), 15u);
    made->Release();
}

}  // namespace
