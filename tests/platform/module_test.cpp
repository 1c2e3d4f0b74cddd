/*
 * Tests the module layer against small shared libraries in the platform folder under
 * KRS_TEST_MODULE_DIR: loading, lookup by name or address, symbols and resources, then file facts,
 * canonical paths and the current folder. Loads are counted for the whole process, so a test that
 * loads a module releases it once per load, and later tests depend on that. A failure is checked
 * in two steps: first the null, false or empty result, then lastError(), read before another layer
 * call can replace it. Tests that move the current folder hold a CurrentFolderGuard.
 */
#include <krs/platform/module.h>

#include "support/temp_folder.h"

#include <krs/platform/error.h>
#include <krs/platform/file.h>
#include <krs/platform/path.h>
#include <krs/platform/resource.h>
#include <krs/platform/text.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace krs::platform {
namespace {

namespace fs = std::filesystem;

// KRS_TEST_MODULE_DIR must be a macro for a string literal, because it is joined with "/platform"
// by the compiler.
std::u16string moduleFolder() { return fromUtf8(KRS_TEST_MODULE_DIR "/platform"); }
std::u16string modulePath(std::u16string_view file) { return joinPath(moduleFolder(), file); }
// Resolves symbolic links and dot parts through the file system and throws when the path does not
// exist, so pass only existing files or folders.
std::u16string canonical(const std::u16string& path) { return fs::canonical(path).u16string(); }

// A fresh folder for files a test makes, removed afterwards.
// Restores the process's current folder when a test changed it.
class CurrentFolderGuard {
public:
    CurrentFolderGuard() : m_saved(fs::current_path()) {}
    ~CurrentFolderGuard() { fs::current_path(m_saved); }

private:
    fs::path m_saved;
};

using Answer = int (*)();

// Serves only as an address inside the test program; its result is not used.
int localFunction() { return 0; }

TEST(ModuleLoad, CountsUsesAndDetectsTheStaleHandle)
{
    const std::u16string path = modulePath(u"plain.so");
    const ModuleHandle first = loadModule(path);
    ASSERT_NE(first, nullptr);
    // A second load of the same file gives the same handle and counts a second use, so two
    // releases are owed from here on.
    EXPECT_EQ(loadModule(path), first);
    const auto answer = reinterpret_cast<Answer>(moduleSymbol(first, "krsTestPlainAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);

    EXPECT_TRUE(releaseModule(first));
    // One use is left after the first release, so the module is still found; the next release ends
    // it.
    EXPECT_EQ(findLoadedModule(path), first);
    EXPECT_TRUE(releaseModule(first));
    EXPECT_EQ(findLoadedModule(path), nullptr);
    EXPECT_EQ(lastError(), kErrorModNotFound);

    // The count is used up. From here each call must recognise the old handle as stale without
    // relying on what it pointed to.
    EXPECT_FALSE(releaseModule(first));
    EXPECT_EQ(lastError(), kErrorInvalidHandle);
    EXPECT_EQ(moduleSymbol(first, "krsTestPlainAnswer"), nullptr);
    EXPECT_EQ(lastError(), kErrorInvalidHandle);
    EXPECT_FALSE(moduleFileName(first));
    EXPECT_TRUE(findResource(first, 256, 101).empty());
    EXPECT_EQ(lastError(), kErrorInvalidHandle);
}

TEST(ModuleLoad, HandleNeverHandedOutIsRefused)
{
    // A static variable has a real address in the program's own data, so this pointer is readable
    // and yet no handle that loadModule gave out.
    static int notAModule;
    const auto forged = reinterpret_cast<ModuleHandle>(&notAModule);
    EXPECT_FALSE(releaseModule(forged));
    EXPECT_EQ(lastError(), kErrorInvalidHandle);
    EXPECT_EQ(moduleSymbol(forged, "krsTestPlainAnswer"), nullptr);
    EXPECT_FALSE(moduleFileName(forged));
    EXPECT_FALSE(releaseModule(nullptr));
}

TEST(ModuleLoad, AnyNameOfTheFileGivesTheSameModule)
{
    const CurrentFolderGuard guard;
    const ModuleHandle byPath = loadModule(modulePath(u"plain.so"));
    ASSERT_NE(byPath, nullptr);
    // The path leaves the platform folder, enters it again and doubles a separator, but ends at
    // the same file.
    EXPECT_EQ(loadModule(moduleFolder() + u"/../platform//plain.so"), byPath);
    ASSERT_TRUE(setCurrentDirectory(moduleFolder()));
    // Resolved against the folder set just above; without that change "./plain.so" would name
    // another place.
    EXPECT_EQ(loadModule(u"./plain.so"), byPath);
    EXPECT_EQ(findLoadedModule(u"plain.so"), byPath);  // a bare name, as Windows finds it
    // Three loads succeeded above, so three releases are owed; findLoadedModule adds none.
    for (int use = 0; use < 3; ++use)
        EXPECT_TRUE(releaseModule(byPath));
    EXPECT_EQ(findLoadedModule(u"plain.so"), nullptr);
}

TEST(ModuleLoad, FailsForWhatIsNoModule)
{
    const krs::test::TempFolder temp;
    // Covers an empty name, a missing file, a missing folder, a file that is no library, a folder
    // and a bare library name. All of them must end in the same error code.
    const std::vector<std::u16string> paths = {
        u"",
        temp.path("missing.so"),
        temp.path("missing/plain.so"),
        temp.write("text.so", "not an object file"),
        temp.path(""),
        u"krs-no-such-library.so",
    };
    for (const std::u16string& path : paths) {
        SCOPED_TRACE(toUtf8(path));
        // Clears the code so that an error left by the previous round cannot satisfy the check
        // below.
        setLastError(0);
        EXPECT_EQ(loadModule(path), nullptr);
        EXPECT_EQ(lastError(), kErrorModNotFound);
    }
}

TEST(ModuleLookup, FindingCountsNoUse)
{
    const ModuleHandle module = loadModule(modulePath(u"plain.so"));
    ASSERT_NE(module, nullptr);
    // The symbol's address lies within the loaded module, which is what lets moduleFromAddress
    // lead back to the handle.
    const void* symbol = moduleSymbol(module, "krsTestPlainAnswer");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(findLoadedModule(modulePath(u"plain.so")), module);
        EXPECT_EQ(moduleFromAddress(symbol), module);
    }
    // Six lookups came before this, yet a single release must unload the module; had a lookup
    // counted as a use, the next check would still find it.
    EXPECT_TRUE(releaseModule(module));
    EXPECT_EQ(findLoadedModule(modulePath(u"plain.so")), nullptr);
}

TEST(ModuleLookup, FromAddressNamesProgramAndLibraries)
{
    // A null handle stands for the running program here, whereas releaseModule refuses null.
    const std::optional<std::u16string> program = moduleFileName(nullptr);
    ASSERT_TRUE(program);
    EXPECT_EQ(*program, canonical(*program));
    EXPECT_EQ(splitPath(*program).name, u"krs_platform_tests");
    // The program also has a handle of its own that is not null, and both forms must give the same
    // file name.
    const ModuleHandle self = moduleFromAddress(reinterpret_cast<const void*>(&localFunction));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(moduleFileName(self), program);

    // lastError is defined in the layer, so this check needs the layer linked as a shared library;
    // linked statically, the address would belong to the test program.
    const ModuleHandle layer = moduleFromAddress(reinterpret_cast<const void*>(&lastError));
    ASSERT_NE(layer, nullptr);
    const std::optional<std::u16string> layerFile = moduleFileName(layer);
    ASSERT_TRUE(layerFile);
    EXPECT_EQ(splitPath(*layerFile).name, u"libkrsplatform");
    EXPECT_EQ(*layerFile, canonical(*layerFile));

    // The stack belongs to no loaded file, so a valid address can still have no module.
    const int onTheStack = 0;
    EXPECT_EQ(moduleFromAddress(&onTheStack), nullptr);
    EXPECT_EQ(lastError(), kErrorModNotFound);
    EXPECT_EQ(moduleFromAddress(nullptr), nullptr);
}

TEST(ModuleLookup, SymbolsOfDependenciesAreNotTheModules)
{
    const ModuleHandle dependent = loadModule(modulePath(u"dependent.so"));
    ASSERT_NE(dependent, nullptr);
    const auto answer = reinterpret_cast<Answer>(moduleSymbol(dependent, "krsTestDependentAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 102);
    // The loader would find this in the linked library.
    EXPECT_EQ(moduleSymbol(dependent, "krsTestResourcesMarker"), nullptr);
    // The handle is good and only the name is absent, hence a different code from the one for a
    // stale handle. A symbol found only in a dependency and one found nowhere are reported alike.
    EXPECT_EQ(lastError(), kErrorProcNotFound);
    EXPECT_EQ(moduleSymbol(dependent, "krsNoSuchSymbol"), nullptr);
    EXPECT_EQ(lastError(), kErrorProcNotFound);
    EXPECT_TRUE(releaseModule(dependent));
}

// std::span has no equality operator, so the bytes are copied into a vector that the test can
// compare and print.
std::vector<uint8_t> bytesOf(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

TEST(ModuleResource, FindsTheModulesOwnResources)
{
    const ModuleHandle module = loadModule(modulePath(u"resources.so"));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(bytesOf(findResource(module, 256, 101)),
              (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40, 0x50}));
    // The span counts bytes, two for each UTF-16 unit: the five letters of "Hello" take 10 bytes,
    // and 10 / 2 gives 5. A stored terminator would make the string longer and fail the
    // comparison.
    const std::span<const uint8_t> text = findResource(module, 6, 7);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size() / 2),
              u"Hello");

    struct Missing {
        uint32_t type;
        uint32_t id;
        uint32_t error;
    };
    // The code tells which level of the lookup failed: type 256 exists but holds no usable 999 or
    // 102, while type 999 does not exist at all.
    for (const Missing& m : {Missing{256, 999, kErrorResourceNameNotFound},
                             Missing{256, 102, kErrorResourceNameNotFound},  // entry without bytes
                             Missing{999, 101, kErrorResourceTypeNotFound}}) {
        // Packs both numbers into one for the failure message: type 256 with id 999 shows as
        // 256999.
        SCOPED_TRACE(m.type * 1000 + m.id);
        EXPECT_TRUE(findResource(module, m.type, m.id).empty());
        EXPECT_EQ(lastError(), m.error);
    }
    EXPECT_TRUE(releaseModule(module));
}

TEST(ModuleResource, ModulesWithoutTableHaveNone)
{
    const ModuleHandle plain = loadModule(modulePath(u"plain.so"));
    const ModuleHandle dependent = loadModule(modulePath(u"dependent.so"));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(dependent, nullptr);
    EXPECT_TRUE(findResource(plain, 256, 101).empty());
    EXPECT_EQ(lastError(), kErrorResourceDataNotFound);
    // The table of the library it links is in reach of the loader's lookup,
    // yet it is not the module's.
    EXPECT_TRUE(findResource(dependent, 256, 101).empty());
    EXPECT_EQ(lastError(), kErrorResourceDataNotFound);
    // The loader brought this library in as a dependency of dependent.so. Finding it counts no
    // use, so the test owes no release for it.
    const ModuleHandle linked = findLoadedModule(u"resources.so");
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(findResource(linked, 256, 101).size(), 5u);
    EXPECT_TRUE(findResource(nullptr, 256, 101).empty());  // the program has no table
    EXPECT_TRUE(releaseModule(dependent));
    EXPECT_TRUE(releaseModule(plain));
}

TEST(ModuleFileName, StaysRightAfterTheFolderChanges)
{
    const CurrentFolderGuard guard;
    const std::u16string linkedPath = modulePath(u"resources.so");
    // A library that is already loaded would be reused under the name it was first loaded by, and
    // the relative name this test is about would never arise.
    ASSERT_EQ(findLoadedModule(linkedPath), nullptr) << "an earlier test kept it loaded";
    // Loaded from inside its folder, the dependent module finds the library
    // it links as "./resources.so": a name relative to a folder we then leave.
    ASSERT_TRUE(setCurrentDirectory(moduleFolder()));
    const ModuleHandle dependent = loadModule(modulePath(u"dependent.so"));
    ASSERT_NE(dependent, nullptr);
    const krs::test::TempFolder elsewhere;
    // From here "./resources.so" no longer leads to the library, so a file name worked out from
    // the loader's relative name would be wrong.
    ASSERT_TRUE(setCurrentDirectory(elsewhere.path("")));
    const ModuleHandle linked = findLoadedModule(u"resources.so");
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(moduleFileName(linked), canonical(linkedPath));
    EXPECT_EQ(moduleFileName(dependent), canonical(modulePath(u"dependent.so")));
    // Resources must stay readable after the move as well, not only the file name.
    EXPECT_EQ(findResource(linked, 256, 101).size(), 5u);
    EXPECT_TRUE(releaseModule(dependent));
}

struct FileTimeCase {
    const char* name;
    int64_t seconds;  // since 1970-01-01
    // Added to the seconds, also before 1970: -1 s and 500000000 ns together mean half a second
    // before the epoch.
    int64_t nanoseconds;
    // Counts steps of 100 ns since 1601-01-01, that is 116444736000000000 + seconds * 10000000 +
    // nanoseconds / 100. For 1000000000 s and 123456789 ns this gives 126444736001234567; the last
    // 89 ns are dropped.
    uint64_t fileTime;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FileTimeCase& c, std::ostream* os) { *os << c.name; }

const FileTimeCase kFileTimes[] = {
    {"UnixEpoch", 0, 0, 116444736000000000},
    {"BillionSeconds", 1000000000, 123456789, 126444736001234567},
    {"HalfSecondBeforeEpoch", -1, 500000000, 116444735995000000},
    {"Past2038", 4102444800, 0, 157469184000000000},
};

class ModuleFileFacts : public testing::TestWithParam<FileTimeCase> {};

TEST_P(ModuleFileFacts, GivesWriteTimeSinceSixteenOhOneAndSize)
{
    const krs::test::TempFolder temp;
    const std::u16string file = temp.write("data.bin", std::string(1234, 'x'));
    const auto written = std::chrono::sys_time<std::chrono::nanoseconds>(
        std::chrono::seconds(GetParam().seconds) + std::chrono::nanoseconds(GetParam().nanoseconds));
    const auto stamp = std::chrono::file_clock::from_sys(written);
    std::error_code error;
    // The overload with an error code does not throw, so a refused time leads to the fallback
    // below. The time is also read back, since it may be stored differently without an error.
    fs::last_write_time(file, stamp, error);
    // A standard library with a 32-bit time (the i386 one) cannot set 2100,
    // though the layer must read it: let the system's touch set it then.
    if (error || fs::last_write_time(file) != stamp) {
        // Adding 1000000000 and cutting off the first digit pads the fraction to nine places:
        // 123456789 stays as it is, and 0 becomes "000000000".
        const std::string touch = "touch -d @" + std::to_string(GetParam().seconds) + "." +
                                  std::to_string(GetParam().nanoseconds + 1000000000).substr(1) +
                                  " '" + fs::path(file).string() + "' 2>/dev/null";
        if (std::system(touch.c_str()) != 0)
            GTEST_SKIP() << "no way here to give a file that time";
    }
    const std::optional<FileFacts> facts = fileFacts(file);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->lastWriteTime, GetParam().fileTime);
    EXPECT_EQ(facts->size, 1234u);
    EXPECT_FALSE(facts->isFolder);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Module, ModuleFileFacts, testing::ValuesIn(kFileTimes),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(ModuleFileFacts, FolderAndMissingPaths)
{
    const krs::test::TempFolder temp;
    const std::optional<FileFacts> folder = fileFacts(temp.path(""));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->isFolder);
    EXPECT_TRUE(pathExists(temp.path("")));

    const std::u16string file = temp.write("file.txt", "abc");
    EXPECT_TRUE(pathExists(file));
    struct Missing {
        std::u16string path;
        uint32_t error;
    };
    // The system answers ENOENT for both of the first two paths, so telling a missing file from a
    // missing folder takes a look at the parent. The third path uses a regular file as a folder.
    for (const Missing& m : {Missing{temp.path("missing.txt"), kErrorFileNotFound},
                             Missing{temp.path("missing/file.txt"), kErrorPathNotFound},
                             Missing{file + u"/inside", kErrorPathNotFound}}) {
        SCOPED_TRACE(toUtf8(m.path));
        EXPECT_FALSE(fileFacts(m.path));
        EXPECT_EQ(lastError(), m.error);
        // Each of the three functions has to set the code itself, so it is cleared between them.
        setLastError(0);
        EXPECT_FALSE(pathExists(m.path));
        EXPECT_EQ(lastError(), m.error);
        setLastError(0);
        EXPECT_FALSE(shortPathName(m.path));
        EXPECT_EQ(lastError(), m.error);
    }
}

TEST(ModuleShortPath, IsTheCanonicalAbsolutePath)
{
    const krs::test::TempFolder temp;
    fs::create_directory(temp.folder() / "sub");
    const std::u16string file = temp.write("sub/file.txt", "abc");
    fs::create_symlink(temp.folder() / "sub", temp.folder() / "link");
    // The temporary folder may itself be reached through a symbolic link, so the expected path is
    // resolved too instead of being put together from temp.
    const std::u16string expected = canonical(file);
    EXPECT_EQ(shortPathName(temp.path("link/../sub/./file.txt")), expected);
    EXPECT_EQ(shortPathName(temp.path("link/file.txt")), expected);

    // Declared after temp and therefore destroyed first, so the process has left the folder by the
    // time temp is destroyed.
    const CurrentFolderGuard guard;
    ASSERT_TRUE(setCurrentDirectory(temp.path("sub")));
    EXPECT_EQ(shortPathName(u"file.txt"), expected);
    EXPECT_EQ(currentDirectory(), canonical(temp.path("sub")));
}

TEST(ModuleCurrentFolder, MissingFolderIsRefused)
{
    const krs::test::TempFolder temp;
    const std::optional<std::u16string> before = currentDirectory();
    ASSERT_TRUE(before);
    EXPECT_FALSE(setCurrentDirectory(temp.path("missing")));
    // Same distinction as for files: only the last part is missing here, while below its parent is
    // missing too.
    EXPECT_EQ(lastError(), kErrorFileNotFound);
    EXPECT_FALSE(setCurrentDirectory(temp.path("missing/deeper")));
    EXPECT_EQ(lastError(), kErrorPathNotFound);
    // No guard is needed in this test, because both changes must be refused and leave the folder
    // as it was.
    EXPECT_EQ(currentDirectory(), before);
}

}  // namespace
}  // namespace krs::platform
