#pragma once

// Buffered RIFF file I/O with the semantics of the Windows multimedia file
// functions: the same open flags, chunk records, descend/ascend/create rules
// and error numbers, over the layer's own files (so share modes and the
// write fault hook of file.h apply here too).

#include <krs/platform/api.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace krs::platform {

using MmioHandle = struct MmioTag*;

// The chunk-information record: 20 bytes.
struct MMCKINFO {
    uint32_t ckid;          // chunk identifier
    uint32_t cksize;        // data size; for "RIFF" and "LIST" it counts the type
    uint32_t fccType;       // form or list type of "RIFF" and "LIST"
    uint32_t dwDataOffset;  // file offset of the data (of the type for "RIFF"/"LIST")
    uint32_t dwFlags;       // kMmioDirty: write the size back on ascent
};
static_assert(sizeof(MMCKINFO) == 20 && offsetof(MMCKINFO, dwFlags) == 16);

// The buffered-I/O state record, in the Windows field order. mmioGetInfo
// opens the buffer to the caller: bytes from pchNext up to pchEndRead are
// read data, the caller may fill up to pchEndWrite, then hands the record
// back with mmioSetInfo (with kMmioDirty in dwFlags when it wrote).
struct MMIOINFO {
    uint32_t dwFlags;
    uint32_t fccIOProc;
    void* pIOProc;
    uint32_t wErrorRet;  // the error of a failed mmioOpen
    void* htask;
    int32_t cchBuffer;
    char* pchBuffer;
    char* pchNext;
    char* pchEndRead;
    char* pchEndWrite;
    int32_t lBufOffset;   // file offset of the buffer's first byte (low 32 bits past 2 GiB)
    int32_t lDiskOffset;  // file offset just after the buffered bytes (likewise)
    uint32_t adwInfo[3];
    uint32_t dwReserved1;
    uint32_t dwReserved2;
    MmioHandle hmmio;
};
#if defined(__i386__)
static_assert(sizeof(MMIOINFO) == 72);
#endif

// Open flags.
inline constexpr uint32_t kMmioRead = 0;
inline constexpr uint32_t kMmioWrite = 1;
inline constexpr uint32_t kMmioReadWrite = 2;
inline constexpr uint32_t kMmioExclusive = 0x10;
inline constexpr uint32_t kMmioDenyWrite = 0x20;
inline constexpr uint32_t kMmioDenyRead = 0x30;
inline constexpr uint32_t kMmioDenyNone = 0x40;
inline constexpr uint32_t kMmioCreate = 0x1000;
inline constexpr uint32_t kMmioAllocBuffer = 0x10000;
// Descend flags, create flags and the record's dirty mark.
inline constexpr uint32_t kMmioFindChunk = 0x10;
inline constexpr uint32_t kMmioFindRiff = 0x20;
inline constexpr uint32_t kMmioFindList = 0x40;
inline constexpr uint32_t kMmioCreateRiff = 0x20;
inline constexpr uint32_t kMmioCreateList = 0x40;
inline constexpr uint32_t kMmioDirty = 0x10000000;

// The multimedia file error numbers.
inline constexpr uint32_t kMmioErrFileNotFound = 257;
inline constexpr uint32_t kMmioErrOutOfMemory = 258;
inline constexpr uint32_t kMmioErrCannotOpen = 259;
inline constexpr uint32_t kMmioErrCannotClose = 260;
inline constexpr uint32_t kMmioErrCannotRead = 261;
inline constexpr uint32_t kMmioErrCannotWrite = 262;
inline constexpr uint32_t kMmioErrCannotSeek = 263;
inline constexpr uint32_t kMmioErrCannotExpand = 264;
inline constexpr uint32_t kMmioErrChunkNotFound = 265;
inline constexpr uint32_t kMmioErrUnbuffered = 266;
inline constexpr uint32_t kMmioErrPathNotFound = 267;
inline constexpr uint32_t kMmioErrAccessDenied = 268;
inline constexpr uint32_t kMmioErrSharingViolation = 269;
inline constexpr uint32_t kMmioErrNetworkError = 270;
inline constexpr uint32_t kMmioErrTooManyOpenFiles = 271;
inline constexpr uint32_t kMmioErrInvalidFile = 272;

