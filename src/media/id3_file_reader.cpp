#include "media/id3_file_reader.h"

#include <krs/id3.h>
#include <krs/system.h>

#include <algorithm>
#include <cstring>

namespace krs {

namespace {

constexpr uint32_t kTagBytes = 128;
constexpr uint32_t kHeaderBytes = 10;
constexpr Id8 kIidId3Tag = Id8("TNID3   ");

bool isTagBlock(const uint8_t* block) { return std::memcmp(block, "TAG", 3) == 0; }

// The last 128 bytes of the open file, when they are an ID3v1 tag.
bool readTrailingTag(CTarnFile& file, uint8_t* block)
{
    const int64_t size = file.GetSize();
    if (size < kTagBytes)
        return false;
    file.Seek(size - kTagBytes, kSeekStart);
    return file.Read(block, kTagBytes) == kTagBytes && isTagBlock(block);
}

// Runs a change of the trailing tag of a closed file whose tag was edited:
// the file is open for the change, told whether a tag is there (its bytes
// in `block`), and closed again however the change ends, so that a later
// save or strip can try again.
template <class Change>
int32_t changeTrailingTag(CTarnFile* file, CTarnID3TAG* tag, Change change)
{
    if (!file || file->IsOpen())
        return kFail;
    if (!tag || !tag->IsModified())
        return kOk;
    try {
        file->Open(kOpenReadWrite);
        uint8_t block[kTagBytes];
        change(readTrailingTag(*file, block), block);
        file->Close();
        return kOk;
    } catch (...) {
        file->Close();
        return kFail;
    }
}

}  // namespace

CTarnID3TAGFileReaderImpl::~CTarnID3TAGFileReaderImpl() { Reset(); }

uint32_t CTarnID3TAGFileReaderImpl::AddRef() noexcept { return m_refs.add(); }

uint32_t CTarnID3TAGFileReaderImpl::Release() noexcept
{
    const uint32_t left = m_refs.release();
    if (left == 0)
        delete this;
    return left;
}

// The reader has no attribute interface of its own: "TNATTR  " is the tag's.
int32_t CTarnID3TAGFileReaderImpl::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    if (id == kIidFile || id == kClassId3FileReader) {
        AddRef();
        *out = static_cast<CTarnID3TAGFileReader*>(this);
        return kOk;
    }
    if ((id == kIidId3Tag || id == kIidAttribute) && m_tag)
        return m_tag->QueryInterface(first, second, out);
    return kNoInterface;
}

uint64_t CTarnID3TAGFileReaderImpl::GetClassId() noexcept { return kClassId3FileReader.value(); }

void CTarnID3TAGFileReaderImpl::Open(uint32_t mode)
{
    if (!m_file)
        throwCode(kFail);
    m_file->Open(mode);
    m_file->Seek(m_dataOffset, kSeekStart);
}

uint32_t CTarnID3TAGFileReaderImpl::Read(void* buffer, uint32_t byteCount)
{
    return m_file ? m_file->Read(buffer, byteCount) : 0;
}

int64_t CTarnID3TAGFileReaderImpl::Seek(int64_t offset, uint32_t origin)
{
    if (!m_file)
        return 0;
    if (origin == kSeekStart)
        offset += m_dataOffset;
    return m_file->Seek(offset, origin) - m_dataOffset;
}

int32_t CTarnID3TAGFileReaderImpl::ParseFile(CTarnFile* file)
{
    Reset();
    if (!file)
        return kFail;
    file->AddRef();
    m_file = file;
    if (!m_file->IsOpen())
        m_file->Open(kOpenRead);
    else
        m_file->Seek(0, kSeekStart);

    const uint64_t fileSize = static_cast<uint64_t>(std::max<int64_t>(m_file->GetSize(), 0));
    m_dataSize = fileSize;
    uint8_t header[kHeaderBytes];
    if (m_file->Read(header, kHeaderBytes) == kHeaderBytes && std::memcmp(header, "ID3", 3) == 0) {
        // The size bytes are taken whole, top bits included, as stored files
        // have always been read; only a size past the end of the file is cut.
        const uint64_t tagSize =
            ((uint64_t{header[6]} * 128 + header[7]) * 128 + header[8]) * 128 + header[9] +
            kHeaderBytes;
        const uint64_t bounded = std::min(tagSize, fileSize);
        m_dataOffset = static_cast<uint32_t>(bounded);
        m_dataSize -= bounded;
    }

    m_tag = create<CTarnID3TAG>(kIidId3Tag, kIidId3Tag).detach();
    uint8_t block[kTagBytes];
    if (readTrailingTag(*m_file, block)) {
        m_dataSize -= std::min<uint64_t>(m_dataSize, kTagBytes);
        if (m_tag)
            m_tag->ParseTag(block);
    }
    m_file->Close();
    return kOk;
}

int32_t CTarnID3TAGFileReaderImpl::Reset() noexcept
{
    SaveTags();
    if (m_tag)
        m_tag->Release();
    if (m_file)
        m_file->Release();
    m_tag = nullptr;
    m_file = nullptr;
    m_dataSize = 0;
    m_dataOffset = 0;
    return kOk;
}

int32_t CTarnID3TAGFileReaderImpl::SaveTags() noexcept
{
    return changeTrailingTag(m_file, m_tag, [&](bool found, uint8_t* block) {
        const int64_t size = m_file->GetSize();
        const int64_t at = found ? size - kTagBytes : size;  // replaced in place, or appended
        uint8_t built[kTagBytes];
        m_tag->BuildTag(built);
        try {
            m_file->Seek(at, kSeekStart);
            if (m_file->Write(built, kTagBytes) != kTagBytes)
                throwCode(kFail);
        } catch (...) {
            // A save that fails half-way leaves the file as it was: an
            // appended part is cut off again, a replaced tag gets its old
            // bytes back where the file still takes them.
            try {
                m_file->Seek(at, kSeekStart);
                if (found)
                    m_file->Write(block, kTagBytes);
                else
                    m_file->Truncate();
            } catch (...) {
            }
            throw;
        }
    });
}

// The tag object is emptied whatever the cut finds or whether it works:
// edits made only to let the cut happen (it acts only on an edited tag) must
// never be written, neither as a new tag on a file that had none nor over
// the tag a failed cut left.
int32_t CTarnID3TAGFileReaderImpl::StripId3Tag() noexcept
{
    if (!m_file || m_file->IsOpen())
        return kFail;
    if (!m_tag || !m_tag->IsModified())
        return kOk;
    // A cut that cannot happen (a file whose Truncate does nothing) is a
    // failure, not a success that leaves the tag.
    const int32_t result = changeTrailingTag(m_file, m_tag, [&](bool found, uint8_t*) {
        if (!found)
            return;
        m_file->Seek(m_file->GetSize() - kTagBytes, kSeekStart);
        if (!m_file->Truncate())
            throwCode(kFail);
    });
    m_tag->Clear();
    return result;
}

int32_t createId3FileReader(uint32_t first, uint32_t second, void** out)
{
    if (Id8::fromWords(first, second) != kClassId3FileReader || !out)
        return kFail;
    *out = static_cast<CTarnID3TAGFileReader*>(new CTarnID3TAGFileReaderImpl);
    return kOk;
}

}  // namespace krs
