#include "media/raw_file.h"

#include <krs/platform/error.h>

#include <algorithm>
#include <new>

namespace krs {

uint32_t copyFileName(const std::u16string& name, char16_t* buffer, uint32_t count)
{
    const auto length = static_cast<uint32_t>(name.size());
    if (!buffer)
        return length;
    const uint32_t copied = std::min(length, count);
    std::copy_n(name.data(), copied, buffer);
    // Clears what the name did not fill: a 3-character name in a buffer of 5 leaves two zeros,
    // while a 5-character one leaves no terminator. The full length returned lets the caller
    // notice a cut name.
    std::fill(buffer + copied, buffer + count, u'\0');
    return length;
}

void throwLastFileError()
{
    const uint32_t error = platform::lastError();
    throwCode(error != 0 ? win32Error(error) : kFail);
}

bool fileExists(const std::u16string& name)
{
    const platform::FileHandle probe =
        platform::createFile(name, platform::kFileAccessRead, platform::kFileShareRead,
                             platform::FileDisposition::OpenExisting);
    if (!probe)
        return false;
    platform::closeFile(probe);
    return true;
}

CTarnFileImpl::~CTarnFileImpl()
{
    Close();
}

int32_t CTarnFileImpl::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    if (id == kIidFile || id == kClassRawFile)
        *out = static_cast<CTarnFile*>(this);
    else if (id == kIidAttribute)
        *out = static_cast<CTarnAttribute*>(this);
    else
        return kNoInterface;
    AddRef();
    return kOk;
}

void CTarnFileImpl::Open(uint32_t mode)
{
    // The low four bits carry the access mode, the deny flags are tested separately. A bad mode
    // throws before Close, so a file already open stays open.
    const uint32_t access = mode & 0xF;
    if (access < kOpenRead || access > kOpenCreate)
        throwCode(kFail);
    // A second open must not leave the first handle behind, held for ever.
    Close();
    // Sharing starts out full and each deny flag takes one right away from other openers.
    uint32_t share = platform::kFileShareRead | platform::kFileShareWrite;
    if (mode & kOpenDenyRead)
        share &= ~platform::kFileShareRead;
    if (mode & kOpenDenyWrite)
        share &= ~platform::kFileShareWrite;
    const uint32_t rights = access == kOpenRead
                                ? platform::kFileAccessRead
                                : platform::kFileAccessRead | platform::kFileAccessWrite;
    const platform::FileDisposition disposition = access == kOpenCreate
                                                      ? platform::FileDisposition::CreateAlways
                                                      : platform::FileDisposition::OpenExisting;
    const platform::FileHandle handle = platform::createFile(m_name, rights, share, disposition);
    if (!handle)
        throwLastFileError();
    const std::optional<uint64_t> size = platform::fileSize(handle);
    if (!size) {
        // closeFile may overwrite the last error, so the error of the size query is kept across it
        // and put back for the throw.
        const uint32_t error = platform::lastError();
        platform::closeFile(handle);
        platform::setLastError(error);
        throwLastFileError();
    }
    // Members change only once handle and size are both known; a failed open therefore leaves the
    // object closed.
    m_handle = handle;
    m_mode = mode;
    m_size = *size;
}

void CTarnFileImpl::Close()
{
    if (!m_handle)
        return;
    platform::closeFile(m_handle);
    m_handle = nullptr;
    m_size = 0;
    m_mode = 0;
}

uint32_t CTarnFileImpl::Read(void* buffer, uint32_t byteCount)
{
    uint32_t done = 0;
    if (!platform::readFile(m_handle, buffer, byteCount, &done))
        throwLastFileError();
    // Can be less than asked for, as at the end of the file, and that is no error.
    return done;
}

uint32_t CTarnFileImpl::Write(const void* buffer, uint32_t byteCount)
{
    uint32_t done = 0;
    if (!platform::writeFile(m_handle, buffer, byteCount, &done))
        throwLastFileError();
    return done;
}

int64_t CTarnFileImpl::Seek(int64_t offset, uint32_t origin)
{
    const std::optional<int64_t> position = platform::setFilePointer(m_handle, offset, origin);
    if (!position)
        throwLastFileError();
    return *position;
}

int64_t CTarnFileImpl::GetPosition()
{
    return Seek(0, kSeekCurrent);
}

int32_t CTarnFileImpl::Truncate() noexcept
{
    if (!IsWritable())
        return 0;
    return platform::setEndOfFile(m_handle) ? 1 : 0;
}

int32_t createRawFile(uint32_t first, uint32_t second, void** out)
{
    if (Id8::fromWords(first, second) != kClassRawFile || !out)
        return kFail;
    *out = static_cast<CTarnFile*>(new CTarnFileImpl);
    return kOk;
}

}  // namespace krs
