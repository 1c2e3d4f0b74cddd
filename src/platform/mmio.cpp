// The RIFF reader and writer: one window of buffered bytes over a file of
// the layer, and the chunk rules of the multimedia file functions on top.
#include <krs/platform/mmio.h>

#include <krs/platform/error.h>
#include <krs/platform/file.h>
#include <krs/platform/types.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace krs::platform {

namespace {

constexpr size_t kBufferSize = 8192;
// The four characters as a little-endian number, 'R' (0x52) lowest, which is the form readLe32
// gives for the bytes in the file.
constexpr uint32_t kRiff = 0x46464952;  // "RIFF"
constexpr uint32_t kList = 0x5453494C;  // "LIST"
// Multimedia system errors for a bad handle and a bad argument.
constexpr uint32_t kMmsysErrInvalidHandle = 5;
constexpr uint32_t kMmsysErrInvalidParam = 11;

// Puts the number together byte by byte, so neither the alignment of p nor the byte order of the
// machine matters. Each byte is widened first, because shifting a promoted int by 24 could reach
// its sign bit.
uint32_t readLe32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void writeLe32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

class MmioFile {
public:
    MmioFile(FileHandle file, uint32_t flags) : m_file(file), m_flags(flags), m_buffer(kBufferSize) {}

    FileHandle file() const { return m_file; }
    uint32_t flags() const { return m_flags; }
    int64_t position() const { return m_bufferOffset + static_cast<int64_t>(m_next); }

    // Writes the changed bytes of the window; false (last error set) when
    // they could not all be written. The bytes count as written either way,
    // so one failure is reported once.
    bool flush()
    {
        if (m_dirtyLow >= m_dirtyHigh)
            return true;
        const size_t low = m_dirtyLow;
        const size_t high = m_dirtyHigh;
        // Low at the buffer size and high at 0 mark an empty range, from which the min and max in
        // write and setInfo can grow a new one.
        m_dirtyLow = kBufferSize;
        m_dirtyHigh = 0;
        // Reading and writing share one file pointer, so it is set anew before each transfer.
        if (!setFilePointer(m_file, m_bufferOffset + static_cast<int64_t>(low), 0))
            return false;
        uint32_t done = 0;
        return writeFile(m_file, m_buffer.data() + low, static_cast<uint32_t>(high - low), &done);
    }

    int32_t read(char* into, int32_t count)
    {
        const auto wanted = static_cast<size_t>(std::max<int32_t>(count, 0));
        size_t moved = 0;
        while (moved < wanted) {
            if (m_next < m_valid) {
                const size_t step = std::min(m_valid - m_next, wanted - moved);
                std::memcpy(into + moved, m_buffer.data() + m_next, step);
                m_next += step;
                moved += step;
                continue;
            }
            if (!moveWindow(position()) || !fill())
                return -1;
            if (m_valid == 0)
                break;
        }
        return static_cast<int32_t>(moved);
    }

    int32_t write(const char* from, int32_t count)
    {
        if ((m_flags & 3) == kMmioRead) {
            setLastError(kErrorAccessDenied);
            return -1;
        }
        size_t moved = 0;
        const auto wanted = static_cast<size_t>(count);
        while (moved < wanted) {
            if (m_next == kBufferSize && !moveWindow(position()))
                return -1;
            const size_t step = std::min(kBufferSize - m_next, wanted - moved);
            std::memcpy(m_buffer.data() + m_next, from + moved, step);
            m_dirtyLow = std::min(m_dirtyLow, m_next);
            m_next += step;
            m_dirtyHigh = std::max(m_dirtyHigh, m_next);
            m_valid = std::max(m_valid, m_next);
            moved += step;
        }
        return count;
    }

