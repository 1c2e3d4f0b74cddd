// Feeds arbitrary bytes to the genre manager as a genre file, in both code
// pages, and reads every name back.
#include "scratch_file.h"

#include <krs/krs.h>
#include <krs/platform/codepage.h>
#include <krs/platform/text.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

std::u16string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KRSInitializeW(0, nullptr, 0, 0, nullptr);
    fuzzing::makeScratchFile("krs-genre-fuzz-", ".txt");
    g_path = krs::platform::fromUtf8(fuzzing::scratchPath());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the code page; the rest is the file.
    const bool japanese = data[0] & 1;
    fuzzing::writeScratch(data + 1, size - 1);
    krs::platform::setAnsiCodePage(japanese ? krs::platform::kCodePageJapanese
                                            : krs::platform::kCodePageWestern);
    krs::CTarnGenreManager* genres = KRSGetGenreManagerW();
    genres->LoadDefaultGenres();
    genres->LoadGenreFile(g_path.c_str());
    char16_t name[300];
    for (int32_t code = -1; code <= 257; ++code) {
        genres->GetGenreName(code, name, 300);
        if (name[0] && genres->FindGenreCode(name) > 147)
            __builtin_trap();  // a reported name must be found again
    }
    return 0;
}
