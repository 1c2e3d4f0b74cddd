#include "media/wave_file_reader.h"

#include "graph/media_type.h"

#include <krs/guard.h>
#include <krs/id3.h>
#include <krs/system.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace krs {

namespace {

constexpr uint16_t kMpegLayer3Tag = 0x55;
constexpr uint16_t kMpegTag = 0x50;
// An ID3v1 tag is exactly this long and begins with the letters "TAG", so it is looked for at file
// size minus 128.
constexpr uint32_t kTagBytes = 128;
constexpr uint32_t kFormatMinimum = sizeof(WAVEFORMATEX);
constexpr size_t kExtraSizeOffset = offsetof(WAVEFORMATEX, cbSize);
constexpr uint32_t kFileNameCapacity = 260;
constexpr Id8 kIidId3Tag = Id8("TNID3   ");

bool isTagBlock(const uint8_t* block) { return std::memcmp(block, "TAG", 3) == 0; }

// Reads a text attribute whole (size first, then the text); nothing when
// the object does not answer it.
bool readText(CTarnAttribute& from, const char16_t* name, std::u16string& text)
{
    // Sizes are in bytes. The buffer gets one character more than the size asks for, and that last
    // one is zeroed after the read, so the text ends even when the object stored no terminator. A
    // size of 10 gives 6 characters, or 12 bytes of capacity. On failure the caller's text is left
    // as it was.
    uint32_t size = 0;
    if (from.GetAttribute(name, kAttributeText, nullptr, &size) < 0)
        return false;
    std::vector<char16_t> buffer(size / sizeof(char16_t) + 1, 0);
    uint32_t capacity = static_cast<uint32_t>(buffer.size() * sizeof(char16_t));
    if (size == 0 || from.GetAttribute(name, kAttributeText, buffer.data(), &capacity) < 0)
        return false;
    buffer.back() = 0;
    text = buffer.data();
    return true;
}

// The tag values that an INFO list and an ID3v1 tag share, from one to the
// other: a title only when there is one, genre codes below 256, a year when
// it is not 0.
void copyTagValues(CTarnAttribute& from, CTarnAttribute& to)
{
    // Values the source lacks are left alone in the target, not erased, so a caller that wants an
    // exact copy has to clear the target first. The byte size passed on counts the terminator: a
    // title of 4 characters is sent as (4 + 1) * 2 = 10 bytes.
    std::u16string text;
    uint32_t size = 0;
    if (from.GetAttribute(u"TitleName", kAttributeText, nullptr, &size) >= 0 && size > 0 &&
        readText(from, u"TitleName", text))
        to.SetAttribute(u"TitleName", kAttributeText, text.c_str(),
                        static_cast<uint32_t>((text.size() + 1) * 2));
    for (const char16_t* name : {u"ArtistName", u"AlbumName", u"Comment"}) {
        if (readText(from, name, text))
            to.SetAttribute(name, kAttributeText, text.c_str(),
                            static_cast<uint32_t>((text.size() + 1) * 2));
    }
    // An ID3v1 tag keeps its genre in a single byte, hence the range 0 to 255.
    int32_t value = 0;
    size = sizeof value;
    if (from.GetAttribute(u"GenreCode", kAttributeInt32, &value, &size) >= 0 && value >= 0 &&
        value < 256)
        to.SetAttribute(u"GenreCode", kAttributeInt32, &value, sizeof value);
    value = 0;
    // The query takes the size by pointer and may have changed it, so it is set again for each
    // value.
    size = sizeof value;
    if (from.GetAttribute(u"Year", kAttributeInt32, &value, &size) >= 0 && value != 0)
        to.SetAttribute(u"Year", kAttributeInt32, &value, sizeof value);
}

// Unwinds the chunks entered by an operation, whatever way it leaves, and
// closes the file when the operation opened it.
class ChunkScope {
public:
    ChunkScope(CTarnRiffFile& file, bool close)
        : m_file(file), m_depth(file.GetChunkDepth()), m_close(close)
    {
    }
    ~ChunkScope()
    {
        try {
            while (m_file.IsOpen() && m_file.GetChunkDepth() > m_depth)
                m_file.Ascend();
            if (m_close)
                m_file.Close();
        } catch (...) {
            // Leaving is all that is left to do; the result is already set.
        }
    }
    ChunkScope(const ChunkScope&) = delete;
    ChunkScope& operator=(const ChunkScope&) = delete;

private:
    CTarnRiffFile& m_file;
    int32_t m_depth;
    bool m_close;
};

// Looks for a "WAVE" form first and for "RMP3" second. The failed search may have moved the file
// and changed the record, so both are reset before the second try. On success form.fccType tells
// the caller which of the two was found.
int32_t descendForm(CTarnRiffFile& file, MMCKINFO& form)
{
    form = MMCKINFO{};
    form.fccType = fourCC("WAVE");
    int32_t result = file.Descend(&form, kFindRiff);
    if (result >= 0)
        return result;
    file.Seek(0, kSeekStart);
    form = MMCKINFO{};
    form.fccType = fourCC("RMP3");
    return file.Descend(&form, kFindRiff);
}

// Turns a failure code into an exception, so that a save stops at the first failing step and
// SaveTags reports it.
void checked(int32_t result)
{
    if (result < 0)
        throwCode(result);
}

}  // namespace