    // Where a seek would go; nothing (last error set) for a position before
    // the start or beyond what 64 bits hold.
    std::optional<int64_t> target(int64_t offset, int32_t origin)
    {
        int64_t base = 0;
        if (origin == 1) {
            base = position();
        } else if (origin == 2) {
            const std::optional<uint64_t> size = fileSize(m_file);
            if (!size)
                return std::nullopt;
            // Bytes written into the window may lie beyond the file's end.
            base = static_cast<int64_t>(*size);
            if (m_valid > 0)
                base = std::max(base, m_bufferOffset + static_cast<int64_t>(m_valid));
        } else if (origin != 0) {
            setLastError(kErrorInvalidParameter);
            return std::nullopt;
        }
        if (offset < 0 ? offset < -base : offset > INT64_MAX - base) {
            setLastError(offset < 0 ? kErrorNegativeSeek : kErrorInvalidParameter);
            return std::nullopt;
        }
        return base + offset;
    }

    bool moveTo(int64_t target)
    {
        if (target >= m_bufferOffset && target <= m_bufferOffset + static_cast<int64_t>(m_valid)) {
            m_next = static_cast<size_t>(target - m_bufferOffset);
            return true;
        }
        return moveWindow(target);
    }

    int64_t seek(int64_t offset, int32_t origin)
    {
        const std::optional<int64_t> to = target(offset, origin);
        return to && moveTo(*to) ? *to : -1;
    }

    bool readExactly(void* into, int32_t count) { return read(static_cast<char*>(into), count) == count; }
    bool writeExactly(const void* from, int32_t count)
    {
        return write(static_cast<const char*>(from), count) == count;
    }

    // Hands out the buffer itself, so the caller can read or write in place and report its new
    // place through setInfo. The pointers hold until the file is closed, since the buffer is never
    // resized; what they point at changes when the window moves.
    void getInfo(MMIOINFO& info)
    {
        info = MMIOINFO{};
        info.dwFlags = m_flags | (m_dirtyLow < m_dirtyHigh ? kMmioDirty : 0);
        info.cchBuffer = static_cast<int32_t>(kBufferSize);
        info.pchBuffer = m_buffer.data();
        info.pchNext = m_buffer.data() + m_next;
        info.pchEndRead = m_buffer.data() + m_valid;
        info.pchEndWrite = m_buffer.data() + kBufferSize;
        info.lBufOffset = static_cast<int32_t>(m_bufferOffset);
        info.lDiskOffset = static_cast<int32_t>(m_bufferOffset + static_cast<int64_t>(m_valid));
    }

    // Takes back the caller's place in the buffer; bytes it wrote there
    // (between the old and the new place) count once it says kMmioDirty.
    bool setInfo(const MMIOINFO& info)
    {
        char* const begin = m_buffer.data();
        if (info.pchBuffer != begin || info.pchNext < begin || info.pchNext > begin + kBufferSize)
            return false;
        const auto next = static_cast<size_t>(info.pchNext - begin);
        const bool wrote = (info.dwFlags & kMmioDirty) != 0;
        if (next > m_valid && !wrote)
            return false;  // bytes past the read data that nobody filled
        if (wrote && (m_flags & 3) != kMmioRead) {
            // Both places enter the min and max because the caller may have moved either way.
            // Going from 12 to 212 marks bytes 12 to 212 as changed and makes at least 212 bytes
            // valid.
            m_dirtyLow = std::min({m_dirtyLow, m_next, next});
            m_dirtyHigh = std::max({m_dirtyHigh, m_next, next});
            m_valid = std::max(m_valid, next);
        }
        m_next = next;
        return true;
    }

private:
    // Moves even when the flush fails, so after a false result the position is already the new one
    // and the unwritten bytes are given up. The new window is empty until fill or write puts bytes
    // into it.
    bool moveWindow(int64_t offset)
    {
        const bool flushed = flush();
        m_bufferOffset = offset;
        m_next = 0;
        m_valid = 0;
        return flushed;
    }

    bool fill()
    {
        if (!setFilePointer(m_file, m_bufferOffset, 0))
            return false;
        uint32_t done = 0;
        const bool ok = readFile(m_file, m_buffer.data(), static_cast<uint32_t>(kBufferSize), &done);
        m_valid = done;
        return ok;
    }

