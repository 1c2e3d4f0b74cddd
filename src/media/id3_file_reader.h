#pragma once

#include "core/object.h"

#include <krs/id3reader.h>

#include <cstdint>

namespace krs {

class CTarnID3TAG;

// The audio between the tags: reads are not stopped at the end of the
// audio, so a trailing ID3v1 tag can be read through.
//
// An ID3v2 size that claims more than the file holds is bounded by it: the
// data offset never passes the end of the file and the data size never goes
// below 0.
class CTarnID3TAGFileReaderImpl final : public CTarnID3TAGFileReader {
public:
    CTarnID3TAGFileReaderImpl() = default;
    ~CTarnID3TAGFileReaderImpl() override;
    CTarnID3TAGFileReaderImpl(const CTarnID3TAGFileReaderImpl&) = delete;
    CTarnID3TAGFileReaderImpl& operator=(const CTarnID3TAGFileReaderImpl&) = delete;

    uint32_t AddRef() override;
    uint32_t Release() override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) override;
    uint64_t GetClassId() override;

    void Open(uint32_t mode) override;
    void Close() override;
    uint32_t Read(void* buffer, uint32_t byteCount) override;
    uint32_t Write(const void* buffer, uint32_t byteCount) override;
    int64_t Seek(int64_t offset, uint32_t origin) override;
    int64_t GetPosition() override;
    int64_t GetSize() override;
    int32_t Truncate() override;
    int32_t Exists() override;
    int32_t IsOpen() override;
    int32_t IsWritable() override;
    uint32_t GetFileName(char16_t* buffer, uint32_t count) override;
    void SetFileName(const char16_t* name) override;

    int32_t ParseFile(CTarnFile* file) override;
    int32_t Reset() override;
    int32_t GetFile(CTarnFile** out) override;
    int32_t SaveTags() override;
    int32_t Reserved1(uint32_t value) override;
    int32_t Reserved2() override;
    int32_t StripId3Tag() override;

private:
    RefCount m_refs;
    CTarnFile* m_file = nullptr;
    uint64_t m_dataSize = 0;
    uint32_t m_dataOffset = 0;
    CTarnID3TAG* m_tag = nullptr;
};

// The factory of "TNID3FR ".
int32_t createId3FileReader(uint32_t first, uint32_t second, void** out);

}  // namespace krs
