// Where krs tags finds a WAVE file's INFO list, and how it writes one back:
// in place after the audio, or through a temporary file, the audio always
// byte for byte.

#include "riff_tags.h"

#include "system.h"

#include "support/file_size_limit.h"

#include <krs/id8.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace krs::tool {
namespace {

namespace fs = std::filesystem;

std::string le32(uint32_t value)
{
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    return out;
}

std::string idText(uint32_t id) { return le32(id); }

std::string chunk(const char* id, const std::string& bytes, bool pad = true)
{
    return std::string(id, 4) + le32(static_cast<uint32_t>(bytes.size())) + bytes +
           (pad && (bytes.size() & 1) ? std::string(1, '\0') : "");
}

std::string infoList(const std::vector<InfoItem>& items)
{
    std::string body = "INFO";
    for (const InfoItem& item : items)
        body += chunk(idText(item.id).c_str(), item.bytes);
    return chunk("LIST", body);
}

std::string riff(const std::string& body, const char* form = "WAVE")
{
    return "RIFF" + le32(static_cast<uint32_t>(body.size() + 4)) + form + body;
}

const std::string kFormat = std::string("\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00", 16);
const std::string kAudio = [] {
    std::string audio;
    for (int i = 0; i < 200; ++i)
        audio.push_back(static_cast<char>(i * 37 + 11));
    return audio;
}();
const std::vector<InfoItem> kOldItems = {{fourCC("INAM"), std::string("Old Title\0", 10)},
                                         {fourCC("ISFT"), std::string("Writer 1.0\0", 11)}};
const std::vector<InfoItem> kNewItems = {{fourCC("INAM"), std::string("A New Title\0", 12)},
                                         {fourCC("IART"), std::string("Somebody\0", 9)}};

std::string tagBlock()
{
    std::string tag(128, '\0');
    tag.replace(0, 8, "TAGTitle");
    return tag;
}

// A folder whose name is not ASCII, as the tool's strings are UTF-8 paths.
class TempFolder {
public:
    explicit TempFolder(std::string name = "krs_riff_tags_" + std::to_string(std::random_device()()))
    {
        m_path = fs::temp_directory_path() / pathOf(name + "_\u97F3\u00E9");
        fs::create_directories(m_path);
    }
    ~TempFolder() { fs::remove_all(m_path); }
    std::string write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(m_path / pathOf(name), std::ios::binary | std::ios::trunc) << bytes;
        return file(name);
    }
    std::string file(const std::string& name) const { return utf8Of(m_path / pathOf(name)); }
    const fs::path& path() const { return m_path; }
    // Temporary files a save left behind.
    std::vector<std::string> partials() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_path))
            if (utf8Of(entry.path().filename()).starts_with(".krs-partial"))
                found.push_back(utf8Of(entry.path().filename()));
        return found;
    }

private:
    fs::path m_path;
};