    FileHandle m_file;
    uint32_t m_flags;
    std::vector<char> m_buffer;
    int64_t m_bufferOffset = 0;  // file offset of m_buffer[0]
    size_t m_valid = 0;          // bytes of the window that hold file content
    size_t m_next = 0;           // the position within the window, at most m_valid
    size_t m_dirtyLow = kBufferSize;
    size_t m_dirtyHigh = 0;
};

// The lock guards the map and the serial, not the files themselves. Each file sits behind its own
// pointer, so its address survives a rehash of the map while lookUp's result is in use.
struct MmioTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::unique_ptr<MmioFile>> files;
    uintptr_t lastSerial = 0;
};

// Never deleted, so the table can still be used while static objects are being destroyed at exit.
MmioTable& table()
{
    static MmioTable* const instance = new MmioTable;
    return *instance;
}

// The lock is released on return, so the pointer is good only until mmioClose is called for the
// handle; callers must not let the two overlap.
MmioFile* lookUp(MmioHandle handle)
{
    MmioTable& t = table();
    const std::lock_guard<std::mutex> guard(t.lock);
    const auto found = t.files.find(reinterpret_cast<uintptr_t>(handle));
    if (found == t.files.end()) {
        setLastError(kErrorInvalidHandle);
        return nullptr;
    }
    return found->second.get();
}

uint32_t openErrorFrom(uint32_t error)
{
    switch (error) {
    case kErrorFileNotFound:
        return kMmioErrFileNotFound;
    case kErrorPathNotFound:
        return kMmioErrPathNotFound;
    case kErrorAccessDenied:
        return kMmioErrAccessDenied;
    case kErrorSharingViolation:
        return kMmioErrSharingViolation;
    case kErrorNotEnoughMemory:
        return kMmioErrOutOfMemory;
    case 4:  // too many open files
        return kMmioErrTooManyOpenFiles;
    default:
        return kMmioErrCannotOpen;
    }
}

uint32_t shareFrom(uint32_t flags)
{
    // The sharing mode is one value in these bits rather than a set of flags, so it is compared as
    // a whole.
    switch (flags & 0x70) {
    case kMmioExclusive:
        return 0;
    case kMmioDenyWrite:
        return kFileShareRead;
    case kMmioDenyRead:
        return kFileShareWrite;
    default:  // compatibility mode and deny-none share everything
        return kFileShareRead | kFileShareWrite;
    }
}

// A zero id or type in the wanted chunk matches any. With no find flag the very next chunk
// matches; with several, the first one tested here decides.
bool matches(const MMCKINFO& wanted, uint32_t flags, uint32_t id, uint32_t type)
{
    if (flags & kMmioFindChunk)
        return wanted.ckid == 0 || wanted.ckid == id;
    if (flags & kMmioFindRiff)
        return id == kRiff && (wanted.fccType == 0 || wanted.fccType == type);
    if (flags & kMmioFindList)
        return id == kList && (wanted.fccType == 0 || wanted.fccType == type);
    return true;
}

}  // namespace

MmioHandle mmioOpen(std::u16string_view path, MMIOINFO* info, uint32_t flags)
{
    const uint32_t mode = flags & 3;
    const uint32_t access = mode == kMmioRead    ? kFileAccessRead
                            : mode == kMmioWrite ? kFileAccessWrite
                                                 : kFileAccessRead | kFileAccessWrite;
    const FileDisposition disposition =
        (flags & kMmioCreate) ? FileDisposition::CreateAlways : FileDisposition::OpenExisting;
    // The two mode bits can also hold 3, which is no mode; it is refused before the file is
    // touched, so kMmioCreate cannot empty a file on a bad call.
    const FileHandle file = mode > kMmioReadWrite
                                ? nullptr
                                : createFile(path, access, shareFrom(flags), disposition);
    if (!file) {
        if (info)
            info->wErrorRet = mode > kMmioReadWrite ? kMmsysErrInvalidParam : openErrorFrom(lastError());
        return nullptr;
    }
    MmioTable& t = table();
    const std::lock_guard<std::mutex> guard(t.lock);
    // Counting up before use makes the first handle 1, leaving null free to mean failure. A handle
    // is a number and not an address, so a closed one is simply not found.
    const uintptr_t serial = ++t.lastSerial;
    t.files.emplace(serial, std::make_unique<MmioFile>(file, flags));
    if (info)
        info->wErrorRet = 0;
    return reinterpret_cast<MmioHandle>(serial);
}