CTarnWaveFileReaderImpl::~CTarnWaveFileReaderImpl() { Reset(); }

uint32_t CTarnWaveFileReaderImpl::AddRef() noexcept { return m_refs.add(); }

uint32_t CTarnWaveFileReaderImpl::Release() noexcept
{
    const uint32_t left = m_refs.release();
    if (left == 0)
        delete this;
    return left;
}

int32_t CTarnWaveFileReaderImpl::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    CTarnBase* answer = nullptr;
    if (id == kIidFile || id == kClassWaveFileReader)
        answer = static_cast<CTarnWaveFileReader*>(this);
    else if (id == kIidAttribute)
        answer = static_cast<CTarnAttribute*>(this);
    else if (id == kIidId3Tag)
        answer = m_tag;
    else if (id == kClassListInfo)
        answer = m_list;
    if (!answer)
        return kNoInterface;
    answer->AddRef();
    *out = answer;
    return kOk;
}

uint64_t CTarnWaveFileReaderImpl::GetClassId() noexcept { return kClassWaveFileReader.value(); }

void CTarnWaveFileReaderImpl::Open(uint32_t mode)
{
    if (!m_file)
        throwCode(kFail);
    // The read position counts from the start of the audio and has to agree with the inner file,
    // which is moved to that same byte.
    m_position = 0;
    m_file->Open(mode);
    m_file->Seek(m_dataOffset, kSeekStart);
}

uint32_t CTarnWaveFileReaderImpl::Read(void* buffer, uint32_t byteCount)
{
    if (!m_file)
        return 0;
    // Reading stops at the end of the audio, so chunks and tags behind it are not handed out as
    // sound. With 1000 bytes of audio and the position at 990, a request for 64 bytes is cut to
    // 10.
    const uint64_t left = m_position < m_dataSize ? m_dataSize - m_position : 0;
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(byteCount, left));
    if (count == 0)
        return 0;
    const uint32_t read = m_file->Read(buffer, count);
    m_position += read;
    return read;
}

int64_t CTarnWaveFileReaderImpl::Seek(int64_t offset, uint32_t origin)
{
    if (!m_file)
        return 0;
    if (origin == kSeekStart)
        offset += m_dataOffset;
    // The inner position is turned back into one counted from the audio. With the data at 44,
    // seeking to 100 from the start moves the inner file to 144 and returns 100. A negative result
    // becomes a huge unsigned position, which Read sees as past the end.
    const int64_t position = m_file->Seek(offset, origin) - m_dataOffset;
    m_position = static_cast<uint64_t>(position);  // before the data: nothing to read
    return position;
}

bool CTarnWaveFileReaderImpl::isMpeg() const
{
    // The form alone settles it for "RMP3", which parse accepts without a format chunk; a "WAVE"
    // form is judged by its format tag. The answer decides whether an ID3 tag is kept and written.
    if (m_formType == fourCC("RMP3"))
        return true;
    if (m_formType != fourCC("WAVE") || !m_format)
        return false;
    const uint16_t tag = reinterpret_cast<const WAVEFORMATEX*>(m_format.get())->wFormatTag;
    return tag == kMpegLayer3Tag || tag == kMpegTag;
}

