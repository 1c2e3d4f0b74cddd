#include "graph/media_type.h"

#include <krs/result.h>

#include <gtest/gtest.h>

#include <cstring>

namespace krs {
namespace {

struct PcmType {
    WAVEFORMATEX format{1, 2, 48000, 192000, 4, 16, 0};
    MediaType type{1, 1, 1, 0, sizeof(WAVEFORMATEX), &format};
};

LengthRecord convert(const LengthRecord& source, const MediaType& type, uint32_t unit,
                     int32_t* result)
{
    LengthRecord destination{unit, -7};
    *result = ConvertPosition(&source, &type, &destination);
    return destination;
}

// The converted value, for a conversion that must succeed.
int64_t valueIn(const LengthRecord& source, const MediaType& type, uint32_t unit)
{
    int32_t result = kFail;
    const LengthRecord out = convert(source, type, unit, &result);
    EXPECT_EQ(result, kOk);
    return out.value;
}

// One second at 48 kHz stereo 16-bit in each unit, converted to each other.
TEST(ConvertPosition, RoundTripsBetweenEveryUnit)
{
    PcmType pcm;
    const LengthRecord second[] = {
        {kUnitMilliseconds, 1000},
        {kUnitFrames, 48000},
        {kUnitBytes, 192000},
        {kUnitHundredNanoseconds, 10'000'000},
    };
    for (const LengthRecord& from : second) {
        for (const LengthRecord& to : second) {
            int32_t result = 0;
            const LengthRecord out = convert(from, pcm.type, to.unit, &result);
            EXPECT_EQ(result, kOk) << from.unit << "->" << to.unit;
            EXPECT_EQ(out.unit, to.unit);
            EXPECT_EQ(int64_t{out.value}, int64_t{to.value}) << from.unit << "->" << to.unit;
        }
    }
}

TEST(ConvertPosition, TruncatesThroughWholeFrames)
{
    PcmType pcm;
    // 7 bytes hold one whole frame, 208 hundred-nanosecond units at 48 kHz;
    // 47 frames fall short of a millisecond, and -48 frames are -1 ms.
    EXPECT_EQ(valueIn({kUnitBytes, 7}, pcm.type, kUnitFrames), 1);
    EXPECT_EQ(valueIn({kUnitBytes, 7}, pcm.type, kUnitBytes), 7);  // same unit: copied
    EXPECT_EQ(valueIn({kUnitBytes, 7}, pcm.type, kUnitHundredNanoseconds), 208);
    EXPECT_EQ(valueIn({kUnitFrames, 47}, pcm.type, kUnitMilliseconds), 0);
    EXPECT_EQ(valueIn({kUnitFrames, -48}, pcm.type, kUnitMilliseconds), -1);
}

TEST(ConvertPosition, RefusesWhatItCannotConvert)
{
    struct Case {
        const char* name;
        LengthRecord source;
        uint32_t unit;
        void (*spoil)(PcmType&);
    };
    const Case cases[] = {
        {"variable frame size", {kUnitFrames, 10}, kUnitBytes, [](PcmType& p) { p.type.fixedSize = 0; }},
        {"no rate", {kUnitFrames, 10}, kUnitMilliseconds, [](PcmType& p) { p.format.nSamplesPerSec = 0; }},
        {"no alignment", {kUnitFrames, 10}, kUnitBytes, [](PcmType& p) { p.format.nBlockAlign = 0; }},
        {"unknown source unit", {2, 10}, kUnitBytes, [](PcmType&) {}},
        {"unknown wanted unit", {kUnitFrames, 10}, 6, [](PcmType&) {}},
    };
    for (const Case& c : cases) {
        PcmType pcm;
        c.spoil(pcm);
        int32_t result = 0;
        const LengthRecord out = convert(c.source, pcm.type, c.unit, &result);
        EXPECT_EQ(result, kFail) << c.name;
        EXPECT_EQ(int64_t{out.value}, -7) << c.name;
        EXPECT_EQ(out.unit, c.unit) << c.name;
    }
    // Unit 0 copies the source, but only for a fixed frame size.
    PcmType pcm;
    int32_t result = 0;
    const LengthRecord given = convert({kUnitFrames, 10}, pcm.type, kUnitAsGiven, &result);
    EXPECT_EQ(result, kOk);
    EXPECT_EQ(given.unit, kUnitFrames);
    EXPECT_EQ(int64_t{given.value}, 10);
    pcm.type.fixedSize = 0;
    convert({kUnitFrames, 10}, pcm.type, kUnitAsGiven, &result);
    EXPECT_EQ(result, kFail);
}

TEST(MediaTypeCopy, IsOneBlockWithTheFormatInline)
{
    PcmType pcm;
    MediaTypeBlock copy(copyMediaType(pcm.type));
    EXPECT_EQ(reinterpret_cast<unsigned char*>(copy->format),
              reinterpret_cast<unsigned char*>(copy.get() + 1));
    EXPECT_EQ(std::memcmp(copy->format, &pcm.format, sizeof pcm.format), 0);

    // Without a byte count the pointer value is kept as it is.
    pcm.type.formatSize = 0;
    MediaTypeBlock pointerOnly(copyMediaType(pcm.type));
    EXPECT_EQ(pointerOnly->format, &pcm.format);
}

}  // namespace
}  // namespace krs
