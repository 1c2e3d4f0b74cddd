// Feeds arbitrary files to the WAVE file reader: parses them, reads the
// format record, the audio and every INFO entry back, and, when the first
// byte asks for it, edits a tag and saves. Whatever the file holds, the
// audio bytes that the parse found must be the same after the save.
#include "scratch_file.h"

#include <krs/krs.h>
#include <krs/platform/codepage.h>
#include <krs/platform/text.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzzing::createOrTrap;

void readAttributes(krs::CTarnAttribute* tags)
{
    for (const char16_t* name : {u"TitleName", u"ArtistName", u"AlbumName", u"Comment",
                                 u"GenreName", u"CreationDate", u"Lyrics"}) {
        uint32_t size = 0;
        if (tags->GetAttribute(name, krs::kAttributeText, nullptr, &size) < 0)
            continue;
        std::vector<uint8_t> buffer(size + 1);
        uint32_t room = size;
        if (size && tags->GetAttribute(name, krs::kAttributeText, buffer.data(), &room) < 0)
            __builtin_trap();  // a size it gave must be readable
        uint8_t small[3];
        room = sizeof small;
        tags->GetAttribute(name, krs::kAttributeBytes, small, &room);
    }
    for (const char16_t* name : {u"GenreCode", u"Year", u"TrackNumber", u"InfoReaded"}) {
        int32_t value = 0;
        uint32_t size = 4;
        tags->GetAttribute(name, krs::kAttributeInt32, &value, &size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KRSInitializeW(0, nullptr, 0, 0, nullptr);
    fuzzing::makeScratchFile("krs-wave-fuzz-", ".wav");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t options = data[0];
    fuzzing::writeScratch(data + 1, size - 1);
    krs::platform::setAnsiCodePage((options & 1) ? krs::platform::kCodePageJapanese
                                                 : krs::platform::kCodePageWestern);
    auto* riff = createOrTrap<krs::CTarnRiffFile>(krs::Id8("TNRFFIL "), krs::Id8("TNRFFIL "));
    auto* reader = createOrTrap<krs::CTarnWaveFileReader>(krs::kClassWaveFileReader,
                                                    krs::kClassWaveFileReader);
    const std::u16string name = krs::platform::fromUtf8(fuzzing::scratchPath());
    riff->SetFileName(name.c_str());
    if (reader->ParseFile(riff) >= 0) {
        if (const krs::WAVEFORMATEX* format = reader->GetFormat()) {
            // The extra bytes that the record announces are all there.
            volatile uint8_t sum = 0;
            const auto* bytes = reinterpret_cast<const uint8_t*>(format);
            for (size_t i = 0; i < sizeof(krs::WAVEFORMATEX) + format->cbSize; ++i)
                sum = static_cast<uint8_t>(sum + bytes[i]);
            // Readers size packets from these fields and divide by them.
            const bool linear = format->wFormatTag == krs::kWaveFormatPcm ||
                                format->wFormatTag == krs::kWaveFormatIeeeFloat;
            if (format->nSamplesPerSec == 0 || format->nChannels == 0 ||
                (linear && format->nBlockAlign == 0))
                __builtin_trap();
        }
        const int64_t dataSize = reader->GetSize();
        std::vector<uint8_t> audio;
        int64_t dataOffset = 0;
        try {
            reader->Open(krs::kOpenRead);
            krs::CTarnFile* inner = nullptr;
            reader->GetFile(&inner);
            dataOffset = inner->GetPosition();
            inner->Release();
            audio.resize(static_cast<size_t>(dataSize));
            if (dataSize && reader->Read(audio.data(), static_cast<uint32_t>(dataSize)) != dataSize)
                __builtin_trap();  // the data size counts only bytes that are there
            reader->Close();
        } catch (const krs::CTarnException&) {
            __builtin_trap();
        }
        krs::CTarnAttribute* tags = nullptr;
        reader->QueryInterface(krs::kIidAttribute.first(), krs::kIidAttribute.second(),
                               reinterpret_cast<void**>(&tags));
        readAttributes(tags);
        if (options & 2) {
            const std::u16string title(static_cast<size_t>(options >> 2), u'T');
            tags->SetAttribute(u"TitleName", krs::kAttributeText, title.c_str(),
                               static_cast<uint32_t>(title.size() * 2 + 2));
            int32_t track = options;
            tags->SetAttribute(u"TrackNumber", krs::kAttributeInt32, &track, 4);
            reader->SaveTags();
            if (options & 4)
                reader->StripId3Tag();
            if (!audio.empty() && !fuzzing::bytesKept(fuzzing::readScratch(), static_cast<size_t>(dataOffset),
                                                      audio.data(), audio.size()))
                __builtin_trap();  // a save touched the audio
        }
        tags->Release();
    }
    reader->Release();
    riff->Release();
    return 0;
}