uint64_t CTarnWaveFileReaderImpl::audioEnd() const
{
    // Widened before the addition so that the sum is made in 64 bits.
    return uint64_t{m_dataOffset} + m_dataSize;
}

int32_t CTarnWaveFileReaderImpl::ParseFile(CTarnBase* riffFile) noexcept
{
    Reset();
    auto file = query<CTarnRiffFile>(riffFile, kClassRiffFile);
    if (!file)
        return kFail;
    m_file = file.detach();
    bool openedHere = false;
    try {
        return parse(openedHere);
    } catch (...) {
        const int32_t code = currentExceptionCode();
        // Nothing half-read may be saved back by a later Reset.
        forgetParse();
        try {
            if (openedHere)
                m_file->Close();
        } catch (...) {
        }
        return code;
    }
}

void CTarnWaveFileReaderImpl::forgetParse()
{
    if (m_tag)
        m_tag->Release();
    if (m_list)
        m_list->Release();
    m_tag = nullptr;
    m_list = nullptr;
    m_dataSize = 0;
    m_dataUnfinished = false;
    m_dataOffset = 0;
    m_position = 0;
    m_format.reset();
    m_formType = kNoForm;
}

int32_t CTarnWaveFileReaderImpl::parse(bool& openedHere)
{
    int64_t restore = 0;
    if (!m_file->IsOpen()) {
        m_file->Open(kOpenRead);
        openedHere = true;
    } else {
        restore = m_file->GetPosition();
        m_file->Seek(0, kSeekStart);
    }
    const int32_t result = [&] {
        ChunkScope scope(*m_file, false);
        MMCKINFO form;
        int32_t code = descendForm(*m_file, form);
        if (code < 0)
            return code;
        if (form.fccType == fourCC("WAVE")) {
            MMCKINFO format{};
            format.ckid = fourCC("fmt ");
            if ((code = m_file->Descend(&format, kFindChunk)) < 0)
                return code;
            readFormat(format);
            if (!m_format)
                return kFail;
            m_file->Ascend();
        }
        MMCKINFO data{};
        data.ckid = fourCC("data");
        if ((code = m_file->Descend(&data, kFindChunk)) < 0)
            return code;
        // A size that claims more than the file holds (a recording that was
        // never finished) counts only what is really there.
        const uint64_t fileSize = static_cast<uint64_t>(std::max<int64_t>(m_file->GetSize(), 0));
        const uint64_t present = fileSize > data.dwDataOffset ? fileSize - data.dwDataOffset : 0;
        m_dataSize = std::min<uint64_t>(data.cksize, present);
        m_dataUnfinished = data.cksize > present;
        m_dataOffset = data.dwDataOffset;
        m_file->Ascend();
        m_formType = form.fccType;
        readInfoList();
        return kOk;
    }();
    if (result < 0) {
        forgetParse();
        m_file->Seek(restore, kSeekStart);
        if (openedHere)
            m_file->Close();
        return result;
    }

    if (isMpeg()) {
        m_tag = create<CTarnID3TAG>(kIidId3Tag, kIidId3Tag).detach();
        readTrailingTag();
    }
    if (m_tag && !m_list)
        copyTagIntoList();
    if (!m_list) {
        m_list = create<CTarnListInfo>(kClassListInfo, kClassListInfo).detach();
        if (m_list)
            m_list->SetEditable(1);
    }
    if (m_list)
        m_list->SetModified(0);
    m_file->Seek(restore, kSeekStart);
    if (openedHere)
        m_file->Close();
    return kOk;
}