uint32_t mmioClose(MmioHandle handle, uint32_t)
{
    // The file leaves the table under the lock but is flushed and closed outside it, so slow
    // output does not hold up other handles. The handle is gone from then on, even if the flush
    // fails.
    std::unique_ptr<MmioFile> file;
    {
        MmioTable& t = table();
        const std::lock_guard<std::mutex> guard(t.lock);
        const auto found = t.files.find(reinterpret_cast<uintptr_t>(handle));
        if (found == t.files.end())
            return kMmsysErrInvalidHandle;
        file = std::move(found->second);
        t.files.erase(found);
    }
    // The file is closed whether or not the flush worked, and a write error is reported ahead of a
    // close error.
    const bool flushed = file->flush();
    const bool closed = closeFile(file->file());
    if (!flushed)
        return kMmioErrCannotWrite;
    return closed ? 0 : kMmioErrCannotClose;
}

int32_t mmioRead(MmioHandle handle, void* buffer, int32_t count)
{
    MmioFile* const file = lookUp(handle);
    if (!file)
        return -1;
    // A null buffer is accepted for a count of 0, where nothing is copied.
    if (count < 0 || (count > 0 && !buffer)) {
        setLastError(kErrorInvalidParameter);
        return -1;
    }
    return file->read(static_cast<char*>(buffer), count);
}

int32_t mmioWrite(MmioHandle handle, const void* buffer, int32_t count)
{
    MmioFile* const file = lookUp(handle);
    if (!file)
        return -1;
    if (count < 0 || (count > 0 && !buffer)) {
        setLastError(kErrorInvalidParameter);
        return -1;
    }
    return file->write(static_cast<const char*>(buffer), count);
}

int32_t mmioSeek(MmioHandle handle, int32_t offset, int32_t origin)
{
    MmioFile* const file = lookUp(handle);
    if (!file)
        return -1;
    const std::optional<int64_t> to = file->target(offset, origin);
    if (!to)
        return -1;
    if (*to > kMmioMaxPosition) {
        setLastError(kErrorInvalidParameter);
        return -1;
    }
    return file->moveTo(*to) ? static_cast<int32_t>(*to) : -1;
}

int64_t mmioSeek64(MmioHandle handle, int64_t offset, int32_t origin)
{
    MmioFile* const file = lookUp(handle);
    return file ? file->seek(offset, origin) : -1;
}

uint32_t mmioFlush(MmioHandle handle, uint32_t)
{
    MmioFile* const file = lookUp(handle);
    if (!file)
        return kMmsysErrInvalidHandle;
    return file->flush() ? 0 : kMmioErrCannotWrite;
}

uint32_t mmioDescend(MmioHandle handle, MMCKINFO* chunk, const MMCKINFO* parent, uint32_t flags)
{
    MmioFile* const file = lookUp(handle);
    if (!file)
        return kMmsysErrInvalidHandle;
    if (!chunk)
        return kMmsysErrInvalidParam;
    const int64_t start = file->position();
    // Sizes come from the file: every step is reckoned in 64 bits and checked
    // against the parent's end, so a damaged size ends the search instead of
    // wrapping it round; a chunk whose data would start beyond what the
    // record's 32-bit offset holds ends it too.
    const int64_t limit = parent ? int64_t{parent->dwDataOffset} + parent->cksize : INT64_MAX;
    int64_t at = start;
    while (at + 8 <= limit && at + 8 <= kMmioMaxChunkOffset) {
        uint8_t header[8];
        if (file->seek(at, 0) < 0 || !file->readExactly(header, 8))
            break;
        const uint32_t id = readLe32(header);
        const uint32_t size = readLe32(header + 4);
        const int64_t dataOffset = at + 8;
        uint32_t type = 0;
        const bool hasType = id == kRiff || id == kList;
        if (hasType) {
            uint8_t typeBytes[4];
            if (dataOffset + 4 > limit || !file->readExactly(typeBytes, 4))
                break;
            type = readLe32(typeBytes);
        }
        if (matches(*chunk, flags, id, type)) {
            chunk->ckid = id;
            chunk->cksize = size;
            chunk->fccType = type;
            chunk->dwDataOffset = static_cast<uint32_t>(dataOffset);
            chunk->dwFlags = 0;
            return 0;  // the position is after the header (and type)
        }
        at = dataOffset + size + (size & 1);
    }
    file->seek(start, 0);
    return kMmioErrChunkNotFound;
}

