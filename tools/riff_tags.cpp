#include "riff_tags.h"

#include "batch.h"
#include "system.h"

#include <krs/id8.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace krs::tool {

namespace {

constexpr uint32_t kRiff = fourCC("RIFF");
constexpr uint32_t kWave = fourCC("WAVE");
constexpr uint32_t kRmp3 = fourCC("RMP3");
constexpr uint32_t kList = fourCC("LIST");
constexpr uint32_t kInfo = fourCC("INFO");
constexpr uint32_t kFormat = fourCC("fmt ");
constexpr uint32_t kData = fourCC("data");
constexpr uint32_t kMaxFormatBytes = 64u << 10;
constexpr size_t kTagBytes = 128;
constexpr size_t kCopyBytes = 1u << 20;
constexpr uint64_t kMaxRiffSize = 0xFFFFFFFFull;

uint32_t le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void putLe32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// What the latest failing file call said, after what the tool was doing.
std::string systemCause(const std::string& what) { return what + ": " + sys::lastFailure().words; }

using sys::File;

bool readExactly(const File& file, uint64_t offset, void* buffer, size_t count)
{
    const auto got = file.readAt(offset, buffer, count);
    if (got && *got != count)
        sys::noteFailure("the file became shorter than its layout said");
    return got && *got == count;
}

// The temporary file of a rewrite in progress, removed when the process is
// interrupted: an interrupted edit leaves the original and nothing else.
// (A kill that cannot be caught leaves the temporary, under its hidden
// ".krs-partial-" name, and still the original.)
std::atomic<bool> g_pendingSet{false};
char g_pendingPath[4096];

void removePendingAndDie(int signal)
{
    if (g_pendingSet.load(std::memory_order_acquire))
        sys::unlinkNow(g_pendingPath);
    sys::dieOf(signal);
}

class PendingTemporary {
public:
    explicit PendingTemporary(const std::string& path) : m_path(path), m_interrupts(removePendingAndDie)
    {
        if (path.size() < sizeof g_pendingPath) {
            std::memcpy(g_pendingPath, path.c_str(), path.size() + 1);
            g_pendingSet.store(true, std::memory_order_release);
        }
    }
    ~PendingTemporary()
    {
        if (!m_kept)
            sys::removeFile(m_path);
        g_pendingSet.store(false, std::memory_order_release);
    }
    PendingTemporary(const PendingTemporary&) = delete;
    PendingTemporary& operator=(const PendingTemporary&) = delete;

    // The temporary has become the file: nothing to remove any more.
    void keep()
    {
        g_pendingSet.store(false, std::memory_order_release);
        m_kept = true;
    }

private:
    std::string m_path;
    sys::InterruptScope m_interrupts;
    bool m_kept = false;
};

// Appends to what `out` holds, telling `progress` how far the file has got.
class TemporaryWriter {
public:
    TemporaryWriter(File& out, const std::function<void(uint64_t)>& progress) : m_out(out), m_progress(progress) {}

    uint64_t written() const { return m_written; }

    bool append(const void* bytes, size_t count)
    {
        if (!m_out.writeAt(m_written, bytes, count))
            return false;
        m_written += count;
        if (m_progress)
            m_progress(m_written);
        return true;
    }
    // [offset, offset + count) of `in`.
    bool copy(const File& in, uint64_t offset, uint64_t count, std::vector<char>& buffer)
    {
        while (count > 0) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
            if (!readExactly(in, offset, buffer.data(), piece) || !append(buffer.data(), piece))
                return false;
            offset += piece;
            count -= piece;
        }
        return true;
    }

private:
    File& m_out;
    const std::function<void(uint64_t)>& m_progress;
    uint64_t m_written = 0;
};

std::string riffSizeField(uint64_t formEnd)
{
    std::string field;
    putLe32(field, static_cast<uint32_t>(formEnd - 8));
    return field;
}