void CTarnWaveFileReaderImpl::readFormat(const MMCKINFO& chunk)
{
    // The chunk must really be there before anything is allocated for it.
    const int64_t fileSize = m_file->GetSize();
    if (fileSize < 0 || uint64_t{chunk.dwDataOffset} + chunk.cksize > uint64_t(fileSize))
        return;
    const uint32_t n = std::max(chunk.cksize, kFormatMinimum);
    auto format = std::make_unique<uint8_t[]>(size_t{n} + kFormatMinimum);  // zeroed
    if (m_file->Read(format.get(), chunk.cksize) < chunk.cksize)
        return;
    auto* record = reinterpret_cast<WAVEFORMATEX*>(format.get());
    uint16_t extra;
    std::memcpy(&extra, format.get() + kExtraSizeOffset, sizeof extra);
    if (record->wFormatTag == kWaveFormatPcm || record->wFormatTag == kWaveFormatIeeeFloat)
        extra = 0;
    extra = static_cast<uint16_t>(std::min<uint32_t>(extra, n - kFormatMinimum));
    std::memcpy(format.get() + kExtraSizeOffset, &extra, sizeof extra);
    // Everyone downstream sizes packets and divides by these fields.
    if (!isPlausibleFormat(record, size_t{n} + kFormatMinimum))
        return;
    m_format = std::move(format);
}

void CTarnWaveFileReaderImpl::readInfoList()
{
    MMCKINFO list{};
    list.fccType = fourCC("INFO");
    // Having no list is not a failure: m_list stays null and parse makes one.
    if (m_file->Descend(&list, kFindList) < 0)
        return;
    m_list = create<CTarnListInfo>(kClassListInfo, kClassListInfo).detach();
    if (!m_list)
        throwCode(kFail);
    m_list->SetEditable(1);
    const uint64_t fileSize = static_cast<uint64_t>(std::max<int64_t>(m_file->GetSize(), 0));
    // Id 0 steps through the sub-chunks whatever they are called. Each is left again before the
    // next is entered, and the Ascend after the loop leaves the list itself.
    while (m_file->DescendById(0, kFindChunk) >= 0) {
        const MMCKINFO chunk = *m_file->GetCurrentChunk();
        // A sub-chunk that claims more than the file holds is damage: it is
        // dropped, and nothing is allocated for it.
        if (uint64_t{chunk.dwDataOffset} + chunk.cksize <= fileSize) {
            std::vector<uint8_t> bytes(chunk.cksize);
            if (m_file->Read(bytes.data(), chunk.cksize) == chunk.cksize) {
                const InfoEntry entry{chunk.ckid, chunk.cksize, bytes.data()};
                m_list->AddChunk(&entry);
            }
        }
        m_file->Ascend();
    }
    m_file->Ascend();
}

void CTarnWaveFileReaderImpl::readTrailingTag()
{
    const int64_t size = m_file->GetSize();
    // This also covers a negative size from a failed query.
    if (size < kTagBytes)
        return;
    uint8_t block[kTagBytes];
    m_file->Seek(size - kTagBytes, kSeekStart);
    if (m_file->Read(block, kTagBytes) == kTagBytes && isTagBlock(block) && m_tag)
        m_tag->ParseTag(block);
}

void CTarnWaveFileReaderImpl::copyTagIntoList()
{
    m_list = create<CTarnListInfo>(kClassListInfo, kClassListInfo).detach();
    if (!m_list)
        return;
    m_list->SetEditable(1);
    copyTagValues(*m_tag, *m_list);
}

int32_t CTarnWaveFileReaderImpl::Reset() noexcept
{
    SaveTags();
    forgetParse();
    if (m_file)
        m_file->Release();
    m_file = nullptr;
    return kOk;
}

int32_t CTarnWaveFileReaderImpl::SaveTags() noexcept
{
    if (!m_file || m_file->IsOpen())
        return kFail;
    const bool infoEdited = m_list && m_list->IsModified();
    if (!infoEdited && !(m_tag && m_tag->IsModified()))
        return kOk;
    // The chunk's header would still claim what is written after the audio:
    // the edit would come back as audio and the tags as they were. Since no
    // save clears a mark, this refusal repeats, harmlessly, at Reset.
    if (m_dataUnfinished)
        return kFail;
    try {
        if (!infoEdited)
            return saveId3();
        return saveInfo();
    } catch (...) {
        try {
            m_file->Close();
        } catch (...) {
        }
        return kFail;
    }
}

