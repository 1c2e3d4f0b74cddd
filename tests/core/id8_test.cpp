/*
 * Checks that Id8 packs exactly eight characters into two 32-bit words and one 64-bit value, and
 * turns them back into text.
 */
#include <krs/id8.h>

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

using krs::Id8;

// Only literals of exactly 8 characters make an identifier.
static_assert(std::is_constructible_v<Id8, const char (&)[9]>);
// An array of 8 is seven characters and the terminator, one of 10 is nine; both are refused at
// compile time.
static_assert(!std::is_constructible_v<Id8, const char (&)[8]>);
static_assert(!std::is_constructible_v<Id8, const char (&)[10]>);
static_assert(Id8("TNWAVFR ") != Id8("tnwavfr "));

TEST(Id8, WordsHoldTheCharactersInRiffByteOrder)
{
    constexpr Id8 id("WAVEfmt ");
    // W is 0x57 and sits in the lowest byte, E is 0x45 in the highest.
    EXPECT_EQ(id.first(), 0x45564157u);  // "WAVE"
    EXPECT_EQ(id.second(), krs::fourCC("fmt "));
    EXPECT_EQ(krs::fourCC("RIFF"), 0x46464952u);
}

TEST(Id8, ValueSpellsTheIdentifierInMemory)
{
    constexpr Id8 id("TNWAVFR ");
    const uint64_t value = id.value();
    char bytes[8];
    std::memcpy(bytes, &value, 8);  // little-endian machines only, as the binary interface is
    EXPECT_EQ(std::string(bytes, 8), "TNWAVFR ");
    EXPECT_EQ(static_cast<uint32_t>(value), id.first());
    EXPECT_EQ(Id8::fromValue(value), id);
    EXPECT_EQ(Id8::fromWords(id.first(), id.second()), id);
}

TEST(Id8, BlankAndText)
{
    EXPECT_TRUE(krs::kBlankId.isBlank());
    EXPECT_TRUE(Id8().isBlank());
    EXPECT_FALSE(Id8("T WORK  ").isBlank());
    EXPECT_EQ(Id8("T WORK  ").toString(), "T WORK  ");
    // The first word's bytes are 41 41 41 00 from the lowest up; the NUL is shown as a question
    // mark.
    EXPECT_EQ(Id8::fromWords(0x00414141, 0x20202020).toString(), "AAA?    ");
}
