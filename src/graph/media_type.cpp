#include "graph/media_type.h"

#include <krs/result.h>

#include <cstddef>
#include <cstring>
#include <new>

namespace krs {

namespace {

constexpr size_t kPlaceholderFormatSize = sizeof(WAVEFORMATEXTENSIBLE);

MediaType* allocateBlock(size_t formatBytes)
{
    return static_cast<MediaType*>(::operator new(sizeof(MediaType) + formatBytes));
}

// Multiplication that wraps as 64-bit two's-complement registers do,
// instead of overflowing into undefined behaviour on absurd positions.
int64_t wrappingMultiply(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

constexpr int64_t kHundredNsPerSecond = 10'000'000;

constexpr size_t kFixedFormatFields = offsetof(WAVEFORMATEX, cbSize);
constexpr uint8_t kStandardSubformatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Whether the record is linear PCM or float, judged by what of it is there.
bool isLinearAudio(const WAVEFORMATEX& format, size_t bytes)
{
    if (format.wFormatTag == kWaveFormatPcm || format.wFormatTag == kWaveFormatIeeeFloat)
        return true;
    if (format.wFormatTag != kWaveFormatExtensible || bytes < sizeof(WAVEFORMATEXTENSIBLE) ||
        format.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX))
        return false;
    uint8_t subformat[16];
    std::memcpy(subformat, &reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).SubFormat, 16);
    const uint16_t kind = static_cast<uint16_t>(subformat[0] | subformat[1] << 8);
    return (kind == kWaveFormatPcm || kind == kWaveFormatIeeeFloat) &&
           std::memcmp(subformat + 2, kStandardSubformatTail, sizeof kStandardSubformatTail) == 0;
}

}  // namespace

bool isPlausibleFormat(const WAVEFORMATEX* format, size_t bytes)
{
    if (!format || bytes < kFixedFormatFields)
        return false;
    if (format->nSamplesPerSec < kMinPlausibleRate || format->nSamplesPerSec > kMaxPlausibleRate)
        return false;
    if (format->nChannels == 0 || format->nChannels > kMaxPlausibleChannels)
        return false;
    if (!isLinearAudio(*format, bytes))
        return true;
    const uint16_t bits = format->wBitsPerSample;
    if (bits == 0 || bits > kMaxPlausibleBits)
        return false;
    if (format->nBlockAlign != format->nChannels * ((bits + 7u) / 8u))
        return false;
    if (format->wFormatTag == kWaveFormatExtensible &&
        reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->wValidBitsPerSample > bits)
        return false;
    return true;
}

MediaType* copyMediaType(const MediaType& source)
{
    const bool withFormat = source.format && source.formatSize != 0;
    MediaType* copy = allocateBlock(withFormat ? source.formatSize : 0);
    *copy = source;
    if (withFormat) {
        auto* inlineFormat = reinterpret_cast<unsigned char*>(copy + 1);
        std::memcpy(inlineFormat, source.format, source.formatSize);
        // The record assignment brought over the source's pointer; without this line the copy
        // would refer to bytes it does not own.
        copy->format = reinterpret_cast<WAVEFORMATEX*>(inlineFormat);
    }
    return copy;
}

MediaType* newPlaceholderMediaType()
{
    MediaType* type = allocateBlock(kPlaceholderFormatSize);
    auto* inlineFormat = reinterpret_cast<unsigned char*>(type + 1);
    std::memset(inlineFormat, 0, kPlaceholderFormatSize);
    *type = MediaType{1, 1, 1, 0, static_cast<uint32_t>(kPlaceholderFormatSize),
                      reinterpret_cast<WAVEFORMATEX*>(inlineFormat)};
    return type;
}

void freeMediaType(MediaType* type) { ::operator delete(type); }

uint32_t sampleRateOf(const MediaType& type)
{
    // The offset of the field after the rate marks the rate's end, so 8 bytes of format are
    // enough.
    if (!type.format || type.formatSize < offsetof(WAVEFORMATEX, nAvgBytesPerSec))
        return 0;
    return type.format->nSamplesPerSec;
}

uint16_t blockAlignOf(const MediaType& type)
{
    if (!type.format || type.formatSize < offsetof(WAVEFORMATEX, wBitsPerSample))
        return 0;
    return type.format->nBlockAlign;
}

int32_t ConvertPosition(const LengthRecord* source, const MediaType* type,
                        LengthRecord* destination)
{
    // Equal units need no format, so this succeeds even with a null type.
    if (destination->unit == source->unit) {
        *destination = *source;
        return kOk;
    }
    if (!type || type->fixedSize != 1)
        return kFail;
    // Here the destination takes over the source's unit along with its value.
    if (destination->unit == kUnitAsGiven) {
        *destination = *source;
        return kOk;
    }
    const int64_t align = blockAlignOf(*type);
    const int64_t rate = sampleRateOf(*type);
    // Both can be divisors below, so the zeros of a placeholder type must stop here.
    if (align == 0 || rate == 0)
        return kFail;

    int64_t frames;
    switch (source->unit) {
    case kUnitBytes: frames = source->value / align; break;
    case kUnitFrames: frames = source->value; break;
    // Multiplying first keeps the precision: at 44100 Hz, 1001 ms gives 44144100 / 1000 = 44144
    // frames, which at 4 bytes each become 176576 bytes.
    case kUnitMilliseconds: frames = wrappingMultiply(source->value, rate) / 1000; break;
    case kUnitHundredNanoseconds:
        frames = wrappingMultiply(source->value, rate) / kHundredNsPerSecond;
        break;
    default: return kFail;
    }

    int64_t value;
    switch (destination->unit) {
    case kUnitBytes: value = wrappingMultiply(frames, align); break;
    case kUnitFrames: value = frames; break;
    case kUnitMilliseconds: value = wrappingMultiply(frames, 1000) / rate; break;
    case kUnitHundredNanoseconds:
        value = wrappingMultiply(frames, kHundredNsPerSecond) / rate;
        break;
    default: return kFail;
    }
    destination->value = value;
    return kOk;
}

}  // namespace krs