int32_t CTarnWaveFileReaderImpl::saveId3()
{
    if (!m_tag || !m_tag->IsModified())
        return kOk;
    m_file->Open(kOpenReadWrite);
    ChunkScope scope(*m_file, true);
    const int64_t size = m_file->GetSize();
    uint8_t block[kTagBytes];
    // A tag is replaced in place only when it lies wholly after the audio;
    // bytes that merely look like one inside the data are audio.
    bool replace = false;
    // The length test comes first, so the subtraction cannot go negative before the cast. With the
    // audio ending at 1000, a file of 1128 bytes can have its tag replaced, while at 1127 the last
    // 128 bytes reach into the audio and the new tag is appended.
    if (size >= kTagBytes && uint64_t(size - kTagBytes) >= audioEnd()) {
        m_file->Seek(size - kTagBytes, kSeekStart);
        replace = m_file->Read(block, kTagBytes) == kTagBytes && isTagBlock(block);
    }
    if (replace)
        m_file->Seek(size - kTagBytes, kSeekStart);
    else
        m_file->Seek(0, kSeekEnd);
    m_tag->BuildTag(block);
    if (m_file->Write(block, kTagBytes) != kTagBytes)
        throwCode(kFail);
    return kOk;
}

int32_t CTarnWaveFileReaderImpl::saveInfo()
{
    int64_t formEnd = 0;
    {
        m_file->Open(kOpenReadWrite);
        ChunkScope scope(*m_file, true);
        MMCKINFO form;
        if (descendForm(*m_file, form) < 0)
            return kFail;
        MMCKINFO list{};
        list.fccType = fourCC("INFO");
        if (m_file->Descend(&list, kFindList) < 0) {
            // No list yet: a new one at the end of the form, never before the
            // end of the audio or past the end of the file. An odd-sized data
            // chunk that ends the file without its pad byte gets one: a list
            // at the odd offset would be read as starting a byte later.
            const uint64_t fileSize = static_cast<uint64_t>(std::max<int64_t>(m_file->GetSize(), 0));
            const uint64_t end =
                std::min<uint64_t>(uint64_t{form.dwDataOffset} + form.cksize, fileSize);
            m_file->Seek(static_cast<int64_t>(std::max(end, audioEnd() + (m_dataSize & 1))),
                         kSeekStart);
            MMCKINFO created{};
            created.fccType = fourCC("INFO");
            checked(m_file->CreateChunk(&created, kCreateList));
        } else {
            const int64_t listStart = int64_t{list.dwDataOffset} - 8;
            checked(m_file->Ascend());
            // Rewriting a list that other chunks follow would overwrite them;
            // the caller's edit is not saved, and is reported as such.
            if (m_file->DescendById(0, kFindChunk) >= 0)
                return kFail;
            if (uint64_t(listStart) < audioEnd())
                return kFail;
            m_file->Seek(listStart, kSeekStart);
            list = MMCKINFO{};
            list.fccType = fourCC("INFO");
            if (m_file->Descend(&list, kFindList) < 0)
                return kFail;
        }
        writeInfoEntries();
        m_file->GetCurrentChunk()->dwFlags |= kChunkDirty;
        checked(m_file->Ascend());
        m_file->GetCurrentChunk()->dwFlags |= kChunkDirty;
        checked(m_file->Ascend());
        formEnd = m_file->GetPosition();
    }
    cutFileAt(formEnd);
    return kOk;
}

void CTarnWaveFileReaderImpl::writeInfoEntries()
{
    for (int32_t i = 0; i < m_list->GetChunkCount(); ++i) {
        const InfoEntry* entry = m_list->GetChunk(i);
        // An old "IID3" entry is left out because MPEG audio gets a fresh one below; copying it
        // would leave two.
        if (!entry || entry->size == 0 || entry->chunkId == fourCC("IID3"))
            continue;
        checked(m_file->CreateChunkById(entry->chunkId, 0));
        if (m_file->Write(entry->data, entry->size) != entry->size)
            throwCode(kFail);
        checked(m_file->Ascend());
    }
    if (!isMpeg())
        return;
    if (!m_tag)
        m_tag = create<CTarnID3TAG>(kIidId3Tag, kIidId3Tag).detach();
    if (!m_tag)
        throwCode(kFail);
    checked(m_file->CreateChunkById(fourCC("IID3"), 0));
    // INFO has no track number: the tag's own survives the rebuild, or an
    // edit of the title would lose it with the trailing tag cut away.
    int32_t track = 0;
    uint32_t trackSize = sizeof track;
    m_tag->GetAttribute(u"TrackNumber", kAttributeInt32, &track, &trackSize);
    // copyTagValues skips missing values, so a title removed from the list would live on in the
    // tag without this.
    m_tag->Clear();
    copyTagValues(*m_list, *m_tag);
    if (track != 0)
        m_tag->SetAttribute(u"TrackNumber", kAttributeInt32, &track, sizeof track);
    uint8_t block[kTagBytes];
    m_tag->BuildTag(block);
    if (m_file->Write(block, kTagBytes) != kTagBytes)
        throwCode(kFail);
    checked(m_file->Ascend());
}

