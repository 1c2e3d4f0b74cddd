#pragma once

// libsndfile's virtual I/O over a library file object, for the reader and
// the writer on libsndfile: the files are opened, shared and named the way
// the library does it, and a file error comes back as the library's code.

#include <krs/guard.h>
#include <krs/file.h>

#include <sndfile.h>

#include <algorithm>
#include <cstdint>

namespace krs::codec {

struct SoundFileIo {
    CTarnFile* file = nullptr;
    sf_count_t size = 0;        // follows the writes, which the file object's GetSize does not
    int32_t lastError = kOk;    // the code of the last file operation that failed
    // Kept here, as libsndfile asks for it between most reads and the file
    // object would ask the system each time.
    sf_count_t position = 0;

    static SF_VIRTUAL_IO callbacks() { return {length, seek, read, write, tell}; }

private:
    static SoundFileIo* of(void* user) { return static_cast<SoundFileIo*>(user); }
    static sf_count_t length(void* user) { return of(user)->size; }
    static sf_count_t seek(sf_count_t offset, int whence, void* user)
    {
        SoundFileIo* io = of(user);
        try {
            if (io->position < 0)
                io->position = io->file->GetPosition();
            sf_count_t target = offset;
            if (whence == SEEK_CUR)
                target += io->position;
            else if (whence == SEEK_END)
                target += io->size;
            else if (whence != SEEK_SET)
                return -1;
            if (target < 0)
                return -1;
            if (target == io->position)
                return target;
            io->position = io->file->Seek(target, kSeekStart);
            return io->position;
        } catch (...) {
            const int32_t code = currentExceptionCode();
            io->lastError = code;
            io->position = -1;
            return -1;
        }
    }
    static sf_count_t read(void* buffer, sf_count_t count, void* user)
    {
        SoundFileIo* io = of(user);
        auto* out = static_cast<uint8_t*>(buffer);
        sf_count_t done = 0;
        try {
            while (done < count) {
                const auto piece = static_cast<uint32_t>(std::min<sf_count_t>(count - done, 1 << 30));
                const uint32_t got = io->file->Read(out + done, piece);
                if (got == 0)
                    break;
                done += got;
            }
        } catch (...) {
            const int32_t code = currentExceptionCode();
            io->lastError = code;
            io->position = -1;  // unknown now: asked of the file again
        }
        if (io->position >= 0)
            io->position += done;
        return done;
    }
    static sf_count_t write(const void* buffer, sf_count_t count, void* user)
    {
        SoundFileIo* io = of(user);
        const auto* in = static_cast<const uint8_t*>(buffer);
        sf_count_t done = 0;
        try {
            while (done < count) {
                const auto piece = static_cast<uint32_t>(std::min<sf_count_t>(count - done, 1 << 30));
                const uint32_t put = io->file->Write(in + done, piece);
                if (put == 0)
                    break;
                done += put;
            }
        } catch (...) {
            const int32_t code = currentExceptionCode();
            io->lastError = code;
            io->position = -1;
        }
        if (io->position >= 0) {
            io->position += done;
            io->size = std::max(io->size, io->position);
        }
        return done;
    }
    static sf_count_t tell(void* user)
    {
        SoundFileIo* io = of(user);
        if (io->position >= 0)
            return io->position;
        try {
            io->position = io->file->GetPosition();
            return io->position;
        } catch (...) {
            const int32_t code = currentExceptionCode();
            io->lastError = code;
            return -1;
        }
    }
};

}  // namespace krs::codec
