/*
 * Checks the reader of the module cache format against bytes made by its writer, and checks the
 * fixed pool of class stubs. twoEntries builds a file of two entries through RecordCopy and
 * appendEntry; one test reads it back field by field, and a parameterized suite damages it at
 * computed offsets and counts the entries that survive. foreignEntry lays out by hand an entry
 * with the other pointer width. The stub test works on state shared by the whole process, so it
 * resets the pool before and after itself.
 */
#include "core/class_stubs.h"
#include "core/module_cache.h"
#include "core/record_copy.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <set>
#include <string>

namespace krs {
namespace {

uint32_t someFunction(uint32_t argument) { return argument; }

// kBlockAt counts these 19 characters by number, so a path of another length needs that sum
// changed too.
const std::u16string kPath = u"/plugins/example.so";

// The block of an entry begins after the leading word, the path and its
// terminator, the time, the size and B.
constexpr size_t kBlockAt = 8 + 4 + (19 + 1) * 2 + 8 + 4 + 4;
// The block's size is the last word before the block: with kBlockAt at 68 it lies at 64.
constexpr size_t kSizeAt = kBlockAt - 4;

std::string twoEntries()
{
    static WAVEFORMATEX format{kWaveFormatPcm, 1, 8000, 16000, 2, 16, 0};
    MediaType types[2] = {{1, 1, 1, 0, sizeof format, &format}, {1, 1, 1, 0, 0, nullptr}};
    KRSClassInfo info{};
    info.size = sizeof info;
    info.classId = Id8("TFIRST  ");
    info.mediaTypes = types;
    info.mediaTypeCount = 2;
    info.classFunction2 = someFunction;
    info.displayName = u"First";
    info.extensions = u"a;b";
    // The copy is taken before info is changed for the second class, so the first entry keeps its
    // own identifier and media types.
    auto first = RecordCopy::make(info);
    info.classId = Id8("TSECOND ");
    info.mediaTypes = nullptr;
    // The names, the extensions and the function stay set, so the second entry also ends in "a;b";
    // TextWithoutTerminator relies on that.
    info.mediaTypeCount = 0;
    auto second = RecordCopy::make(info);

    std::string bytes = module_cache::header();
    module_cache::appendEntry(bytes, kPath, 1, 2, *first->info());
    module_cache::appendEntry(bytes, kPath, 3, 4, *second->info());
    return bytes;
}

template <class T>
void put(std::string& bytes, size_t at, T value)
{
    // Overwrites in place and never grows the string, so at plus the size of T must lie within it.
    // Copying bytes also allows offsets that are not aligned for T.
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

TEST(ModuleCacheFormat, EntriesComeBackAsWritten)
{
    const auto entries = module_cache::read(twoEntries());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, kPath);
    EXPECT_EQ(entries[0].fileTime, 1u);
    EXPECT_EQ(entries[0].fileSize, 2u);
    // Index 0 is classFunction1, which was left null, and index 1 is classFunction2. The reader
    // reports presence in these flags and leaves the pointers in the record null.
    EXPECT_FALSE(entries[0].hasFunction[0]);
    EXPECT_TRUE(entries[0].hasFunction[1]);
    const KRSClassInfo* info = entries[0].copy->info();
    EXPECT_EQ(info->classId, Id8("TFIRST  "));
    ASSERT_EQ(info->mediaTypeCount, 2u);
    ASSERT_NE(info->mediaTypes[0].format, nullptr);
    EXPECT_EQ(info->mediaTypes[0].format->nSamplesPerSec, 8000u);
    // A format of size 0 comes back as a null pointer, not as a pointer to no bytes.
    EXPECT_EQ(info->mediaTypes[1].format, nullptr);
    EXPECT_EQ(std::u16string(info->displayName), u"First");
    EXPECT_EQ(info->secondText, nullptr);
    EXPECT_EQ(std::u16string(info->extensions), u"a;b");
    EXPECT_EQ(info->classFunction2, nullptr);  // stubs are the system's to add
    EXPECT_EQ(entries[1].copy->info()->classId, Id8("TSECOND "));
}

// Each case damages the file one way; the entries before the damage are
// kept, the damaged one and everything after it dropped.
struct Damage {
    // Used as the test's name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::function<void(std::string&)> apply;
    size_t entriesLeft;
};

// Damage at kSizeAt or kBlockAt hits the first entry and leaves 0; damage at the file's end hits
// the second and leaves 1.
const Damage kDamage[] = {
    {"None", [](std::string&) {}, 2},
    {"LastEntryTruncated", [](std::string& b) { b.pop_back(); }, 1},
    {"PathWithoutEnd", [](std::string& b) { b.resize(8 + 4 + 6); }, 0},
    {"TrailingGarbage", [](std::string& b) { b += "xyz"; }, 2},
    {"BlockSizeAboveTheFile", [](std::string& b) { put<uint32_t>(b, kSizeAt, 1u << 30); }, 0},
    {"BlockSizeBelowTheParts",
     [](std::string& b) {
         // Taking 2 from the true size leaves a number that still fits the file but is one UTF-16
         // unit short of the parts.
         uint32_t size = 0;
         std::memcpy(&size, b.data() + kSizeAt, 4);
         put<uint32_t>(b, kSizeAt, size - 2);
     },
     0},
    {"RecordSizeBelowTheRecord",
     [](std::string& b) { put<uint32_t>(b, kBlockAt, sizeof(KRSClassInfo) - 4); }, 0},
    {"RecordSizeAboveTheBlock", [](std::string& b) { put<uint32_t>(b, kBlockAt, 1u << 20); }, 0},
    {"MediaTypeCountHuge",
     [](std::string& b) { put<uint32_t>(b, kBlockAt + offsetof(KRSClassInfo, mediaTypeCount), ~0u); },
     0},
    {"FormatSizeTooLarge",
     [](std::string& b) {
         // The first media type follows the record directly, so its fields are reached by adding
         // the record's size.
         put<uint32_t>(b, kBlockAt + sizeof(KRSClassInfo) + offsetof(MediaType, formatSize), 4000);
     },
     0},
    {"FormatPointerSet",
     [](std::string& b) {
         // Pointers to formats are stored as zero, so any other value marks a damaged entry.
         put<uintptr_t>(b, kBlockAt + sizeof(KRSClassInfo) + offsetof(MediaType, format), 1);
     },
     0},
    {"TextSizeOdd",
     [](std::string& b) { put<uintptr_t>(b, kBlockAt + offsetof(KRSClassInfo, displayName), 11); }, 0},
    {"TextWithoutTerminator",
     [](std::string& b) {
         // The second entry's last text ("a;b") is the file's last 8 bytes.
         put<char16_t>(b, b.size() - 2, u'x');
     },
     1},
    {"FactorySet",
     [](std::string& b) { put<uintptr_t>(b, kBlockAt + offsetof(KRSClassInfo, factory), 16); }, 0},
    {"ClassFunctionNotAMark",
     [](std::string& b) { put<uintptr_t>(b, kBlockAt + offsetof(KRSClassInfo, classFunction1), 1); },
     0},
};

class ModuleCacheDamage : public testing::TestWithParam<Damage> {};

TEST_P(ModuleCacheDamage, DropsWhatDoesNotAddUp)
{
    // Built afresh for each case, so one case's damage cannot reach the next.
    std::string bytes = twoEntries();
    GetParam().apply(bytes);
    EXPECT_EQ(module_cache::read(bytes).size(), GetParam().entriesLeft);
}

INSTANTIATE_TEST_SUITE_P(ModuleCache, ModuleCacheDamage, testing::ValuesIn(kDamage),
                         [](const auto& c) { return std::string(c.param.name); });

// An entry as the build of the other architecture writes it: pointer fields
// of the other width, so every field after the category moves.
std::string foreignEntry()
{
    const bool wide = sizeof(void*) == 4;  // the other build's pointers
    const size_t pointer = wide ? 8 : 4;
    const size_t recordSize = wide ? 184 : 136;
    const size_t typesField = 24;
    const size_t countField = typesField + pointer;
    const size_t moduleField = wide ? 40 : 32;
    // Five pointer widths lie between the two fields. With 4-byte pointers the offsets are 28 for
    // the count, 32 for the module, 52 for the display name and 68 for the value; with 8-byte
    // pointers they are 32, 40, 80 and 112.
    const size_t displayField = moduleField + 5 * pointer;
    const size_t valueField = displayField + 4 * pointer;
    std::string block(recordSize, '\0');
    put<uint32_t>(block, 0, static_cast<uint32_t>(recordSize));
    put<uint64_t>(block, 8, Id8("TFOREIGN").value());
    put<uint64_t>(block, 16, Id8("TNBASE  ").value());
    put<uint32_t>(block, countField, 0);
    const uint64_t handle = wide ? 0x00007F0012345000ull : 0x12345000ull;
    // Copies just the other build's pointer width; the narrow handle fits in 32 bits, so its low
    // four bytes hold it whole.
    std::memcpy(block.data() + moduleField, &handle, pointer);
    const uint64_t displaySize = 16;  // "Foreign" and its terminator
    std::memcpy(block.data() + displayField, &displaySize, pointer);
    put<uint32_t>(block, valueField, 0);
    const std::u16string display = u"Foreign";
    block.append(reinterpret_cast<const char*>(display.c_str()), 16);

    std::string bytes = module_cache::header();
    bytes.append(4, '\0');
    bytes.append(reinterpret_cast<const char*>(kPath.c_str()), (kPath.size() + 1) * 2);
    // Fills the time (8 bytes) and the file size (4 bytes) with arbitrary values.
    bytes.append(12, '\1');
    const auto size = static_cast<uint32_t>(block.size());
    bytes.append(reinterpret_cast<const char*>(&size), 4);
    return bytes + block;
}

TEST(ModuleCacheFormat, ACacheOfTheOtherArchitectureIsRefused)
{
    // The header is this build's own, so the refusal has to come from the entry's layout.
    EXPECT_TRUE(module_cache::read(foreignEntry()).empty());
}

TEST(ClassStubs, AFixedPoolHandedOutInOrderAndReset)
{
    class_stubs::reset();
    // A set drops duplicates, so reaching the full capacity proves that the stubs are distinct.
    std::set<ClassFunction> handed;
    for (size_t i = 0; i < class_stubs::kStubCapacity; ++i) {
        const ClassFunction stub = class_stubs::hand(nullptr, nullptr, 1);
        ASSERT_NE(stub, nullptr);
        handed.insert(stub);
    }
    EXPECT_EQ(handed.size(), class_stubs::kStubCapacity);
    EXPECT_EQ(class_stubs::hand(nullptr, nullptr, 1), nullptr);  // exhausted: absent
    EXPECT_EQ(class_stubs::used(), class_stubs::kStubCapacity);

    class_stubs::reset();
    const ClassFunction first = class_stubs::hand(nullptr, nullptr, 2);
    EXPECT_EQ(class_stubs::used(), 1u);
    EXPECT_EQ(first(9), 0u);  // bound to no system: answers 0
    // A retired stub stays callable, so a caller still holding the pointer gets 0.
    class_stubs::retire(first);
    EXPECT_EQ(first(9), 0u);
    class_stubs::reset();
}

}  // namespace
}  // namespace krs
