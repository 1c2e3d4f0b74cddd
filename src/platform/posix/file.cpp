#include <krs/platform/file.h>

#include "posix/native_path.h"
#include "posix/oserror.h"

#include <krs/platform/error.h>
#include <krs/platform/text.h>

#include <cerrno>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krs::platform {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { ::close(m_fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

ssize_t readSome(int fd, char* into, size_t size)
{
    ssize_t count = 0;
    do {
        count = ::read(fd, into, size);
    } while (count < 0 && errno == EINTR);
    return count;
}

// Reads to the end, never holding more than maxBytes; false with the last
// error set when the file is larger or cannot be read.
bool readAll(int fd, const std::string& name, uint64_t maxBytes, std::string& data)
{
    size_t filled = 0;
    for (;;) {
        if (filled < data.size()) {
            const ssize_t count = readSome(fd, data.data() + filled, data.size() - filled);
            if (count < 0) {
                setLastError(posix::errorFromErrno(errno, name));
                return false;
            }
            if (count == 0)
                break;
            filled += static_cast<size_t>(count);
            continue;
        }
        // Everything measured is in. The file may have grown since, and some
        // files (those of /proc) report no size at all, so read on in small
        // steps until the end, within the bound.
        char chunk[4096];
        const ssize_t count = readSome(fd, chunk, sizeof chunk);
        if (count < 0) {
            setLastError(posix::errorFromErrno(errno, name));
            return false;
        }
        if (count == 0)
            break;
        if (static_cast<uint64_t>(count) > maxBytes - filled) {
            setLastError(kErrorFileTooLarge);
            return false;
        }
        data.append(chunk, static_cast<size_t>(count));
        filled += static_cast<size_t>(count);
    }
    data.resize(filled);
    return true;
}

}  // namespace

std::optional<std::string> readSmallFile(std::u16string_view path, uint64_t maxBytes)
{
    const std::optional<std::string> native = posix::nativePath(path);
    if (!native) {
        setLastError(kErrorInvalidParameter);
        return std::nullopt;
    }
    const std::string& name = *native;
    // Opened without blocking: opening a FIFO for reading waits for a writer,
    // and a device may wait for its hardware, so what the name leads to is
    // looked at before anything can wait.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        setLastError(posix::errorFromErrno(errno, name));
        return std::nullopt;
    }
    const Descriptor file(fd);
    struct stat facts {};
    if (::fstat(file.get(), &facts) != 0) {
        setLastError(posix::errorFromErrno(errno, name));
        return std::nullopt;
    }
    // A folder, pipe or device is not a file to slurp: a pipe could keep the
    // caller waiting for ever.
    if (!S_ISREG(facts.st_mode)) {
        setLastError(kErrorAccessDenied);
        return std::nullopt;
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        setLastError(posix::errorFromErrno(errno, name));
        return std::nullopt;
    }
    const auto size = static_cast<uint64_t>(facts.st_size);
    if (size > maxBytes) {
        setLastError(kErrorFileTooLarge);
        return std::nullopt;
    }
    try {
        std::string data;
        if (size > data.max_size()) {
            setLastError(kErrorNotEnoughMemory);
            return std::nullopt;
        }
        data.resize(static_cast<size_t>(size));
        if (!readAll(file.get(), name, maxBytes, data))
            return std::nullopt;
        return data;
    } catch (const std::bad_alloc&) {
        setLastError(kErrorNotEnoughMemory);
        return std::nullopt;
    } catch (const std::length_error&) {
        setLastError(kErrorNotEnoughMemory);
        return std::nullopt;
    }
}

}  // namespace krs::platform
