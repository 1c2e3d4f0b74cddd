// Open files over POSIX descriptors, with the Windows share modes.
#include <krs/platform/file.h>

#include "posix/native_path.h"
#include "posix/oserror.h"

#include <krs/platform/error.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krs::platform {

namespace {

struct OpenFile {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    uint32_t access = 0;
    uint32_t share = 0;
    std::string name;  // for the error numbers that depend on the path
};

// Every open handle, and through it the share claims of this process. The
// handle value is a serial number that is never reused, so a closed handle
// is recognised as unknown.
struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<OpenFile>> files;
    uintptr_t lastSerial = 0;
};

HandleTable& table()
{
    static HandleTable* const instance = new HandleTable;  // outlives static destructors
    return *instance;
}

std::shared_ptr<OpenFile> lookUp(FileHandle handle)
{
    HandleTable& t = table();
    const std::lock_guard<std::mutex> guard(t.lock);
    const auto found = t.files.find(reinterpret_cast<uintptr_t>(handle));
    if (found == t.files.end()) {
        setLastError(kErrorInvalidHandle);
        return nullptr;
    }
    return found->second;
}

// The open file, when the handle was opened with the access a call needs.
std::shared_ptr<OpenFile> lookUpFor(FileHandle handle, uint32_t access)
{
    std::shared_ptr<OpenFile> file = lookUp(handle);
    if (file && !(file->access & access)) {
        setLastError(kErrorAccessDenied);
        return nullptr;
    }
    return file;
}

// Two openers of one file get along when each shares what the other does.
bool compatible(uint32_t accessA, uint32_t shareA, uint32_t accessB, uint32_t shareB)
{
    return (accessA & ~shareB) == 0 && (accessB & ~shareA) == 0;
}

// Share claims between processes are open-file-description locks on bytes
// far beyond any real file end, one byte for each thing an opener does or
// refuses. Such locks belong to the descriptor and end with it, and they
// never stand in the way of reading or writing.
constexpr off_t kClaimBase = 0x7FFF'FFFF'FFFF'FF00;
enum Claim : off_t { kHoldsRead = 0, kHoldsWrite = 1, kRefusesRead = 2, kRefusesWrite = 3 };

enum class ClaimResult { Taken, Conflict, Unsupported };

// The lock record of `length` claim bytes from `first`.
struct flock claimBytes(short type, off_t first, off_t length)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kClaimBase + first;
    lock.l_len = length;
    return lock;
}

bool lockClaim(int fd, Claim claim)
{
    struct flock lock = claimBytes(F_RDLCK, claim, 1);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True when another descriptor (of any process) holds the claim.
bool claimHeldElsewhere(int fd, Claim claim)
{
    struct flock lock = claimBytes(F_WRLCK, claim, 1);
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return false;
    return lock.l_type != F_UNLCK;
}

// Claims first, checks after: two openers racing each other may then both
// fail, but never both succeed against each other's share mode.
ClaimResult takeClaims(int fd, uint32_t access, uint32_t share)
{
    std::vector<Claim> mine;
    if (access & kFileAccessRead)
        mine.push_back(kHoldsRead);
    if (access & kFileAccessWrite)
        mine.push_back(kHoldsWrite);
    if (!(share & kFileShareRead))
        mine.push_back(kRefusesRead);
    if (!(share & kFileShareWrite))
        mine.push_back(kRefusesWrite);
    for (Claim claim : mine) {
        if (!lockClaim(fd, claim))
            return ClaimResult::Unsupported;  // no such locks here, or none for this descriptor
    }
    const bool conflict =
        ((access & kFileAccessRead) && claimHeldElsewhere(fd, kRefusesRead)) ||
        ((access & kFileAccessWrite) && claimHeldElsewhere(fd, kRefusesWrite)) ||
        (!(share & kFileShareRead) && claimHeldElsewhere(fd, kHoldsRead)) ||
        (!(share & kFileShareWrite) && claimHeldElsewhere(fd, kHoldsWrite));
    return conflict ? ClaimResult::Conflict : ClaimResult::Taken;
}

void dropClaims(int fd)
{
    struct flock lock = claimBytes(F_UNLCK, 0, 4);
    ::fcntl(fd, F_OFD_SETLK, &lock);
}

std::mutex g_faultLock;
std::optional<uint64_t> g_writesLeft;

// How many of count bytes the test hook lets through.
uint32_t allowedByFaultHook(uint32_t count)
{
    const std::lock_guard<std::mutex> guard(g_faultLock);
    if (!g_writesLeft)
        return count;
    const uint64_t allowed = std::min<uint64_t>(count, *g_writesLeft);
    *g_writesLeft -= allowed;
    return static_cast<uint32_t>(allowed);
}

}  // namespace

