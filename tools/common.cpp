// What the commands share: the library's lifetime and command-line words.

#include "commands.h"

#include <krs/platform/text.h>

#include <cstdio>
#include <cstring>

namespace krs::tool {

Library::Library(uint32_t flags)
{
    // A person's settings (cache folder, language) apply to every command.
    if (KRSCreateRegProfileW(kProfileKey, &m_profile) < 0)
        m_profile = nullptr;
    m_result = KRSInitializeW(0, m_profile, 0, flags, nullptr);
}

Library::~Library()
{
    KRSUninitializeW();
    if (m_profile)
        m_profile->Release();
}

std::string utf8(const char16_t* text) { return text ? platform::toUtf8(text) : std::string(); }

std::optional<Id8> parseId(std::string_view text)
{
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    char padded[8];
    std::memset(padded, ' ', sizeof padded);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F)
            return std::nullopt;
        padded[i] = static_cast<char>(c);
    }
    uint32_t words[2] = {};
    std::memcpy(words, padded, sizeof padded);  // first character in the lowest byte
    return Id8::fromWords(words[0], words[1]);
}

int fail(const char* message)
{
    std::fprintf(stderr, "krs: %s\n", message);
    return 2;
}

}  // namespace krs::tool
