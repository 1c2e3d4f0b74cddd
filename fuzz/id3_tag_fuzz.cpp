// Feeds arbitrary 128-byte blocks to the ID3 tag object in three code pages,
// reads every attribute back with buffers of any size, and checks that
// building and parsing settle: the block built from a parsed block, parsed
// and built again, stays as it is.
#include <krs/krs.h>
#include <krs/platform/codepage.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

krs::CTarnID3TAG* newTag()
{
    void* out = nullptr;
    if (KRSGetInstanceW()->CreateObject(krs::kClassId3Tag.first(), krs::kClassId3Tag.second(), &out) < 0)
        __builtin_trap();
    return static_cast<krs::CTarnID3TAG*>(out);
}

using Block = std::array<uint8_t, krs::kId3v1Size>;

Block rebuilt(const Block& from)
{
    krs::CTarnID3TAG* tag = newTag();
    Block out{};
    if (tag->ParseTag(from.data()) != krs::kOk || tag->BuildTag(out.data()) != krs::kOk)
        __builtin_trap();
    tag->Release();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KRSInitializeW(0, nullptr, 0, 0, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const uint32_t kCodePages[] = {krs::platform::kCodePageWestern,
                                          krs::platform::kCodePageJapanese,
                                          krs::platform::kCodePageUtf8};
    krs::platform::setAnsiCodePage(kCodePages[data[0] % 3]);
    const bool forceTag = data[0] & 4;
    const uint8_t smallSize = data[1];  // a buffer size for the short reads
    Block block{};
    std::memcpy(block.data(), data + 2, std::min(size - 2, block.size()));
    if (forceTag)
        std::memcpy(block.data(), "TAG", 3);

    krs::CTarnID3TAG* tag = newTag();
    if (tag->ParseTag(block.data()) == krs::kOk) {
        for (const char16_t* name : {u"TitleName", u"ArtistName", u"AlbumName", u"Comment", u"GenreName"}) {
            uint32_t needed = 0;
            if (tag->GetAttribute(name, krs::kAttributeText, nullptr, &needed) != krs::kOk || needed < 2)
                __builtin_trap();
            std::vector<char16_t> text(needed / 2);
            if (tag->GetAttribute(name, krs::kAttributeText, text.data(), &needed) != krs::kOk)
                __builtin_trap();
            const std::u16string value(text.data(), needed / 2 - 1);
            // A field's text is at most its 30 bytes and ends in no space.
            if (std::u16string_view(name) != u"GenreName" &&
                (value.size() > 30 || (!value.empty() && value.back() == u' ')))
                __builtin_trap();
            std::vector<char16_t> small(smallSize / 2 + 1);
            uint32_t smallBytes = smallSize;
            tag->GetAttribute(name, krs::kAttributeText, small.data(), &smallBytes);
        }
        Block first{};
        tag->BuildTag(first.data());
        const Block second = rebuilt(first);
        if (rebuilt(second) != second)
            __builtin_trap();
    }
    tag->Release();
    return 0;
}
