/*
 * Tests a registry that keeps each tree in a readable text file. The fixture points the XDG
 * variables at a fresh folder before the test body runs, and registryTreeFile then leads to files
 * below it, so the user's own settings stay out of reach. Most tests write through the layer and
 * check by query or by reading the file; the HiveText cases go the other way and put a text in
 * place first. The last test lets several processes write to the same tree at once.
 */
#include <krs/platform/error.h>
#include <krs/platform/registry.h>
#include <krs/platform/text.h>
#include <krs/platform/types.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace krs::platform {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// Gives the UTF-16 units in memory order followed by a two-byte terminator: "ab" takes (2 + 1) * 2
// = 6 bytes, the last two zero.
Bytes textBytes(std::u16string_view text)
{
    Bytes bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
}

// Points both trees at folders of the test's own.
class Registry : public testing::Test {
protected:
    Registry()
    {
        std::random_device random;
        // The random number keeps test processes that run at the same time out of each other's
        // folders.
        m_root = fs::temp_directory_path() / ("krs_registry_test_" + std::to_string(random()));
        fs::create_directories(m_root / "user");
        fs::create_directories(m_root / "machine");
        setenv("XDG_CONFIG_HOME", (m_root / "user").c_str(), 1);
        // The list is separated by colons, and the machine tree is expected in its first folder.
        setenv("XDG_CONFIG_DIRS", ((m_root / "machine").string() + ":/etc/xdg").c_str(), 1);
    }
    ~Registry() override
    {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_CONFIG_DIRS");
        fs::remove_all(m_root);
    }

