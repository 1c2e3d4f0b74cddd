#pragma once

#include <krs/base.h>
#include <krs/media.h>
#include <krs/platform/mmio.h>

#include <cstddef>
#include <cstdint>

namespace krs {

// Open modes of CTarnFile::Open: the low 4 bits choose the access, the other
// bits restrict what other openers may do.
inline constexpr uint32_t kOpenRead = 1;
inline constexpr uint32_t kOpenReadWrite = 2;
inline constexpr uint32_t kOpenCreate = 3;
inline constexpr uint32_t kOpenDenyRead = 0x10;
inline constexpr uint32_t kOpenDenyWrite = 0x20;

// Seek origins.
inline constexpr uint32_t kSeekStart = 0;
inline constexpr uint32_t kSeekCurrent = 1;
inline constexpr uint32_t kSeekEnd = 2;

// Every file the library reads or writes. File objects report failure by
// throwing CTarnException.
class CTarnFile : public CTarnBase {
public:
    virtual void Open(uint32_t mode) = 0;                                         // 5
    virtual void Close() = 0;                                                     // 6
    virtual uint32_t Read(void* buffer, uint32_t byteCount) = 0;                  // 7
    virtual uint32_t Write(const void* buffer, uint32_t byteCount) = 0;           // 8
    virtual int64_t Seek(int64_t offset, uint32_t origin) = 0;                    // 9
    virtual int64_t GetPosition() = 0;                                            // 10
    virtual int64_t GetSize() = 0;                                                // 11
    virtual int32_t Truncate() = 0;                                               // 12
    virtual int32_t Exists() = 0;                                                 // 13
    virtual int32_t IsOpen() = 0;                                                 // 14
    virtual int32_t IsWritable() = 0;                                             // 15
    virtual uint32_t GetFileName(char16_t* buffer, uint32_t count) = 0;           // 16
    virtual void SetFileName(const char16_t* name) = 0;                           // 17
};

// The chunk-information record (20 bytes: identifier, data size, form or
// list type, data offset, flags) and the buffered-I/O state record, as the
// platform's RIFF file functions define them.
using MMCKINFO = platform::MMCKINFO;
using MMIOINFO = platform::MMIOINFO;

// Descend and create flags, and the record flag for a size to write back.
inline constexpr uint32_t kFindChunk = platform::kMmioFindChunk;
inline constexpr uint32_t kFindRiff = platform::kMmioFindRiff;
inline constexpr uint32_t kFindList = platform::kMmioFindList;
inline constexpr uint32_t kCreateRiff = platform::kMmioCreateRiff;
inline constexpr uint32_t kCreateList = platform::kMmioCreateList;
inline constexpr uint32_t kChunkDirty = platform::kMmioDirty;

// The result of a descent that found no such chunk (0x83EB0109).
inline constexpr int32_t kChunkNotFound = mmioError(platform::kMmioErrChunkNotFound);

// A file walked and written as RIFF chunks.
class CTarnRiffFile : public CTarnFile {
public:
    virtual int32_t CreateChunkById(uint32_t chunkId, uint32_t flags) = 0;       // 18
    virtual int32_t CreateChunk(MMCKINFO* chunk, uint32_t flags) = 0;            // 19
    virtual int32_t DescendById(uint32_t chunkId, uint32_t flags) = 0;           // 20
    virtual int32_t Descend(MMCKINFO* chunk, uint32_t flags) = 0;                // 21
    virtual int32_t Ascend() = 0;                                                // 22
    virtual MMCKINFO* GetCurrentChunk() = 0;                                     // 23
    virtual int32_t GetIoInfo(MMIOINFO* info) = 0;                               // 24
    virtual int32_t SetIoInfo(const MMIOINFO* info) = 0;                         // 25
    virtual int32_t GetChunkDepth() = 0;                                         // 26
};

// A WAVE file seen as the bytes of its "data" chunk, with its format and tags.
class CTarnWaveFileReader : public CTarnFile {
public:
    virtual int32_t ParseFile(CTarnBase* riffFile) = 0;                          // 18
    virtual int32_t Reset() = 0;                                                 // 19
    virtual int32_t GetFile(CTarnFile** out) = 0;                                // 20
    virtual int32_t SaveTags() = 0;                                              // 21
    virtual int32_t Reserved1(uint32_t value) = 0;                               // 22
    virtual int32_t Reserved2() = 0;                                             // 23
    virtual uint32_t GetFormType() = 0;                                          // 24
    virtual const WAVEFORMATEX* GetFormat() = 0;                                 // 25
    virtual int32_t StripId3Tag() = 0;                                           // 26
};

inline constexpr Id8 kIidFile = Id8("TNFILE  ");
inline constexpr Id8 kClassRawFile = Id8("TNRAFIL ");
inline constexpr Id8 kClassRiffFile = Id8("TNRFFIL ");
inline constexpr Id8 kClassWaveFileReader = Id8("TNWAVFR ");

}  // namespace krs