// Positions within a file are 64-bit; RIFF sizes are unsigned 32-bit, so a
// RIFF file reaches past 4 GiB (a form of 2^32 - 1 bytes after its header).
// mmioSeek, whose result is a signed 32-bit value, refuses a position beyond
// 2^31 - 1 rather than wrapping it; mmioSeek64 reaches every position. The
// chunk records hold 32-bit data offsets: a chunk is entered or created only
// where its data starts below 4 GiB, and a dirty chunk's size must fit 32
// bits to be written back.
inline constexpr int64_t kMmioMaxPosition = INT32_MAX;
inline constexpr int64_t kMmioMaxChunkOffset = UINT32_MAX;

// Opens a file; null on failure, with the error number in info->wErrorRet
// when info is given. Reading shares everything unless a deny flag says
// otherwise; kMmioCreate creates or empties the file.
KRS_PLATFORM_API MmioHandle mmioOpen(std::u16string_view path, MMIOINFO* info, uint32_t flags);
// Writes what is buffered and closes; kMmioErrCannotWrite when buffered
// bytes could not be written (the handle is closed all the same).
KRS_PLATFORM_API uint32_t mmioClose(MmioHandle file, uint32_t flags);
// Bytes transferred, or -1 with the layer's last error set (a write error
// of the buffer's flush included).
KRS_PLATFORM_API int32_t mmioRead(MmioHandle file, void* buffer, int32_t count);
KRS_PLATFORM_API int32_t mmioWrite(MmioHandle file, const void* buffer, int32_t count);
// The new position, or -1 (the position then stays where it was).
KRS_PLATFORM_API int32_t mmioSeek(MmioHandle file, int32_t offset, int32_t origin);
KRS_PLATFORM_API int64_t mmioSeek64(MmioHandle file, int64_t offset, int32_t origin);
KRS_PLATFORM_API uint32_t mmioFlush(MmioHandle file, uint32_t flags);

// Enters a chunk. Without a find flag: the chunk at the current position.
// kMmioFindChunk: the first chunk from the current position whose identifier
// is chunk->ckid; kMmioFindRiff / kMmioFindList: the first "RIFF" / "LIST"
// chunk whose type is chunk->fccType. An identifier or type of 0 matches
// any. The search stays within parent when one is given. On success the
// record is filled in and the position is at the chunk's data (after the
// type for "RIFF" and "LIST"); on failure (kMmioErrChunkNotFound) the
// position is where it was.
KRS_PLATFORM_API uint32_t mmioDescend(MmioHandle file, MMCKINFO* chunk, const MMCKINFO* parent,
                                      uint32_t flags);
// Leaves a chunk: with kMmioDirty in the record the data size (the current
// position less the data offset) is written into the chunk's header, an odd
// size gets a zero pad byte, and the buffer is written out so that a failed
// write is reported here (kMmioErrCannotWrite). Either way the position ends
// after the chunk and its pad byte. A chunk that grew beyond 4 GiB - 1 bytes
// keeps its old size field (kMmioErrCannotExpand), the position at its end.
KRS_PLATFORM_API uint32_t mmioAscend(MmioHandle file, MMCKINFO* chunk, uint32_t flags);
// Writes a chunk header at the current position (with the type for
// kMmioCreateRiff / kMmioCreateList, which set the identifier), fills in the
// data offset and marks the record kMmioDirty. kMmioErrCannotExpand, and
// nothing written, where the data offset would not fit the record.
KRS_PLATFORM_API uint32_t mmioCreateChunk(MmioHandle file, MMCKINFO* chunk, uint32_t flags);

KRS_PLATFORM_API uint32_t mmioGetInfo(MmioHandle file, MMIOINFO* info, uint32_t flags);
KRS_PLATFORM_API uint32_t mmioSetInfo(MmioHandle file, const MMIOINFO* info, uint32_t flags);

}  // namespace krs::platform
