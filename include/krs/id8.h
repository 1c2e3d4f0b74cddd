#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace krs {

// An 8-character class or interface identifier. It travels as two 32-bit
// words, characters 1-4 and 5-8, each with its first character in the lowest
// byte (the byte order of a RIFF four-character code), or as one 64-bit value
// whose low half is the first word, so that its 8 bytes in memory spell the
// identifier. Only a literal of exactly 8 characters makes one at compile
// time: Id8("TNWAVFR ") compiles, Id8("TNWAVFR") does not.
class Id8 {
public:
    constexpr Id8() = default;

    template <size_t N>
        requires(N == 9)  // 8 characters and the terminator
    consteval Id8(const char (&text)[N])  // NOLINT: implicit on purpose
        : m_first(0), m_second(0)
    {
        m_first = pack(text[0], text[1], text[2], text[3]);
        m_second = pack(text[4], text[5], text[6], text[7]);
    }

    static constexpr Id8 fromWords(uint32_t first, uint32_t second)
    {
        Id8 id;
        id.m_first = first;
        id.m_second = second;
        return id;
    }
    static constexpr Id8 fromValue(uint64_t value)
    {
        return fromWords(static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32));
    }

    constexpr uint32_t first() const { return m_first; }
    constexpr uint32_t second() const { return m_second; }
    constexpr uint64_t value() const { return (uint64_t{m_second} << 32) | m_first; }
    // Eight blanks stand for "no identifier".
    constexpr bool isBlank() const { return m_first == kBlankWord && m_second == kBlankWord; }

    // The 8 characters as they are (not trimmed); a non-printable byte shows
    // as '?', so the text is always safe to print.
    std::string toString() const
    {
        std::string s(8, ' ');
        for (int i = 0; i < 8; ++i) {
            const uint32_t word = i < 4 ? m_first : m_second;
            const auto c = static_cast<unsigned char>(word >> (8 * (i % 4)));
            s[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
        }
        return s;
    }

    friend constexpr bool operator==(Id8 a, Id8 b) = default;

private:
    static constexpr uint32_t kBlankWord = 0x20202020;

    static constexpr uint32_t pack(char a, char b, char c, char d)
    {
        return static_cast<uint32_t>(static_cast<unsigned char>(a)) |
               static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(c)) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(d)) << 24;
    }

    uint32_t m_first = kBlankWord;
    uint32_t m_second = kBlankWord;
};

inline constexpr Id8 kBlankId = Id8("        ");

// A four-character code as RIFF stores it ("WAVE" is 0x45564157).
template <size_t N>
    requires(N == 5)
consteval uint32_t fourCC(const char (&text)[N])
{
    return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

}  // namespace krs
