#include "media/riff_file.h"

#include <krs/platform/error.h>

#include <algorithm>
#include <climits>

namespace krs {

namespace {

using namespace platform;

// Open flags by access mode: reading shares everything; writing keeps other
// writers out; every mode is buffered.
constexpr uint32_t kReadFlags = kMmioAllocBuffer | kMmioRead;
constexpr uint32_t kReadWriteFlags = kMmioAllocBuffer | kMmioDenyWrite | kMmioReadWrite;
constexpr uint32_t kCreateFlags = kMmioAllocBuffer | kMmioCreate | kMmioDenyWrite | kMmioReadWrite;

int32_t resultOf(uint32_t mmioResult)
{
    return mmioResult == 0 ? kOk : mmioError(mmioResult);
}

// Counts are signed there: one call moves at most 2^31 - 1 bytes.
int32_t transferCount(uint32_t byteCount)
{
    return static_cast<int32_t>(std::min<uint32_t>(byteCount, INT32_MAX));
}

// The mmio calls answer -1 on failure and give no reason, so the reason is taken from the
// platform's last error.
uint32_t transferred(int32_t done)
{
    if (done == -1)
        throwLastFileError();
    return static_cast<uint32_t>(done);
}

}  // namespace

CTarnRiffFileImpl::~CTarnRiffFileImpl()
{
    Close();
}

int32_t CTarnRiffFileImpl::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    if (id == kIidFile)
        *out = static_cast<CTarnFile*>(this);
    else if (id == kClassRiffFile)
        *out = static_cast<CTarnRiffFile*>(this);
    else if (id == kIidAttribute)
        *out = static_cast<CTarnAttribute*>(this);
    else
        return kNoInterface;
    AddRef();
    return kOk;
}

void CTarnRiffFileImpl::requireOpen() const
{
    if (!m_handle)
        throwCode(kFail);
}

void CTarnRiffFileImpl::Open(uint32_t mode)
{
    uint32_t flags = 0;
    switch (mode & 0xF) {
    case kOpenRead:
        flags = kReadFlags;
        break;
    case kOpenReadWrite:
        flags = kReadWriteFlags;
        break;
    case kOpenCreate:
        flags = kCreateFlags;
        break;
    default:
        throwCode(kFail);
    }
    // A second open must not leave the first handle behind, held for ever.
    Close();
    MMIOINFO info{};
    const MmioHandle handle = mmioOpen(m_name, &info, flags);
    if (!handle)
        throwCode(mmioError(info.wErrorRet));
    const int64_t end = mmioSeek64(handle, 0, kSeekEnd);
    if (end < 0 || mmioSeek64(handle, 0, kSeekStart) != 0) {
        mmioClose(handle, 0);
        throwCode(mmioError(kMmioErrCannotSeek));
    }
    m_handle = handle;
    m_size = static_cast<uint64_t>(end);
    m_mode = mode;
}

void CTarnRiffFileImpl::Close()
{
    if (!m_handle)
        return;
    // Innermost first, and before the handle closes: ascending from a created chunk is what writes
    // its final size into the header. Results are dropped, so closing goes on after a failed
    // ascent.
    while (!m_chunks.empty()) {
        mmioAscend(m_handle, &m_chunks.back(), 0);
        m_chunks.pop_back();
    }
    mmioClose(m_handle, 0);
    // Size and mode stay, unlike in the raw file, so GetSize and IsWritable still answer for the
    // last open.
    m_handle = nullptr;
}

uint32_t CTarnRiffFileImpl::Read(void* buffer, uint32_t byteCount)
{
    requireOpen();
    // Clears any older error, so that a failure which sets none is thrown as kFail and not as an
    // unrelated code.
    setLastError(0);
    return transferred(mmioRead(m_handle, buffer, transferCount(byteCount)));
}

uint32_t CTarnRiffFileImpl::Write(const void* buffer, uint32_t byteCount)
{
    requireOpen();
    setLastError(0);
    return transferred(mmioWrite(m_handle, buffer, transferCount(byteCount)));
}

int64_t CTarnRiffFileImpl::Seek(int64_t offset, uint32_t origin)
{
    requireOpen();
    return mmioSeek64(m_handle, offset, static_cast<int32_t>(origin));
}

int64_t CTarnRiffFileImpl::GetPosition()
{
    requireOpen();
    return mmioSeek64(m_handle, 0, kSeekCurrent);
}

int32_t CTarnRiffFileImpl::CreateChunkById(uint32_t chunkId, uint32_t flags)
{
    MMCKINFO chunk{};
    chunk.ckid = chunkId;
    // The filled-in chunk lives in a local here; callers get at the stored copy through
    // GetCurrentChunk.
    return CreateChunk(&chunk, flags);
}

int32_t CTarnRiffFileImpl::CreateChunk(MMCKINFO* chunk, uint32_t flags)
{
    requireOpen();
    if (!chunk)
        return kFail;
    const uint32_t result = mmioCreateChunk(m_handle, chunk, flags);
    // Pushed whatever the outcome: every create is matched by one ascent.
    m_chunks.push_back(*chunk);
    return resultOf(result);
}

int32_t CTarnRiffFileImpl::DescendById(uint32_t chunkId, uint32_t flags)
{
    MMCKINFO chunk{};
    chunk.ckid = chunkId;
    return Descend(&chunk, flags);
}

int32_t CTarnRiffFileImpl::Descend(MMCKINFO* chunk, uint32_t flags)
{
    requireOpen();
    if (!chunk)
        return kFail;
    // The innermost entered chunk bounds a search; at the top level there is no parent. The
    // pointer leads into the vector, so it must be used before push_back, which may move the
    // elements.
    const MMCKINFO* parent = m_chunks.empty() ? nullptr : &m_chunks.back();
    const uint32_t result = mmioDescend(m_handle, chunk, parent, flags);
    // A failed descent enters nothing and the depth stays, so it must not be matched by an Ascend,
    // unlike a failed create.
    if (result != 0)
        return mmioError(result);
    m_chunks.push_back(*chunk);
    return kOk;
}

int32_t CTarnRiffFileImpl::Ascend()
{
    requireOpen();
    if (m_chunks.empty())
        throwCode(kFail);
    const uint32_t result = mmioAscend(m_handle, &m_chunks.back(), 0);
    // Popped even when the ascent failed, so the depth drops by one with each call that gets this
    // far.
    m_chunks.pop_back();
    return resultOf(result);
}

MMCKINFO* CTarnRiffFileImpl::GetCurrentChunk()
{
    if (m_chunks.empty())
        throwCode(kFail);
    // Points at the stored entry that Ascend will use, so changes through it count. It holds only
    // until the next create, descent, ascent or close.
    return &m_chunks.back();
}

int32_t CTarnRiffFileImpl::GetIoInfo(MMIOINFO* info) noexcept
{
    return resultOf(mmioGetInfo(m_handle, info, 0));
}

int32_t CTarnRiffFileImpl::SetIoInfo(const MMIOINFO* info) noexcept
{
    return resultOf(mmioSetInfo(m_handle, info, 0));
}

int32_t createRiffFile(uint32_t first, uint32_t second, void** out)
{
    if (Id8::fromWords(first, second) != kClassRiffFile || !out)
        return kFail;
    *out = static_cast<CTarnRiffFile*>(new CTarnRiffFileImpl);
    return kOk;
}

}  // namespace krs