// The new list lands where the old one stood (or after the last chunk) and
// everything after it in the form is gone, so the file may change only
// after the audio. Growth is written first, beyond the old end, so that a
// full disk fails before any old byte is touched; a later failure puts the
// old bytes back.
std::optional<std::string> saveInPlace(const std::string& path, const RiffLayout& layout,
                                       const std::string& list)
{
    const bool replacing = layout.info.has_value();
    const uint64_t at = replacing ? layout.chunks[*layout.info].offset : layout.formEnd;
    std::string block;
    if (!replacing && layout.lastPadMissing && !list.empty())
        block.push_back('\0');
    block += list;
    const uint64_t oldEnd = layout.fileSize;
    const uint64_t newEnd = at + block.size();
    if (newEnd - 8 > kMaxRiffSize)
        return "the RIFF form would pass 4 GiB";

    File file = File::open(path, File::Access::ReadWrite);
    if (!file)
        return systemCause("cannot open it for writing");
    const auto facts = file.facts();
    if (!facts || facts->size != oldEnd)
        return "the file changed while its tags were read";
    std::string old(static_cast<size_t>(oldEnd - at), '\0');
    if (!readExactly(file, at, old.data(), old.size()))
        return systemCause("cannot read it");
    uint8_t header[4];
    if (!readExactly(file, 4, header, sizeof header))
        return systemCause("cannot read it");

    const size_t overlap = std::min(block.size(), old.size());
    if (block.size() > overlap && !file.writeAt(oldEnd, block.data() + overlap, block.size() - overlap)) {
        const std::string cause = systemCause("cannot write the tags");
        (void)file.resize(oldEnd);
        return cause;
    }
    const std::string size = riffSizeField(newEnd);
    if (!file.writeAt(at, block.data(), overlap) || !file.writeAt(4, size.data(), size.size()) ||
        (newEnd < oldEnd && !file.resize(newEnd)) || !file.sync()) {
        const std::string cause = systemCause("cannot write the tags");
        (void)file.writeAt(at, old.data(), old.size());
        (void)file.writeAt(4, header, sizeof header);
        (void)file.resize(oldEnd);
        return cause;
    }
    if (!file.close())
        return systemCause("cannot write the tags");
    return std::nullopt;
}

std::optional<std::string> rewrite(const std::string& path, const RiffLayout& layout,
                                   const std::string& list, const RiffSaveOptions& options, bool dropTag)
{
    std::error_code error;
    // A link is followed: the file it names gets the new content, and the
    // temporary lies beside that file, on its file system.
    const std::filesystem::path real = std::filesystem::canonical(pathOf(path), error);
    const std::string target = error ? path : utf8Of(real);

    File in = File::open(target, File::Access::Read);
    if (!in)
        return systemCause("cannot open it");
    const auto facts = in.facts();
    if (!facts || facts->size != layout.fileSize)
        return "the file changed while its tags were read";
    // A rename would replace a file its owner made read-only, and would
    // leave its other names (hard links) with the old content.
    if (!sys::mayWrite(target))
        return systemCause("cannot open it for writing");
    if (facts->links > 1)
        return "it has other names (hard links), which a rewrite would leave with the old tags";

    const std::string temporary = temporaryNameFor(target);
    File out = File::open(temporary, File::Access::CreateNew);
    if (!out)
        return systemCause("cannot create a temporary file beside it");
    PendingTemporary pending(temporary);

    std::vector<char> buffer(kCopyBytes);
    TemporaryWriter writer(out, options.progress);
    auto fail = [&](const char* what) { return systemCause(what); };
    std::string head = "RIFF";
    putLe32(head, 0);  // the size, once it is known
    putLe32(head, layout.form);
    if (!writer.append(head.data(), head.size()))
        return fail("cannot write the temporary file");
    for (size_t i = 0; i < layout.chunks.size(); ++i) {
        const RiffChunk& chunk = layout.chunks[i];
        if (layout.info && i == *layout.info) {
            if (!writer.append(list.data(), list.size()))
                return fail("cannot write the temporary file");
            continue;
        }
        if (!writer.copy(in, chunk.offset, 8 + uint64_t{chunk.size}, buffer))
            return fail("cannot copy the file");
        if (chunk.size & 1) {
            // Every chunk keeps its pad, so that whatever follows starts even.
            char pad = 0;
            const bool last = i + 1 == layout.chunks.size();
            if (!(last && layout.lastPadMissing) && !readExactly(in, chunk.end(), &pad, 1))
                return fail("cannot copy the file");
            if (!writer.append(&pad, 1))
                return fail("cannot write the temporary file");
        }
    }
    if (!layout.info && !writer.append(list.data(), list.size()))
        return fail("cannot write the temporary file");
    const uint64_t formEnd = writer.written();
    if (formEnd - 8 > kMaxRiffSize)
        return "the RIFF form would pass 4 GiB";
    const std::string size = riffSizeField(formEnd);
    if (!out.writeAt(4, size.data(), size.size()))
        return fail("cannot write the temporary file");

    uint64_t trailing = layout.trailingBytes;
    if (dropTag && layout.trailingTag)
        trailing -= kTagBytes;
    if (trailing > 0 && !writer.copy(in, layout.fileSize - layout.trailingBytes, trailing, buffer))
        return fail("cannot copy the file");

    if (!out.takeAccess(facts->access))
        return fail("cannot give the temporary file the original's permissions");
    if (!out.sync() || !out.close())
        return fail("cannot write the temporary file");
    const auto now = in.facts();
    if (!now || now->size != facts->size || now->modified != facts->modified)
        return "the file changed while it was rewritten";
    // On Windows an open file may stand in the way of its replacement; the
    // original is read to its end anyway.
    in.close();
    if (!sys::replaceFile(temporary, target))
        return fail("cannot put the rewritten file in place");
    pending.keep();
    // The rename itself reaches the disk with the folder.
    sys::syncFolderOf(target);
    return std::nullopt;
}

}  // namespace