    static fs::path hiveFile(RegistryTree tree) { return fs::path(toUtf8(registryTreeFile(tree))); }
    // Reads in binary mode so that line ends can be compared exactly; a missing file gives an
    // empty string.
    static std::string hiveText(RegistryTree tree)
    {
        std::ifstream in(hiveFile(tree), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void writeHive(RegistryTree tree, const std::string& text)
    {
        fs::create_directories(hiveFile(tree).parent_path());
        // The stream is a temporary that closes at the end of this statement, so the text is
        // written out before the next layer call reads the file.
        std::ofstream(hiveFile(tree), std::ios::binary) << text;
    }
    // Taking Bytes lets the tests pass a braced list such as {1, 0, 0, 0} as the data.
    static bool set(RegistryTree tree, std::u16string_view key, std::u16string_view name,
                    uint32_t type, const Bytes& data)
    {
        return setRegistryValue(tree, key, name, type, data);
    }

    fs::path m_root;
};

constexpr auto kUser = RegistryTree::CurrentUser;
constexpr auto kMachine = RegistryTree::LocalMachine;

TEST_F(Registry, TreesLiveInTheSettingsFolders)
{
    EXPECT_EQ(hiveFile(kUser).parent_path(), m_root / "user" / "krsstrmu");
    EXPECT_EQ(hiveFile(kMachine).parent_path(), m_root / "machine" / "krsstrmu");
}

TEST_F(Registry, ValuesComeBackAsSetWithTheirTypes)
{
    struct Case {
        std::u16string name;
        uint32_t type;
        Bytes data;
    };
    // Line breaks, "=" and "%" have a meaning in the file format, so they must survive both in a
    // text and in a name. Data that does not fit its type, such as a dword of two bytes, must come
    // back unchanged with that type.
    const Case cases[] = {
        {u"Text", kRegSz, textBytes(u"a=b%c\nd é 日本")},
        {u"", kRegSz, textBytes(u"default value")},
        {u"Number", kRegDword, {0x78, 0x56, 0x34, 0x12}},
        {u"Bytes", kRegBinary, {0, 1, 2, 0xFF}},
        {u"Empty", kRegBinary, {}},
        {u"Odd text", kRegSz, {0x61, 0x00, 0x62}},  // no terminator: kept as bytes
        {u"Short dword", kRegDword, {1, 2}},
        {u"na=me%", 7, {9}},
    };
    // All values are stored before the first is read, so a write that damages an earlier value is
    // noticed.
    for (const Case& c : cases)
        ASSERT_TRUE(set(kUser, u"Software\\Example", c.name, c.type, c.data)) << toUtf8(c.name);
    for (const Case& c : cases) {
        const auto value = queryRegistryValue(kUser, u"Software\\Example", c.name);
        ASSERT_TRUE(value.has_value()) << toUtf8(c.name);
        EXPECT_EQ(value->type, c.type) << toUtf8(c.name);
        EXPECT_EQ(value->data, c.data) << toUtf8(c.name);
    }
    // The file is one a person can read.
    const std::string text = hiveText(kUser);
    EXPECT_NE(text.find("[Software\\Example]\n"), std::string::npos) << text;
    // The bytes 78 56 34 12 are stored lowest first, so the number reads 12345678.
    EXPECT_NE(text.find("dword:Number=12345678\n"), std::string::npos) << text;
    // The default value has an empty name, which leaves nothing between the colon and the equals
    // sign.
    EXPECT_NE(text.find("sz:=default value\n"), std::string::npos) << text;
}

TEST_F(Registry, NamesAreComparedWithoutCaseAndKeepTheirFirstSpelling)
{
    ASSERT_TRUE(set(kUser, u"Software\\Example\\", u"TapSize", kRegDword, {1, 0, 0, 0}));
    // Differs from the first write only in case, so it must replace the number and not add a
    // second key or value.
    ASSERT_TRUE(set(kUser, u"SOFTWARE\\example", u"TAPSIZE", kRegDword, {2, 0, 0, 0}));
    const auto value = queryRegistryValue(kUser, u"\\software\\EXAMPLE\\", u"tapsize");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->data, (Bytes{2, 0, 0, 0}));
    EXPECT_NE(hiveText(kUser).find("[Software\\Example]\ndword:TapSize=00000002\n"),
              std::string::npos);
    // No call named this key by itself; it came into being as the parent of Software\Example.
    EXPECT_TRUE(registryKeyExists(kUser, u"software"));
}

TEST_F(Registry, TheTreesAreSeparate)
{
    ASSERT_TRUE(set(kMachine, u"Software\\Example", u"Only", kRegDword, {1, 0, 0, 0}));
    EXPECT_TRUE(queryRegistryValue(kMachine, u"Software\\Example", u"Only").has_value());
    setLastError(0);
    EXPECT_FALSE(queryRegistryValue(kUser, u"Software\\Example", u"Only").has_value());
    EXPECT_EQ(lastError(), kErrorFileNotFound);
    EXPECT_FALSE(registryKeyExists(kUser, u"Software\\Example"));
    EXPECT_TRUE(registryKeyExists(kUser, u""));  // the root exists in an empty tree
}

TEST_F(Registry, DeletingValuesAndKeys)
{
    ASSERT_TRUE(set(kUser, u"A\\B", u"V", kRegDword, {1, 0, 0, 0}));
    ASSERT_TRUE(set(kUser, u"A", u"W", kRegDword, {1, 0, 0, 0}));

    // Lower case finds the value stored as "V"; the repeated call then has nothing left to delete.
    EXPECT_TRUE(deleteRegistryValue(kUser, u"A\\B", u"v"));
    EXPECT_FALSE(deleteRegistryValue(kUser, u"A\\B", u"v"));
    EXPECT_EQ(lastError(), kErrorFileNotFound);

    // A key with subkeys, and the root, are never deleted.
    EXPECT_FALSE(deleteRegistryKey(kUser, u"A"));
    EXPECT_EQ(lastError(), kErrorAccessDenied);
    EXPECT_TRUE(queryRegistryValue(kUser, u"A", u"W").has_value());
    // An empty path and paths made only of separators all mean the root.
    for (const char16_t* root : {u"", u"\\", u"\\\\"}) {
        setLastError(0);
        EXPECT_FALSE(deleteRegistryKey(kUser, root));
        EXPECT_EQ(lastError(), kErrorAccessDenied);
    }

    EXPECT_TRUE(deleteRegistryKey(kUser, u"a\\b\\"));
    EXPECT_FALSE(registryKeyExists(kUser, u"A\\B"));
    EXPECT_FALSE(deleteRegistryKey(kUser, u"A\\B"));
    EXPECT_EQ(lastError(), kErrorFileNotFound);
    // A still holds the value W, which does not stop the deletion; only the subkey did, and that
    // is gone by now.
    EXPECT_TRUE(deleteRegistryKey(kUser, u"A"));
    EXPECT_FALSE(registryKeyExists(kUser, u"A"));
}

TEST_F(Registry, ValuesThatCannotBeStoredAreRefused)
{
    setLastError(0);
    // The length is given because the constructor would otherwise stop at the zero and store just
    // "a".
    EXPECT_FALSE(set(kUser, u"K", std::u16string(u"a\0b", 3), kRegSz, {}));
    EXPECT_EQ(lastError(), kErrorInvalidParameter);
    EXPECT_FALSE(set(kUser, u"K", u"lone \xD800 surrogate", kRegSz, {}));
    // One byte above the limit.
    EXPECT_FALSE(set(kUser, u"K", u"big", kRegBinary, Bytes(kMaxRegistryValueSize + 1)));
    // A refused value must not even create the file.
    EXPECT_FALSE(fs::exists(hiveFile(kUser)));
}

// Hive texts that a person may have written: what is well-formed is read,
// anything else leaves the tree unreadable and the file as it was.
struct HiveCase {
    const char* name;
    const char* text;
    bool readable;
};
// Names count as equal without regard to case, so [K] with [k], or V with v, is a duplicate. [K\L]
// followed by [K] is none, because the first only implies the parent. A dword needs all eight
// digits: 00000001 is read and 1 is not.
const HiveCase kHiveCases[] = {
    {"Empty", "", true},
    {"HeaderOnly", "KRSSTRMU hive 1\n", true},
    {"CommentsAndCrLf", "KRSSTRMU hive 1\r\n; note\r\n\r\n[K]\r\nsz:V=x\r\n", true},
    {"RootValues", "KRSSTRMU hive 1\n[]\ndword:V=00000001\n", true},
    {"ParentNamedLater", "KRSSTRMU hive 1\n[K\\L]\n[K]\nsz:V=x\n", true},
    {"NoHeader", "[K]\nsz:V=x\n", false},
    {"OtherVersion", "KRSSTRMU hive 2\n", false},
    {"ValueBeforeKey", "KRSSTRMU hive 1\nsz:V=x\n", false},
    {"UnknownKind", "KRSSTRMU hive 1\n[K]\nqword:V=1\n", false},
    {"ShortDword", "KRSSTRMU hive 1\n[K]\ndword:V=1\n", false},
    {"OddHex", "KRSSTRMU hive 1\n[K]\nhex(3):V=abc\n", false},
    {"BadEscape", "KRSSTRMU hive 1\n[K]\nsz:V=%4\n", false},
    {"BadUtf8", "KRSSTRMU hive 1\n[K]\nsz:V=\xC3\n", false},
    {"EscapedNul", "KRSSTRMU hive 1\n[K]\nsz:V=a%00\n", false},
    {"DuplicateValue", "KRSSTRMU hive 1\n[K]\nsz:V=x\nsz:v=y\n", false},
    {"DuplicateKey", "KRSSTRMU hive 1\n[K]\n[k]\n", false},
    {"EmptyKeyName", "KRSSTRMU hive 1\n[K\\\\L]\n", false},
    {"UnclosedKey", "KRSSTRMU hive 1\n[K\n", false},
    {"NoEquals", "KRSSTRMU hive 1\n[K]\nsz:V\n", false},
};

// Registry is a plain fixture, so the parameter is added through WithParamInterface while the
// temporary folders are kept.
class HiveText : public Registry, public testing::WithParamInterface<HiveCase> {};

TEST_P(HiveText, IsReadOrLeftAlone)
{
    const HiveCase& c = GetParam();
    writeHive(kUser, c.text);
    setLastError(0);
    EXPECT_EQ(checkRegistryTree(kUser), c.readable);
    if (c.readable) {
        // A text that can be read must also accept a change.
        EXPECT_TRUE(set(kUser, u"New", u"V", kRegDword, {1, 0, 0, 0}));
        EXPECT_TRUE(registryKeyExists(kUser, u"New"));
        return;
    }
    EXPECT_EQ(lastError(), kErrorRegistryCorrupt);
    EXPECT_FALSE(set(kUser, u"New", u"V", kRegDword, {1, 0, 0, 0}));
    EXPECT_EQ(lastError(), kErrorRegistryCorrupt);
    EXPECT_FALSE(deleteRegistryKey(kUser, u"K"));
    EXPECT_FALSE(queryRegistryValue(kUser, u"K", u"V").has_value());
    // Neither the refused changes nor the failed query may have altered a byte, so a person can
    // still repair the text.
    EXPECT_EQ(hiveText(kUser), c.text);
}

INSTANTIATE_TEST_SUITE_P(Registry, HiveText, testing::ValuesIn(kHiveCases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(Registry, WritersInSeveralProcessesLoseNoValue)
{
    constexpr int kProcesses = 4;
    constexpr int kValuesEach = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = true;
            for (int i = 0; i < kValuesEach; ++i) {
                const std::u16string name = fromUtf8("p" + std::to_string(p) + "v" + std::to_string(i));
                // The call stands before "&& ok" so that it runs in every round, even after an
                // earlier one failed.
                ok = setRegistryValue(kUser, u"Software\\Shared", name, kRegDword,
                                      Bytes{static_cast<uint8_t>(i), 0, 0, 0}) &&
                     ok;
            }
            // Ends the child on the spot. Returning would run the rest of the test in the child
            // too, and the fixture's destructor would delete the folder the others still write to;
            // exit() could flush inherited output a second time.
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    // All writers must have ended before the values are checked.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kValuesEach; ++i) {
            // Names run from p0v0 to p3v24, 4 * 25 = 100 values. If two writers read the same
            // state and each wrote it back, one writer's value would be missing here.
            const std::u16string name = fromUtf8("p" + std::to_string(p) + "v" + std::to_string(i));
            const auto value = queryRegistryValue(kUser, u"Software\\Shared", name);
            ASSERT_TRUE(value.has_value()) << toUtf8(name);
            // The number stays below 25, so the first byte holds all of it.
            EXPECT_EQ(value->data[0], i);
        }
    // No temporary is left behind.
    for (const auto& entry : fs::directory_iterator(hiveFile(kUser).parent_path()))
        EXPECT_TRUE(entry.path().filename() == "registry.hive" ||
                    entry.path().filename() == "registry.hive.lock")
            << entry.path();
}

}  // namespace
}  // namespace krs::platform
