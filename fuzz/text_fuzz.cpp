// Arbitrary input to the text pieces of the platform layer: the formatter
// with an outside format string, UTF-8/UTF-16 and the code pages.
#include <krs/platform/codepage.h>
#include <krs/platform/text.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

using namespace krs::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::u16string wide(size / 2, u'\0');
    std::memcpy(wide.data(), data, wide.size() * 2);

    // An outside format with one integer argument, as a name pattern from
    // the settings is used: either refused or formatted, never more.
    const FormatArg one[] = {int32_t{1041}};
    formatText(wide, one);
    const FormatArg mixed[] = {int32_t{-7}, std::u16string_view(u"text")};
    formatText(wide, mixed);

    // UTF-16 to UTF-8 and back keeps every well-formed text.
    const std::u16string back = fromUtf8(toUtf8(wide));
    if (back.size() < wide.size() / 2)
        __builtin_trap();
    fromUtf8(bytes);

    for (uint32_t codePage : {kCodePageWestern, kCodePageJapanese}) {
        const std::u16string decoded = codePageToUtf16(codePage, bytes);
        utf16ToCodePage(codePage, decoded);
        utf16ToCodePage(codePage, wide);
        const char* p = bytes.data();
        const char* const end = p + bytes.size();
        while (p < end) {
            const char* next = nextCharacter(codePage, p, end);
            if (next <= p || next > end)
                __builtin_trap();
            p = next;
        }
    }
    return 0;
}
