#include "plugin_stream.h"

#include "attribute_text.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace krs::plugins {

namespace {
// Null until an entry point sets it, and createObject then gives an empty reference. Atomic
// because streams may be created on other threads; no reference is counted here.
std::atomic<CTarnSystem*> g_system{nullptr};

// IEEE-float and PCM sub-formats of the extensible record.
constexpr KrsGuid kSubFormatPcm{0x00000001, 0x0000, 0x0010,
                                {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr KrsGuid kSubFormatFloat{0x00000003, 0x0000, 0x0010,
                                  {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

bool sameGuid(const KrsGuid& a, const KrsGuid& b)
{
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::equal(std::begin(a.data4), std::end(a.data4), std::begin(b.data4));
}
}  // namespace

CTarnSystem* moduleSystem() { return g_system.load(); }
void setModuleSystem(CTarnSystem* system) { g_system.store(system); }

int32_t registerClass(CTarnSystem* system, platform::ModuleHandle module, Id8 classId,
                      Id8 category, uint32_t merit, const char16_t* displayName,
                      const char16_t* extensions, ClassFactory factory)
{
    KRSClassInfo info{};
    info.size = sizeof info;
    info.merit = merit;
    info.classId = classId;
    info.category = category;
    info.module = module;
    info.factory = factory;
    info.displayName = displayName;
    info.secondText = u"";
    info.extensions = extensions;
    return system->RegisterClass(&info);
}

// The caller chooses record->unit and only the value is written, left untouched on failure.
// Division rounds toward zero, so a round trip can lose frames: 100 frames at 44100 Hz give 2 ms,
// which converts back to 88.
bool framesToRecord(const WAVEFORMATEX& format, int64_t frames, LengthRecord* record)
{
    const int64_t rate = format.nSamplesPerSec;
    if (rate == 0 || format.nBlockAlign == 0)
        return false;
    switch (record->unit) {
    case kUnitMilliseconds: record->value = frames * 1000 / rate; return true;
    case kUnitFrames: record->value = frames; return true;
    case kUnitBytes: record->value = frames * format.nBlockAlign; return true;
    case kUnitHundredNanoseconds: record->value = frames * 10'000'000 / rate; return true;
    default: return false;
    }
}

bool recordToFrames(const WAVEFORMATEX& format, const LengthRecord& record, int64_t* frames)
{
    const int64_t rate = format.nSamplesPerSec;
    if (rate == 0 || format.nBlockAlign == 0)
        return false;
    // Values far beyond any file are clamped by the caller; these products
    // stay inside 64 bits for positions up to centuries of audio.
    const int64_t value = record.value;
    // Whole units and the remainder are scaled apart to keep the products small. 1500 ms at 44100
    // Hz is 1 * 44100 + 500 * 44100 / 1000 = 66150 frames.
    switch (record.unit) {
    case kUnitMilliseconds: *frames = value / 1000 * rate + value % 1000 * rate / 1000; return true;
    case kUnitFrames: *frames = value; return true;
    case kUnitBytes: *frames = value / format.nBlockAlign; return true;
    case kUnitHundredNanoseconds:
        *frames = value / 10'000'000 * rate + value % 10'000'000 * rate / 10'000'000;
        return true;
    default: return false;
    }
}

SampleLayout sampleLayoutOf(const WAVEFORMATEX& format)
{
    bool isFloat = format.wFormatTag == kWaveFormatIeeeFloat;
    if (format.wFormatTag == kWaveFormatExtensible) {
        // This cast reads past the plain header, so an extensible tag must come with the full
        // record in memory; isLinearPcm checks that by size.
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        isFloat = sameGuid(extensible.SubFormat, kSubFormatFloat);
    }
    return {format.wBitsPerSample, isFloat};
}

bool linearPcmOf(const MediaType* type, WAVEFORMATEXTENSIBLE* format)
{
    if (!type || !type->format)
        return false;
    const uint32_t size = std::min<uint32_t>(type->formatSize, sizeof(WAVEFORMATEXTENSIBLE));
    WAVEFORMATEXTENSIBLE copy{};
    std::memcpy(&copy, type->format, size);
    if (copy.Format.wFormatTag != kWaveFormatExtensible)
        copy.Format.cbSize = 0;
    if (!isLinearPcm(&copy.Format, size))
        return false;
    *format = copy;
    return true;
}

uint32_t copyName(const std::u16string& name, char16_t* buffer, uint32_t count)
{
    if (buffer && count) {
        const size_t n = std::min<size_t>(name.size(), count - 1);
        std::copy_n(name.begin(), n, buffer);
        buffer[n] = 0;
    }
    return static_cast<uint32_t>(name.size());
}

int32_t createOutputFile(const char16_t* name, Ref<CTarnFile>* file)
{
    auto created = create<CTarnFile>(moduleSystem(), kClassRawFile, kIidFile);
    if (!created)
        return kFail;
    try {
        created->SetFileName(name);
        created->Open(kOpenCreate | kOpenDenyWrite);
    } catch (...) {
        return currentExceptionCode();
    }
    *file = std::move(created);
    return kOk;
}

int32_t putText(std::u16string_view text, void* data, uint32_t* byteSize)
{
    if (!byteSize)
        return kFail;
    const uint32_t needed = static_cast<uint32_t>((text.size() + 1) * sizeof(char16_t));
    if (*byteSize == 0) {
        *byteSize = needed;
        return kOk;
    }
    if (!data)
        return kFail;
    // As much as the buffer holds; a terminator when there is room for it.
    auto* out = static_cast<char16_t*>(data);
    const size_t room = *byteSize / sizeof(char16_t);
    const size_t count = std::min(room, text.size());
    std::copy_n(text.data(), count, out);
    std::fill(out + count, out + room, u'\0');
    *byteSize = static_cast<uint32_t>(std::min<size_t>(needed, room * sizeof(char16_t)));
    return kOk;
}

Ref<CTarnListInfo> readInfoList(CTarnRiffFile* riff, uint32_t form)
{
    MMCKINFO riffChunk{};
    riffChunk.fccType = form;
    if (riff->Descend(&riffChunk, kFindRiff) < 0)
        return {};
    MMCKINFO list{};
    list.fccType = fourCC("INFO");
    if (riff->Descend(&list, kFindList) < 0)
        return {};
    auto info = create<CTarnListInfo>(moduleSystem(), kClassListInfo, kClassListInfo);
    if (!info)
        return {};
    info->SetEditable(1);
    const int64_t fileSize = riff->GetSize();
    std::vector<uint8_t> bytes;
    while (riff->DescendById(0, kFindChunk) >= 0) {
        const MMCKINFO chunk = *riff->GetCurrentChunk();
        // A size field is believed only as far as the file really goes.
        const int64_t left = std::max<int64_t>(0, fileSize - static_cast<int64_t>(chunk.dwDataOffset));
        const auto size = static_cast<uint32_t>(std::min<int64_t>(chunk.cksize, left));
        bytes.resize(size);
        const uint32_t got = size ? riff->Read(bytes.data(), size) : 0;
        const InfoEntry entry{chunk.ckid, got, bytes.data()};
        info->AddChunk(&entry);
        riff->Ascend();
    }
    info->SetModified(0);
    return info;
}

bool isLinearPcm(const WAVEFORMATEX* format, uint32_t formatSize)
{
    // 16 bytes reach through wBitsPerSample but not cbSize, which is therefore read only after the
    // larger extensible size is confirmed.
    if (!format || formatSize < 16)
        return false;
    if (format->nChannels == 0 || format->nSamplesPerSec == 0)
        return false;
    const uint16_t bits = format->wBitsPerSample;
    bool isFloat = false;
    switch (format->wFormatTag) {
    case kWaveFormatPcm: break;
    case kWaveFormatIeeeFloat: isFloat = true; break;
    case kWaveFormatExtensible: {
        if (formatSize < sizeof(WAVEFORMATEXTENSIBLE) || format->cbSize < 22)
            return false;
        const auto& extensible = *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
        if (sameGuid(extensible.SubFormat, kSubFormatFloat))
            isFloat = true;
        else if (!sameGuid(extensible.SubFormat, kSubFormatPcm))
            return false;
        break;
    }
    default: return false;
    }
    const bool widthOk = isFloat ? (bits == 32 || bits == 64)
                                 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    // A frame must be packed without padding: 24-bit stereo needs 2 * (24 / 8) = 6 bytes.
    return widthOk && format->nBlockAlign == format->nChannels * (bits / 8);
}

}  // namespace krs::plugins