FileHandle createFile(std::u16string_view path, uint32_t access, uint32_t share,
                      FileDisposition disposition)
{
    access &= kFileAccessRead | kFileAccessWrite;
    share &= kFileShareRead | kFileShareWrite;
    const std::optional<std::string> name = posix::nativePath(path);
    if (!name || name->empty() || access == 0) {
        setLastError(kErrorInvalidParameter);
        return nullptr;
    }
    int flags = O_CLOEXEC | O_NONBLOCK;  // a FIFO must not keep the open waiting
    flags |= access == kFileAccessRead    ? O_RDONLY
             : access == kFileAccessWrite ? O_WRONLY
                                          : O_RDWR;
    if (disposition != FileDisposition::OpenExisting)
        flags |= O_CREAT;
    // CreateAlways empties the file only after the share check: an opener
    // that is refused must not have destroyed the other opener's data.
    const int fd = ::open(name->c_str(), flags, 0666);
    if (fd < 0) {
        setLastError(posix::errorFromErrno(errno, *name));
        return nullptr;
    }
    auto file = std::make_shared<OpenFile>();
    file->fd = fd;
    file->access = access;
    file->share = share;
    file->name = *name;
    auto fail = [&](uint32_t error) {
        ::close(fd);
        setLastError(error);
        return nullptr;
    };
    struct stat facts {};
    if (::fstat(fd, &facts) != 0)
        return fail(posix::errorFromErrno(errno, *name));
    // Folders, pipes and devices are not files here, as on Windows, where
    // they are reached only through names of their own.
    if (!S_ISREG(facts.st_mode))
        return fail(kErrorAccessDenied);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file->device = facts.st_dev;
    file->inode = facts.st_ino;

    HandleTable& t = table();
    const std::lock_guard<std::mutex> guard(t.lock);
    for (const auto& [serial, other] : t.files) {
        if (other->device == file->device && other->inode == file->inode &&
            !compatible(access, share, other->access, other->share))
            return fail(kErrorSharingViolation);
    }
    if (takeClaims(fd, access, share) == ClaimResult::Conflict)
        return fail(kErrorSharingViolation);
    if (disposition == FileDisposition::CreateAlways && facts.st_size != 0 &&
        ::ftruncate(fd, 0) != 0)
        return fail(posix::errorFromErrno(errno, *name));
    const uintptr_t serial = ++t.lastSerial;
    t.files.emplace(serial, std::move(file));
    return reinterpret_cast<FileHandle>(serial);
}

bool closeFile(FileHandle handle)
{
    std::shared_ptr<OpenFile> file;
    {
        HandleTable& t = table();
        const std::lock_guard<std::mutex> guard(t.lock);
        const auto found = t.files.find(reinterpret_cast<uintptr_t>(handle));
        if (found == t.files.end()) {
            setLastError(kErrorInvalidHandle);
            return false;
        }
        file = std::move(found->second);
        t.files.erase(found);
        // Claims end before the table lets a newcomer in.
        dropClaims(file->fd);
    }
    ::close(file->fd);
    return true;
}

bool readFile(FileHandle handle, void* buffer, uint32_t count, uint32_t* done)
{
    if (done)
        *done = 0;
    const std::shared_ptr<OpenFile> file = lookUpFor(handle, kFileAccessRead);
    if (!file)
        return false;
    auto* into = static_cast<char*>(buffer);
    uint32_t moved = 0;
    while (moved < count) {
        const ssize_t n = ::read(file->fd, into + moved, count - moved);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            setLastError(posix::errorFromErrno(errno, file->name));
            if (done)
                *done = moved;
            return false;
        }
        if (n == 0)
            break;
        moved += static_cast<uint32_t>(n);
    }
    if (done)
        *done = moved;
    return true;
}

bool writeFile(FileHandle handle, const void* buffer, uint32_t count, uint32_t* done)
{
    if (done)
        *done = 0;
    const std::shared_ptr<OpenFile> file = lookUpFor(handle, kFileAccessWrite);
    if (!file)
        return false;
    const uint32_t allowed = allowedByFaultHook(count);
    const auto* from = static_cast<const char*>(buffer);
    uint32_t moved = 0;
    while (moved < allowed) {
        const ssize_t n = ::write(file->fd, from + moved, allowed - moved);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            setLastError(n < 0 ? posix::errorFromErrno(errno, file->name) : kErrorDiskFull);
            if (done)
                *done = moved;
            return false;
        }
        moved += static_cast<uint32_t>(n);
    }
    if (done)
        *done = moved;
    if (allowed < count) {
        setLastError(kErrorDiskFull);
        return false;
    }
    return true;
}

std::optional<int64_t> setFilePointer(FileHandle handle, int64_t offset, uint32_t origin)
{
    const std::shared_ptr<OpenFile> file = lookUp(handle);
    if (!file)
        return std::nullopt;
    int64_t base = 0;
    if (origin == 1) {
        base = ::lseek(file->fd, 0, SEEK_CUR);
    } else if (origin == 2) {
        struct stat facts {};
        base = ::fstat(file->fd, &facts) == 0 ? facts.st_size : -1;
    } else if (origin != 0) {
        setLastError(kErrorInvalidParameter);
        return std::nullopt;
    }
    if (base < 0) {
        setLastError(posix::errorFromErrno(errno, file->name));
        return std::nullopt;
    }
    if (offset < 0 ? offset < -base : offset > INT64_MAX - base) {
        setLastError(offset < 0 ? kErrorNegativeSeek : kErrorInvalidParameter);
        return std::nullopt;
    }
    const off_t position = ::lseek(file->fd, base + offset, SEEK_SET);
    if (position < 0) {
        setLastError(posix::errorFromErrno(errno, file->name));
        return std::nullopt;
    }
    return position;
}

std::optional<uint64_t> fileSize(FileHandle handle)
{
    const std::shared_ptr<OpenFile> file = lookUp(handle);
    if (!file)
        return std::nullopt;
    struct stat facts {};
    if (::fstat(file->fd, &facts) != 0) {
        setLastError(posix::errorFromErrno(errno, file->name));
        return std::nullopt;
    }
    return static_cast<uint64_t>(facts.st_size);
}

bool setEndOfFile(FileHandle handle)
{
    const std::shared_ptr<OpenFile> file = lookUpFor(handle, kFileAccessWrite);
    if (!file)
        return false;
    const off_t position = ::lseek(file->fd, 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(file->fd, position) != 0) {
        setLastError(posix::errorFromErrno(errno, file->name));
        return false;
    }
    return true;
}

void failFileWritesAfter(std::optional<uint64_t> bytes)
{
    const std::lock_guard<std::mutex> guard(g_faultLock);
    g_writesLeft = bytes;
}

}  // namespace krs::platform