std::string chunkName(uint32_t id)
{
    std::string name;
    for (int shift = 0; shift < 32; shift += 8) {
        const auto c = static_cast<char>((id >> shift) & 0xFF);
        name.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    return name;
}

std::optional<RiffLayout> readRiffLayout(const std::string& path, std::string& cause)
{
    cause.clear();
    const File file = File::open(path, File::Access::Read);
    if (!file) {
        cause = sys::lastFailure().missing ? "no such file" : systemCause("cannot open it");
        return std::nullopt;
    }
    const auto facts = file.facts();
    if (!facts) {
        cause = systemCause("cannot read it");
        return std::nullopt;
    }
    if (!facts->regular) {
        cause = facts->folder ? "is a folder" : "is not a regular file";
        return std::nullopt;
    }
    RiffLayout layout;
    layout.fileSize = facts->size;
    uint8_t head[12];
    const auto got = file.readAt(0, head, sizeof head);
    if (!got) {
        cause = systemCause("cannot read it");
        return std::nullopt;
    }
    if (*got < sizeof head || le32(head) != kRiff)
        return std::nullopt;  // not RIFF: another kind of file
    layout.form = le32(head + 8);
    if (layout.form != kWave && layout.form != kRmp3)
        return std::nullopt;

    // A size that claims more than the file holds (a cut file, or a writer
    // that never came back to fill it in) is bounded by the file; one that
    // claims less leaves bytes after the form, such as an ID3v1 tag.
    const uint32_t riffSize = le32(head + 4);
    const uint64_t declaredEnd = 8 + uint64_t{riffSize};
    const uint64_t limit = riffSize >= 4 && declaredEnd <= layout.fileSize ? declaredEnd : layout.fileSize;
    uint64_t pos = 12;
    while (pos + 8 <= limit) {
        uint8_t header[12];
        if (!readExactly(file, pos, header, 8)) {
            cause = systemCause("cannot read it");
            return std::nullopt;
        }
        RiffChunk chunk{le32(header), le32(header + 4), pos, 0};
        if (chunk.end() > limit) {
            layout.damage = "its '" + chunkName(chunk.id) + "' chunk runs past the end of the " +
                            (chunk.end() > layout.fileSize ? "file" : "RIFF form");
            break;
        }
        if (chunk.id == kList && chunk.size >= 4) {
            if (!readExactly(file, chunk.dataOffset(), header + 8, 4)) {
                cause = systemCause("cannot read it");
                return std::nullopt;
            }
            chunk.listType = le32(header + 8);
            if (chunk.listType == kInfo && !layout.info)
                layout.info = layout.chunks.size();
        }
        if (chunk.id == kData && !layout.data)
            layout.data = layout.chunks.size();
        if (chunk.id == kFormat && layout.format.empty()) {
            layout.format.resize(std::min(chunk.size, kMaxFormatBytes));
            if (!readExactly(file, chunk.dataOffset(), layout.format.data(), layout.format.size())) {
                cause = systemCause("cannot read it");
                return std::nullopt;
            }
        }
        layout.chunks.push_back(chunk);
        const uint64_t next = chunk.end() + (chunk.size & 1);
        if (next > limit) {
            layout.lastPadMissing = true;
            layout.formEnd = chunk.end();
            break;
        }
        layout.formEnd = pos = next;
    }
    if (limit < layout.fileSize) {
        layout.trailingBytes = layout.fileSize - limit;
        std::array<uint8_t, kTagBytes> tag{};
        if (layout.trailingBytes >= kTagBytes &&
            readExactly(file, layout.fileSize - kTagBytes, tag.data(), tag.size()) &&
            std::memcmp(tag.data(), "TAG", 3) == 0)
            layout.trailingTag = tag;
    }
    return layout;
}

std::optional<std::vector<InfoItem>> readInfoItems(const std::string& path, const RiffLayout& layout,
                                                   std::string& cause)
{
    std::vector<InfoItem> items;
    if (!layout.info)
        return items;
    const RiffChunk& list = layout.chunks[*layout.info];
    if (list.size > kMaxInfoListBytes) {
        cause = "its INFO list is larger than 16 MiB";
        return std::nullopt;
    }
    const File file = File::open(path, File::Access::Read);
    std::string bytes(list.size - 4, '\0');
    if (!file || !readExactly(file, list.dataOffset() + 4, bytes.data(), bytes.size())) {
        cause = systemCause("cannot read its INFO list");
        return std::nullopt;
    }
    // A sub-chunk claiming more than the list holds keeps what is there.
    size_t pos = 0;
    while (pos + 8 <= bytes.size()) {
        const auto* header = reinterpret_cast<const uint8_t*>(bytes.data() + pos);
        const uint32_t id = le32(header);
        const size_t size = std::min<size_t>(le32(header + 4), bytes.size() - pos - 8);
        items.push_back({id, bytes.substr(pos + 8, size)});
        pos += 8 + size + (size & 1);
    }
    return items;
}

std::string buildInfoList(const std::vector<InfoItem>& items)
{
    std::string body;
    for (const InfoItem& item : items) {
        if (item.bytes.empty())
            continue;
        putLe32(body, item.id);
        putLe32(body, static_cast<uint32_t>(item.bytes.size()));
        body += item.bytes;
        if (item.bytes.size() & 1)
            body.push_back('\0');
    }
    if (body.empty())
        return {};
    std::string list;
    putLe32(list, kList);
    putLe32(list, static_cast<uint32_t>(body.size() + 4));
    putLe32(list, kInfo);
    return list + body;
}

std::optional<std::string> saveInfoItems(const std::string& path, const RiffLayout& layout,
                                         const std::vector<InfoItem>& items,
                                         const RiffSaveOptions& options, RiffSaveResult* result)
{
    if (!layout.damage.empty())
        return layout.damage;
    const std::string list = buildInfoList(items);
    if (list.size() > kMaxInfoListBytes)
        return "the INFO list would be larger than 16 MiB";
    const bool dropTag = options.stripTrailingTag && layout.trailingTag;
    if (!layout.info && list.empty())
        return dropTag ? stripTrailingTag(path, layout) : std::nullopt;
    const bool onlyTagAfter = layout.trailingBytes == 0 || (dropTag && layout.trailingBytes == kTagBytes);
    const bool listLast = !layout.info || *layout.info + 1 == layout.chunks.size();
    const bool inPlace = onlyTagAfter && listLast;
    if (result)
        result->rewritten = !inPlace;
    if (!inPlace)
        return rewrite(path, layout, list, options, dropTag);
    return saveInPlace(path, layout, list);
}

std::optional<std::string> stripTrailingTag(const std::string& path, const RiffLayout& layout)
{
    if (!layout.trailingTag)
        return std::nullopt;
    File file = File::open(path, File::Access::ReadWrite);
    if (!file)
        return systemCause("cannot open it for writing");
    const auto facts = file.facts();
    if (!facts || facts->size != layout.fileSize)
        return "the file changed while its tags were read";
    if (!file.resize(layout.fileSize - kTagBytes) || !file.sync() || !file.close())
        return systemCause("cannot cut the ID3v1 tag off");
    return std::nullopt;
}

}  // namespace krs::tool