std::string readAll(const std::string& path)
{
    std::ifstream in(pathOf(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

RiffLayout layoutOf(const std::string& path)
{
    std::string cause;
    const auto layout = readRiffLayout(path, cause);
    EXPECT_TRUE(layout) << cause;
    return layout.value_or(RiffLayout{});
}

std::string idsOf(const RiffLayout& layout)
{
    std::string ids;
    for (const RiffChunk& c : layout.chunks)
        ids += (ids.empty() ? "" : " ") + idText(c.id);
    return ids;
}

struct LayoutCase {
    const char* name;
    std::string bytes;
    std::string ids;
    bool listBeforeData;
    bool damaged;
    bool lastPadMissing;
    uint64_t trailingBytes;
    bool trailingTag;
};

TEST(RiffTags, LayoutFindsTheListWhereverItLies)
{
    const std::string fmt = chunk("fmt ", kFormat);
    const std::string data = chunk("data", kAudio);
    const std::string list = infoList(kOldItems);
    // A writer that never filled the size in.
    std::string unfilled = riff(fmt + data + list);
    unfilled.replace(4, 4, le32(0xFFFFFFFF));
    const LayoutCase cases[] = {
        {"BeforeData", riff(fmt + list + data), "fmt  LIST data", true, false, false, 0, false},
        {"AfterData", riff(fmt + data + list), "fmt  data LIST", false, false, false, 0, false},
        {"OddDataAtTheEnd", riff(fmt + chunk("data", "abc", false)), "fmt  data", false, false, true, 0, false},
        {"CutData", riff(fmt + data).substr(0, 60), "fmt ", false, true, false, 0, false},
        {"TrailingTag", riff(fmt + data) + tagBlock(), "fmt  data", false, false, false, 128, true},
        {"TrailingJunk", riff(fmt + data) + "junk!", "fmt  data", false, false, false, 5, false},
        {"UnfilledSize", unfilled, "fmt  data LIST", false, false, false, 0, false},
    };
    TempFolder folder;
    for (const LayoutCase& c : cases) {
        const RiffLayout layout = layoutOf(folder.write(c.name, c.bytes));
        EXPECT_EQ(idsOf(layout), c.ids) << c.name;
        EXPECT_EQ(layout.listBeforeData(), c.listBeforeData) << c.name;
        EXPECT_EQ(!layout.damage.empty(), c.damaged) << c.name << ": " << layout.damage;
        EXPECT_EQ(layout.lastPadMissing, c.lastPadMissing) << c.name;
        EXPECT_EQ(layout.trailingBytes, c.trailingBytes) << c.name;
        EXPECT_EQ(layout.trailingTag.has_value(), c.trailingTag) << c.name;
    }
    // Other kinds of file are not refused as damaged: the caller tries them
    // as something else.
    for (const std::string& other : {std::string("ID3\x03\0\0\0\0\0\0", 10), riff(fmt, "AVI ")}) {
        std::string cause = "unset";
        EXPECT_FALSE(readRiffLayout(folder.write("other", other), cause));
        EXPECT_EQ(cause, "");
    }
    std::string cause;
    EXPECT_FALSE(readRiffLayout(folder.file("missing.wav"), cause));
    EXPECT_EQ(cause, "no such file");
    EXPECT_FALSE(readRiffLayout(utf8Of(folder.path()), cause));
    EXPECT_EQ(cause, "is a folder");
}

TEST(RiffTags, ListReadingStaysInsideTheList)
{
    TempFolder folder;
    // The second entry claims more than the list holds: what is there is kept.
    const std::string list = chunk("LIST", "INFO" + chunk("INAM", std::string("Name\0", 5)) + "ICMT" +
                                               le32(1000) + "short");
    const std::string path = folder.write("a.wav", riff(chunk("fmt ", kFormat) + list + chunk("data", kAudio)));
    std::string cause;
    const auto items = readInfoItems(path, layoutOf(path), cause);
    ASSERT_TRUE(items) << cause;
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].bytes, std::string("Name\0", 5));
    EXPECT_EQ((*items)[1].bytes, "short");
}

struct SaveCase {
    const char* name;
    std::string bytes;
    bool strip;
    bool rewritten;
    std::string ids;       // chunks after the save
    std::string trailing;  // bytes after the form after the save
};

TEST(RiffTags, SaveKeepsTheAudioAndEveryOtherChunk)
{
    const std::string fmt = chunk("fmt ", kFormat);
    const std::string data = chunk("data", kAudio);
    const std::string oldList = infoList(kOldItems);
    const std::string longList = infoList({{fourCC("ICMT"), std::string(300, 'c')}});
    const std::string junk = chunk("JUNK", std::string(6, '\0'));
    const std::string tag = tagBlock();
    const SaveCase cases[] = {
        {"BeforeData", riff(fmt + oldList + data), false, true, "fmt  LIST data", ""},
        {"LastGrows", riff(fmt + data + oldList), false, false, "fmt  data LIST", ""},
        {"LastShrinks", riff(fmt + data + longList), false, false, "fmt  data LIST", ""},
        {"NoList", riff(fmt + data), false, false, "fmt  data LIST", ""},
        {"NotLast", riff(fmt + data + oldList + junk), false, true, "fmt  data LIST JUNK", ""},
        {"OddDataWithoutPad", riff(fmt + chunk("data", kAudio + "x", false)), false, false, "fmt  data LIST", ""},
        {"TagKept", riff(fmt + data) + tag, false, true, "fmt  data LIST", tag},
        {"TagStripped", riff(fmt + data + oldList) + tag, true, false, "fmt  data LIST", ""},
        {"TagStrippedInRewrite", riff(fmt + oldList + data) + tag, true, true, "fmt  LIST data", ""},
    };
    TempFolder folder;
    for (const SaveCase& c : cases) {
        const std::string path = folder.write(c.name, c.bytes);
        const RiffLayout before = layoutOf(path);
        ASSERT_TRUE(before.data) << c.name;
        const RiffChunk oldData = before.chunks[*before.data];
        const std::string audio = c.bytes.substr(oldData.dataOffset(), oldData.size);

        RiffSaveOptions options;
        options.stripTrailingTag = c.strip;
        RiffSaveResult result;
        const auto failure = saveInfoItems(path, before, kNewItems, options, &result);
        ASSERT_FALSE(failure) << c.name << ": " << *failure;
        EXPECT_EQ(result.rewritten, c.rewritten) << c.name;

        const std::string after = readAll(path);
        const RiffLayout layout = layoutOf(path);
        EXPECT_EQ(idsOf(layout), c.ids) << c.name;
        EXPECT_TRUE(layout.damage.empty()) << c.name << ": " << layout.damage;
        EXPECT_FALSE(layout.lastPadMissing) << c.name;
        EXPECT_EQ(after.substr(after.size() - layout.trailingBytes), c.trailing) << c.name;
        EXPECT_EQ(after.substr(4, 4), le32(static_cast<uint32_t>(after.size() - c.trailing.size() - 8))) << c.name;
        const RiffChunk newData = layout.chunks[*layout.data];
        EXPECT_EQ(after.substr(newData.dataOffset(), newData.size), audio) << c.name;
        std::string cause;
        const auto items = readInfoItems(path, layout, cause);
        ASSERT_TRUE(items) << c.name << ": " << cause;
        ASSERT_EQ(items->size(), kNewItems.size()) << c.name;
        for (size_t i = 0; i < items->size(); ++i)
            EXPECT_EQ((*items)[i].bytes, kNewItems[i].bytes) << c.name;
        EXPECT_EQ(folder.partials(), std::vector<std::string>{}) << c.name;
    }
}

TEST(RiffTags, NoItemsLeavesNoList)
{
    TempFolder folder;
    const std::string fmt = chunk("fmt ", kFormat);
    const std::string data = chunk("data", kAudio);
    for (const std::string& bytes : {riff(fmt + infoList(kOldItems) + data), riff(fmt + data + infoList(kOldItems))}) {
        const std::string path = folder.write("a.wav", bytes);
        ASSERT_FALSE(saveInfoItems(path, layoutOf(path), {}, {}));
        EXPECT_EQ(readAll(path), riff(fmt + data));
    }
}

TEST(RiffTags, RewriteKeepsPermissionsAndFollowsLinks)
{
    TempFolder folder;
    const std::string path =
        folder.write("real.wav", riff(chunk("fmt ", kFormat) + infoList(kOldItems) + chunk("data", kAudio)));
    fs::permissions(pathOf(path), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string link = folder.file("link.wav");
    fs::create_symlink("real.wav", pathOf(link));

    RiffSaveResult result;
    ASSERT_FALSE(saveInfoItems(link, layoutOf(link), kNewItems, {}, &result));
    ASSERT_TRUE(result.rewritten);
    EXPECT_TRUE(fs::is_symlink(pathOf(link)));
    std::string cause;
    const auto items = readInfoItems(path, layoutOf(path), cause);
    ASSERT_TRUE(items && !items->empty());
    EXPECT_EQ(items->front().bytes, kNewItems.front().bytes);
    EXPECT_EQ(fs::status(pathOf(path)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A second name of the file would keep the old tags: refused.
TEST(RiffTags, RewriteRefusesAFileWithOtherNames)
{
    TempFolder folder;
    const std::string path =
        folder.write("real.wav", riff(chunk("fmt ", kFormat) + infoList(kOldItems) + chunk("data", kAudio)));
    fs::create_hard_link(pathOf(path), folder.path() / "second.wav");
    const std::string before = readAll(path);
    const auto failure = saveInfoItems(path, layoutOf(path), kNewItems, {});
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("hard links"), std::string::npos) << *failure;
    EXPECT_TRUE(readAll(path) == before);
    EXPECT_EQ(folder.partials(), std::vector<std::string>{});
}

// An interrupt half-way through a rewrite removes the temporary file before
// the process ends; the original is untouched.
TEST(RiffTags, InterruptedRewriteLeavesOnlyTheOriginal)
{
    // The child of a death test runs the test again from its start (on
    // Windows as a new process), so both take the folder named here.
    const char* given = std::getenv("KRS_RIFF_INTERRUPT_FOLDER");
    const std::string name = given ? given : "krs_riff_interrupt_" + std::to_string(sys::processId());
    setenv("KRS_RIFF_INTERRUPT_FOLDER", name.c_str(), 1);
    TempFolder folder(name);
    const std::string bytes =
        riff(chunk("fmt ", kFormat) + infoList(kOldItems) + chunk("data", std::string(3 << 20, 'a')));
    const std::string path = folder.write("a.wav", bytes);
    const RiffLayout layout = layoutOf(path);
    for (const int signal : {SIGINT, SIGTERM}) {
        EXPECT_EXIT(
            {
                RiffSaveOptions options;
                options.progress = [&](uint64_t written) {
                    if (written > (1u << 20))
                        std::raise(signal);
                };
                saveInfoItems(path, layout, kNewItems, options);
                std::exit(0);  // not interrupted: the test fails
            },
            [](int status) { return status != 0; }, "")
            << signal;
        EXPECT_TRUE(readAll(path) == bytes) << signal;
        EXPECT_EQ(folder.partials(), std::vector<std::string>{}) << signal;
    }
}

TEST(RiffTags, FailedSaveLeavesTheFileAsItWas)
{
    TempFolder folder;
    const std::string fmt = chunk("fmt ", kFormat);
    const std::string data = chunk("data", std::string(64 << 10, 'a'));
    const std::vector<InfoItem> bigger = {{fourCC("ICMT"), std::string(4000, 'c')}};
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t limit;  // the temporary file of a rewrite, or the growth in place, passes it
    };
    const std::string listLast = riff(fmt + data + infoList(kOldItems));
    const Case cases[] = {
        {"Rewrite", riff(fmt + infoList(kOldItems) + data), 32 << 10},
        // Part of the growth fits: the file must lose it again.
        {"InPlace", listLast, listLast.size() + 100},
    };
    for (const Case& c : cases) {
        const std::string path = folder.write(std::string(c.name) + ".wav", c.bytes);
        const RiffLayout layout = layoutOf(path);
        std::optional<std::string> failure;
        {
            const test::FileSizeLimit limit(c.limit);
            failure = saveInfoItems(path, layout, bigger, {});
        }
        EXPECT_TRUE(failure) << c.name;
        const std::string after = readAll(path);
        EXPECT_TRUE(after == c.bytes) << c.name << ": " << after.size() << " bytes, not " << c.bytes.size();
    }
    EXPECT_EQ(folder.partials(), std::vector<std::string>{});
}

TEST(RiffTags, DamagedFilesAreNotSaved)
{
    TempFolder folder;
    // A data chunk cut short: a list written after the file's end would be
    // read as audio by every reader that believes the chunk's size.
    const std::string bytes = riff(chunk("fmt ", kFormat) + chunk("data", kAudio)).substr(0, 100);
    const std::string path = folder.write("cut.wav", bytes);
    const auto failure = saveInfoItems(path, layoutOf(path), kNewItems, {});
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("'data' chunk runs past the end of the file"), std::string::npos) << *failure;
    EXPECT_EQ(readAll(path), bytes);
}

}  // namespace
}  // namespace krs::tool
