#pragma once

// The RIFF side of krs tags: where a WAVE (or RMP3) file keeps its INFO list,
// and writing an edited list back wherever it lies.
//
// The library's WAVE file reader reads only a list that follows the audio
// and saves only one that is the last chunk of the form. Files made by
// ffmpeg, libsndfile and many editors put the list before the audio or other
// chunks after it, so the tool walks the form itself:
//
// - a list that is the form's last chunk (or a new list, when the file has
//   none) is written in place after the audio, the audio bytes untouched;
// - anywhere else, the whole file is written to a temporary file beside it,
//   every chunk copied byte for byte with the new list in the old one's
//   place, and renamed over the original only when it is complete and on
//   the disk. A rewrite that is killed leaves the original as it was.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace krs::tool {

// One sub-chunk of an INFO list: its identifier and its bytes as stored.
struct InfoItem {
    uint32_t id = 0;
    std::string bytes;
};

struct RiffChunk {
    uint32_t id = 0;
    uint32_t size = 0;      // the header's size, without the pad byte
    uint64_t offset = 0;    // of the 8-byte header
    uint32_t listType = 0;  // of a "LIST" chunk; 0 for others

    uint64_t dataOffset() const { return offset + 8; }
    uint64_t end() const { return offset + 8 + size; }  // before any pad byte
};

// What a walk over the form found. Chunks are those that lie whole inside
// the form; sizes are checked against the file before anything is read.
struct RiffLayout {
    uint32_t form = 0;  // "WAVE" or "RMP3"
    uint64_t fileSize = 0;
    std::vector<RiffChunk> chunks;
    // Where the last whole chunk ends, its pad byte included when the file
    // has it (a file may end right after an odd-sized last chunk).
    uint64_t formEnd = 12;
    bool lastPadMissing = false;
    std::optional<size_t> info;    // index of the first "LIST"/"INFO" chunk
    std::optional<size_t> data;    // index of the "data" chunk
    std::string format;            // the "fmt " chunk's bytes (at most 64 KiB)
    // Why the file's tags must not be saved: a chunk that runs past the end
    // of the file (a cut file) would swallow whatever is written after it.
    std::string damage;
    // A 128-byte ID3v1 tag after the form, as taggers append to MPEG in RIFF.
    std::optional<std::array<uint8_t, 128>> trailingTag;
    uint64_t trailingBytes = 0;    // bytes after the form, the tag included

    bool listBeforeData() const { return info && data && *info < *data; }
};

// A chunk identifier for messages: its four characters, '?' for any that is
// not printable ASCII.
std::string chunkName(uint32_t id);

// The largest INFO list read; a list claiming more is refused rather than
// loaded whole into memory.
inline constexpr uint32_t kMaxInfoListBytes = 16u << 20;

// Reads the layout of the file at `path`. Nothing, with the cause in
// `cause`, when it cannot be read or is not a RIFF form of type "WAVE" or
// "RMP3" ("not RIFF" is then left empty so that the caller may try other
// kinds of file).
std::optional<RiffLayout> readRiffLayout(const std::string& path, std::string& cause);

// The entries of the file's INFO list in stored order (none without a list).
// Nothing, with the cause, when the list cannot be read.
std::optional<std::vector<InfoItem>> readInfoItems(const std::string& path, const RiffLayout& layout,
                                                   std::string& cause);

// The bytes of a "LIST"/"INFO" chunk holding `items` in order, each padded
// to an even size; items without bytes are left out, and so is the whole
// list when nothing is left (an empty string).
std::string buildInfoList(const std::vector<InfoItem>& items);

struct RiffSaveOptions {
    bool stripTrailingTag = false;
    // Heard after each piece of a rewrite reaches the temporary file, with the
    // bytes written so far; tests use it to stop a rewrite half-way.
    std::function<void(uint64_t)> progress;
};

struct RiffSaveResult {
    bool rewritten = false;  // through a temporary file, not in place
};

// Writes `items` as the file's INFO list (see the top of this file), and
// drops a trailing ID3v1 tag when asked. The layout must be the file's, read
// just before. The cause in words when the file is left as it was.
std::optional<std::string> saveInfoItems(const std::string& path, const RiffLayout& layout,
                                         const std::vector<InfoItem>& items,
                                         const RiffSaveOptions& options,
                                         RiffSaveResult* result = nullptr);

// Drops a trailing ID3v1 tag in place (a cut after the audio).
std::optional<std::string> stripTrailingTag(const std::string& path, const RiffLayout& layout);

}  // namespace krs::tool
