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
// throwing CTarnException: in CTarnFile the slots not marked noexcept (Open,
// Close, Read, Write, Seek, GetPosition, GetFileName, SetFileName), in
// CTarnRiffFile the chunk slots 18 to 23, and the ID3 file reader's
// ParseFile, which lets its inner file's exceptions through.
//
// Between modules built with this toolchain and sharing its runtime DLLs
// (the library, this project's plug-ins, hosts built the same way) the
// exception arrives as CTarnException and is caught by type. A caller built
// with another compiler cannot catch it: on Windows an exception that
// reaches such a caller ends the process. Such a caller must not call a
// throwing slot. What it can rely on are the result-code slots: those marked
// noexcept here (GetSize, Truncate, Exists, IsOpen, IsWritable; GetIoInfo,
// SetIoInfo, GetChunkDepth; every slot of CTarnWaveFileReader from 18 on and
// of CTarnID3TAGFileReader from 19 on), which never throw; and for the audio
// and tags of a file, the objects that answer with result codes instead of
// the file objects: the readers as streams, the stream manager, the source
// information, the ID3 tag and INFO list objects.
class CTarnFile : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnFile);

public:
    virtual void Open(uint32_t mode) = 0;                                         // 5
    virtual void Close() = 0;                                                     // 6
    virtual uint32_t Read(void* buffer, uint32_t byteCount) = 0;                  // 7
    virtual uint32_t Write(const void* buffer, uint32_t byteCount) = 0;           // 8
    virtual int64_t Seek(int64_t offset, uint32_t origin) = 0;                    // 9
    virtual int64_t GetPosition() = 0;                                            // 10
    virtual int64_t GetSize() noexcept = 0;                                       // 11
    virtual int32_t Truncate() noexcept = 0;                                      // 12
    virtual int32_t Exists() noexcept = 0;                                        // 13
    virtual int32_t IsOpen() noexcept = 0;                                        // 14
    virtual int32_t IsWritable() noexcept = 0;                                    // 15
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
    KRS_INHERITED_DESTRUCTOR(CTarnRiffFile);

public:
    virtual int32_t CreateChunkById(uint32_t chunkId, uint32_t flags) = 0;       // 18
    virtual int32_t CreateChunk(MMCKINFO* chunk, uint32_t flags) = 0;            // 19
    virtual int32_t DescendById(uint32_t chunkId, uint32_t flags) = 0;           // 20
    virtual int32_t Descend(MMCKINFO* chunk, uint32_t flags) = 0;                // 21
    virtual int32_t Ascend() = 0;                                                // 22
    virtual MMCKINFO* GetCurrentChunk() = 0;                                     // 23
    virtual int32_t GetIoInfo(MMIOINFO* info) noexcept = 0;                      // 24
    virtual int32_t SetIoInfo(const MMIOINFO* info) noexcept = 0;                // 25
    virtual int32_t GetChunkDepth() noexcept = 0;                                // 26
};

// A WAVE file seen as the bytes of its "data" chunk, with its format and tags.
class CTarnWaveFileReader : public CTarnFile {
    KRS_INHERITED_DESTRUCTOR(CTarnWaveFileReader);

public:
    virtual int32_t ParseFile(CTarnBase* riffFile) noexcept = 0;                 // 18
    virtual int32_t Reset() noexcept = 0;                                        // 19
    virtual int32_t GetFile(CTarnFile** out) noexcept = 0;                       // 20
    virtual int32_t SaveTags() noexcept = 0;                                     // 21
    virtual int32_t Reserved1(uint32_t value) noexcept = 0;                      // 22
    virtual int32_t Reserved2() noexcept = 0;                                    // 23
    virtual uint32_t GetFormType() noexcept = 0;                                 // 24
    virtual const WAVEFORMATEX* GetFormat() noexcept = 0;                        // 25
    virtual int32_t StripId3Tag() noexcept = 0;                                  // 26
};

inline constexpr Id8 kIidFile = Id8("TNFILE  ");
inline constexpr Id8 kClassRawFile = Id8("TNRAFIL ");
inline constexpr Id8 kClassRiffFile = Id8("TNRFFIL ");
inline constexpr Id8 kClassWaveFileReader = Id8("TNWAVFR ");

}  // namespace krs
