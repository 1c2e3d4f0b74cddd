#pragma once

#include <cstddef>
#include <cstdint>

namespace krs {

// Records that plug-in modules exchange byte for byte. On i386 each has
// exactly the documented size; on x86-64 pointer fields are pointer-sized.

#pragma pack(push, 1)
// The Windows audio format record, byte-packed.
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;  // bytes of extension that follow
};

struct KrsGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// Format tag 0xFFFE: the 18 bytes above (extension size 22) and these.
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    uint16_t wValidBitsPerSample;
    uint32_t dwChannelMask;
    KrsGuid SubFormat;
};
#pragma pack(pop)

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// Media type: six 32-bit words on i386; the format pointer is
// pointer-sized elsewhere.
struct MediaType {
    uint32_t majorType;      // 1 = audio
    uint32_t subtype;        // 1
    uint32_t fixedSize;      // 1 when every frame has the same byte size
    uint32_t attributes;     // kMediaOnlyDefaultOutput, nothing else has a meaning
    uint32_t formatSize;     // byte count of the format that follows
    WAVEFORMATEX* format;
};
// Audio that only the default output "TNWAVO  " may take.
inline constexpr uint32_t kMediaOnlyDefaultOutput = 0x10;

// Units of a length record.
enum LengthUnit : uint32_t {
    kUnitAsGiven = 0,
    kUnitMilliseconds = 1,
    kUnitFrames = 3,
    kUnitBytes = 4,
    kUnitHundredNanoseconds = 5,
};

#pragma pack(push, 4)
// 12 bytes: the unit at byte 0 and the value at byte 4, no gap.
struct LengthRecord {
    uint32_t unit;
    int64_t value;
};
#pragma pack(pop)

static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(sizeof(LengthRecord) == 12 && offsetof(LengthRecord, value) == 4);
#if defined(__i386__)
static_assert(sizeof(MediaType) == 24 && offsetof(MediaType, format) == 20);
#endif

}  // namespace krs
