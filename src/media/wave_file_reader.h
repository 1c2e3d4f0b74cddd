#pragma once

#include "core/object.h"
#include "media/inner_file_view.h"

#include <krs/file.h>
#include <krs/listinfo.h>

#include <cstdint>
#include <memory>

namespace krs {

class CTarnID3TAG;

// A RIFF "WAVE" or "RMP3" form seen as the bytes of its "data" chunk, with
// the format record, the INFO list after the audio and, for MPEG audio, the
// ID3v1 tag at the end of the file.
//
// Saving never risks the audio: every write lies after the end of the
// "data" chunk, a trailing tag is replaced or cut only when it lies wholly
// after the audio, and the file is cut only after the new INFO list and the
// form size were written without a failure. A file whose "data" chunk claims
// more than the file holds (a recording that was never finished) is not
// saved into at all: whatever went after its end would be read back as audio.
class CTarnWaveFileReaderImpl final : public CInnerFileView<CTarnWaveFileReader, CTarnRiffFile>,
                                      public Implements<CTarnAttribute> {
public:
    CTarnWaveFileReaderImpl() = default;
    ~CTarnWaveFileReaderImpl() override;
    CTarnWaveFileReaderImpl(const CTarnWaveFileReaderImpl&) = delete;
    CTarnWaveFileReaderImpl& operator=(const CTarnWaveFileReaderImpl&) = delete;

    uint32_t AddRef() noexcept override;
    uint32_t Release() noexcept override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override;

    void Open(uint32_t mode) override;
    uint32_t Read(void* buffer, uint32_t byteCount) override;
    int64_t Seek(int64_t offset, uint32_t origin) override;

    int32_t ParseFile(CTarnBase* riffFile) noexcept override;
    int32_t Reset() noexcept override;
    int32_t SaveTags() noexcept override;
    uint32_t GetFormType() noexcept override;
    const WAVEFORMATEX* GetFormat() noexcept override;
    int32_t StripId3Tag() noexcept override;

    int32_t SetAttribute(const char16_t* name, uint32_t type, const void* data,
                         uint32_t byteSize) noexcept override;
    int32_t GetAttribute(const char16_t* name, uint32_t type, void* data,
                         uint32_t* byteSize) noexcept override;

private:
    int32_t parse(bool& openedHere);
    // Drops what a parse found, keeping the inner file.
    void forgetParse();
    // Leaves no format when the chunk is not wholly there or its fields
    // describe no audio that can exist.
    void readFormat(const MMCKINFO& chunk);
    void readInfoList();
    void readTrailingTag();
    void copyTagIntoList();
    int32_t saveId3();
    int32_t saveInfo();
    void writeInfoEntries();
    bool isMpeg() const;
    // First byte after the audio: what a save must never write below.
    uint64_t audioEnd() const;
    void cutFileAt(int64_t end);

    RefCount m_refs;
    CTarnID3TAG* m_tag = nullptr;
    bool m_dataUnfinished = false;  // the data chunk claims more than the file holds
    uint64_t m_position = 0;
    std::unique_ptr<uint8_t[]> m_format;
    uint32_t m_formType = kNoForm;
    CTarnListInfo* m_list = nullptr;

    static constexpr uint32_t kNoForm = 0x20202020;
};

// The factory of "TNWAVFR ".
int32_t createWaveFileReader(uint32_t first, uint32_t second, void** out);

}  // namespace krs