// The RIFF file cannot shorten a file; a raw file on the same name can.
void CTarnWaveFileReaderImpl::cutFileAt(int64_t end)
{
    // The inner file must be closed here. An end inside the audio leaves the file uncut, and the
    // sign is tested before the cast.
    if (end <= 0 || uint64_t(end) < audioEnd())
        return;
    auto raw = create<CTarnFile>(Id8("TNRAFIL "), kIidFile);
    if (!raw)
        return;
    // One character more than the call is told about, so the zeroed last one still ends the
    // longest name.
    char16_t name[kFileNameCapacity + 1] = {};
    m_file->GetFileName(name, kFileNameCapacity);
    raw->SetFileName(name);
    raw->Open(kOpenReadWrite);
    raw->Seek(end, kSeekStart);
    raw->Truncate();
    raw->Close();
}

// The tag object is emptied whatever the cut finds or whether it works:
// hosts edit the tag only so that the cut may act (it acts only on an edited
// tag), and that edit must never be written, neither as a new tag on a file
// that had none nor over a tag a failed cut left.
int32_t CTarnWaveFileReaderImpl::StripId3Tag() noexcept
{
    if (!m_file || m_file->IsOpen())
        return kFail;
    if (!m_tag || !m_tag->IsModified())
        return kOk;
    int32_t result = kOk;
    try {
        bool found = false;
        int64_t size = 0;
        {
            m_file->Open(kOpenReadWrite);
            ChunkScope scope(*m_file, true);
            size = m_file->GetSize();
            uint8_t block[kTagBytes];
            if (size >= kTagBytes && uint64_t(size - kTagBytes) >= audioEnd()) {
                m_file->Seek(size - kTagBytes, kSeekStart);
                found = m_file->Read(block, kTagBytes) == kTagBytes && isTagBlock(block);
            }
        }
        if (found)
            cutFileAt(size - kTagBytes);
    } catch (...) {
        try {
            m_file->Close();
        } catch (...) {
        }
        result = kFail;
    }
    m_tag->Clear();
    return result;
}

uint32_t CTarnWaveFileReaderImpl::GetFormType() noexcept { return m_formType; }

const WAVEFORMATEX* CTarnWaveFileReaderImpl::GetFormat() noexcept
{
    return reinterpret_cast<const WAVEFORMATEX*>(m_format.get());
}

int32_t CTarnWaveFileReaderImpl::SetAttribute(const char16_t* name, uint32_t type,
                                              const void* data, uint32_t byteSize) noexcept
{
    const int32_t result = m_list ? m_list->SetAttribute(name, type, data, byteSize) : kFail;
    if (result >= 0 || !m_tag)
        return result;
    return m_tag->SetAttribute(name, type, data, byteSize);
}

int32_t CTarnWaveFileReaderImpl::GetAttribute(const char16_t* name, uint32_t type, void* data,
                                              uint32_t* byteSize) noexcept
{
    const int32_t result = m_list ? m_list->GetAttribute(name, type, data, byteSize) : kFail;
    if (result >= 0 || !m_tag)
        return result;
    return m_tag->GetAttribute(name, type, data, byteSize);
}

int32_t createWaveFileReader(uint32_t first, uint32_t second, void** out)
{
    // Also checks the output pointer, so a failure writes nothing through it.
    if (Id8::fromWords(first, second) != kClassWaveFileReader || !out)
        return kFail;
    *out = static_cast<CTarnWaveFileReader*>(new CTarnWaveFileReaderImpl);
    return kOk;
}

}  // namespace krs
