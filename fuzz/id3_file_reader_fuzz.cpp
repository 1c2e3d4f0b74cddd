// Feeds arbitrary files to the ID3 tag file reader: the audio it finds lies
// inside the file, every tag value reads back, and an edit saved (and, when
// the first byte asks for it, stripped) leaves the audio bytes as they were.
#include "scratch_file.h"

#include <krs/krs.h>
#include <krs/platform/codepage.h>
#include <krs/platform/text.h>

#include <cstdint>
#include <string>
#include <vector>

using fuzzing::createOrTrap;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KRSInitializeW(0, nullptr, 0, 0, nullptr);
    fuzzing::makeScratchFile("krs-id3-fuzz-", ".mp3");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t options = data[0];
    const std::vector<uint8_t> file(data + 1, data + size);
    fuzzing::writeScratch(file.data(), file.size());
    krs::platform::setAnsiCodePage((options & 1) ? krs::platform::kCodePageJapanese
                                                 : krs::platform::kCodePageWestern);
    auto* raw = createOrTrap<krs::CTarnFile>(krs::Id8("TNRAFIL "), krs::kIidFile);
    auto* reader = createOrTrap<krs::CTarnID3TAGFileReader>(krs::kClassId3FileReader,
                                                      krs::kClassId3FileReader);
    const std::u16string name = krs::platform::fromUtf8(fuzzing::scratchPath());
    raw->SetFileName(name.c_str());
    try {
        reader->ParseFile(raw);
        const int64_t dataSize = reader->GetSize();
        reader->Open(krs::kOpenRead);
        const int64_t dataOffset = raw->GetPosition();
        reader->Close();
        if (dataSize < 0 || dataOffset < 0 ||
            static_cast<uint64_t>(dataOffset + dataSize) > file.size())
            __builtin_trap();  // the audio lies inside the file
        krs::CTarnAttribute* tags = nullptr;
        if (reader->QueryInterface(krs::kIidAttribute.first(), krs::kIidAttribute.second(),
                                   reinterpret_cast<void**>(&tags)) < 0)
            __builtin_trap();
        for (const char16_t* field : {u"TitleName", u"ArtistName", u"AlbumName", u"Comment",
                                      u"GenreName"}) {
            uint32_t need = 0;
            if (tags->GetAttribute(field, krs::kAttributeText, nullptr, &need) < 0)
                __builtin_trap();
            std::vector<char16_t> text(need / 2 + 1);
            if (tags->GetAttribute(field, krs::kAttributeText, text.data(), &need) < 0)
                __builtin_trap();
        }
        if (options & 2) {
            const std::u16string artist(static_cast<size_t>(options >> 2), u'A');
            tags->SetAttribute(u"ArtistName", krs::kAttributeText, artist.c_str(),
                               static_cast<uint32_t>(artist.size() * 2 + 2));
            int32_t year = options * 37;
            tags->SetAttribute(u"Year", krs::kAttributeInt32, &year, 4);
            reader->SaveTags();
            if (options & 4)
                reader->StripId3Tag();
            // (An ID3v2 size that swallows the whole file leaves no audio to keep.)
            if (dataSize > 0 && !fuzzing::bytesKept(fuzzing::readScratch(), static_cast<size_t>(dataOffset),
                                                    file.data() + dataOffset, static_cast<size_t>(dataSize)))
                __builtin_trap();  // a save touched the audio
        }
        tags->Release();
    } catch (const krs::CTarnException&) {
        // File errors leave ParseFile as exceptions by design.
    }
    reader->Release();
    raw->Release();
    return 0;
}
