// Feeds arbitrary bytes to the genre manager as a genre file, in both code
// pages, and reads every name back.
#include <krs/krs.h>
#include <krs/platform/codepage.h>
#include <krs/platform/text.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

std::u16string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KRSInitializeW(0, nullptr, 0, 0, nullptr);
    std::random_device random;
    const auto file = std::filesystem::temp_directory_path() /
                      ("krs-genre-fuzz-" + std::to_string(random()) + ".txt");
    g_path = krs::platform::fromUtf8(file.string());
    std::atexit([] { std::filesystem::remove(krs::platform::toUtf8(g_path)); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the code page; the rest is the file.
    const bool japanese = data[0] & 1;
    {
        std::ofstream out(krs::platform::toUtf8(g_path), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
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