uint32_t mmioAscend(MmioHandle handle, MMCKINFO* chunk, uint32_t)
{
    MmioFile* const file = lookUp(handle);
    if (!file)
        return kMmsysErrInvalidHandle;
    if (!chunk)
        return kMmsysErrInvalidParam;
    const int64_t dataOffset = chunk->dwDataOffset;
    if (chunk->dwFlags & kMmioDirty) {
        const int64_t end = file->position();
        if (end < dataOffset || dataOffset < 4)
            return kMmioErrCannotSeek;
        if (end - dataOffset > int64_t{UINT32_MAX})
            return kMmioErrCannotExpand;  // no size field holds it
        const auto size = static_cast<uint32_t>(end - dataOffset);
        if (size != chunk->cksize) {
            uint8_t bytes[4];
            writeLe32(bytes, size);
            if (file->seek(dataOffset - 4, 0) < 0 || !file->writeExactly(bytes, 4))
                return kMmioErrCannotWrite;
            chunk->cksize = size;
        }
        if (size & 1) {
            const uint8_t pad = 0;
            if (file->seek(end, 0) < 0 || !file->writeExactly(&pad, 1))
                return kMmioErrCannotWrite;
        }
        chunk->dwFlags &= ~kMmioDirty;
        if (!file->flush())
            return kMmioErrCannotWrite;
    }
    const int64_t after = dataOffset + chunk->cksize + (chunk->cksize & 1);
    if (file->seek(after, 0) < 0)
        return kMmioErrCannotSeek;
    return 0;
}

uint32_t mmioCreateChunk(MmioHandle handle, MMCKINFO* chunk, uint32_t flags)
{
    MmioFile* const file = lookUp(handle);
    if (!file)
        return kMmsysErrInvalidHandle;
    if (!chunk)
        return kMmsysErrInvalidParam;
    int32_t headerSize = 8;
    if (flags & kMmioCreateRiff) {
        chunk->ckid = kRiff;
        headerSize = 12;
    } else if (flags & kMmioCreateList) {
        chunk->ckid = kList;
        headerSize = 12;
    }
    const int64_t at = file->position();
    if (at + 8 > kMmioMaxChunkOffset)
        return kMmioErrCannotExpand;
    uint8_t header[12];
    writeLe32(header, chunk->ckid);
    writeLe32(header + 4, chunk->cksize);
    writeLe32(header + 8, chunk->fccType);
    chunk->dwDataOffset = static_cast<uint32_t>(at + 8);
    chunk->dwFlags = kMmioDirty;
    if (!file->writeExactly(header, headerSize))
        return kMmioErrCannotWrite;
    return 0;
}

uint32_t mmioGetInfo(MmioHandle handle, MMIOINFO* info, uint32_t)
{
    MmioFile* const file = lookUp(handle);
    if (!file)
        return kMmsysErrInvalidHandle;
    if (!info)
        return kMmsysErrInvalidParam;
    file->getInfo(*info);
    // Has to come after getInfo, which clears the whole structure.
    info->hmmio = handle;
    return 0;
}

uint32_t mmioSetInfo(MmioHandle handle, const MMIOINFO* info, uint32_t)
{
    MmioFile* const file = lookUp(handle);
    if (!file)
        return kMmsysErrInvalidHandle;
    // A refused structure leaves the position and the changed range as they were.
    if (!info || !file->setInfo(*info))
        return kMmsysErrInvalidParam;
    return 0;
}

}  // namespace krs::platform
