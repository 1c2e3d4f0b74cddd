#pragma once

#include "core/object.h"
#include "media/inner_file_view.h"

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
//
// A save that fails half-way cuts an appended part off again (and puts a
// replaced tag's old bytes back where the file still takes writes), so the
// file is left as it was. StripId3Tag on an edited tag empties the tag
// object whatever it finds, and reports a cut that the inner file cannot
// make (its Truncate does nothing) as a failure: releasing the reader never
// writes the edits that only served to let the cut happen.
class CTarnID3TAGFileReaderImpl final : public CInnerFileView<CTarnID3TAGFileReader, CTarnFile> {
public:
    CTarnID3TAGFileReaderImpl() = default;
    ~CTarnID3TAGFileReaderImpl() override;
    CTarnID3TAGFileReaderImpl(const CTarnID3TAGFileReaderImpl&) = delete;
    CTarnID3TAGFileReaderImpl& operator=(const CTarnID3TAGFileReaderImpl&) = delete;

    uint32_t AddRef() noexcept override;
    uint32_t Release() noexcept override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override;

    void Open(uint32_t mode) override;
    uint32_t Read(void* buffer, uint32_t byteCount) override;
    int64_t Seek(int64_t offset, uint32_t origin) override;

    int32_t ParseFile(CTarnFile* file) override;
    int32_t Reset() noexcept override;
    int32_t SaveTags() noexcept override;
    int32_t StripId3Tag() noexcept override;

private:
    RefCount m_refs;
    CTarnID3TAG* m_tag = nullptr;
};

// The factory of "TNID3FR ".
int32_t createId3FileReader(uint32_t first, uint32_t second, void** out);

}  // namespace krs
