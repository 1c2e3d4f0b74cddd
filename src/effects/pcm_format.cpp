#include "effects/pcm_format.h"

#include "effects/pcm_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>


namespace krs::pcm {

namespace {

// These fourteen bytes follow the two-byte kind word in memory. Reading and building a subformat
// share them, so a format built here is recognised again by standardKind.
constexpr uint8_t kSubformatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Only a cast: the reference must refer to storage that really holds the extensible form, so the
// tag has to be checked before the extra fields are read.
const WAVEFORMATEXTENSIBLE& asExtensible(const WAVEFORMATEX& format)
{
    return reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
}

// Reads the subformat's leading kind word when the rest is the standard
// identifier; 0 otherwise.
uint16_t standardKind(const WAVEFORMATEX& format)
{
    // The extensible form adds 22 bytes to the 18-byte header. With a smaller extension the
    // subformat would not be wholly present, so it is not read.
    if (format.wFormatTag != kWaveFormatExtensible || format.cbSize < 22)
        return 0;
    uint8_t bytes[16];
    std::memcpy(bytes, &asExtensible(format).SubFormat, 16);
    if (std::memcmp(bytes + 2, kSubformatTail, sizeof kSubformatTail) != 0)
        return 0;
    // The kind word is stored low byte first: bytes 03 00 give 3.
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

}  // namespace

KrsGuid standardSubformat(uint16_t k)
{
    // The kind goes in low byte first and the tail fills the other fourteen bytes, so k = 3 starts
    // with 03 00. standardKind reverses exactly this step.
    uint8_t bytes[16] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8)};
    std::memcpy(bytes + 2, kSubformatTail, sizeof kSubformatTail);
    KrsGuid guid;
    std::memcpy(&guid, bytes, 16);
    return guid;
}

Kind kindOf(const WAVEFORMATEX& format)
{
    switch (format.wFormatTag) {
    case kWaveFormatPcm: return Kind::Integer;
    case kWaveFormatIeeeFloat: return Kind::Float;
    case kWaveFormatExtensible:
        // A subformat with a different tail comes back as 0, which matches neither case and ends
        // as None, just like an unknown plain tag.
        switch (standardKind(format)) {
        case kWaveFormatPcm: return Kind::Integer;
        case kWaveFormatIeeeFloat: return Kind::Float;
        default: return Kind::None;
        }
    default: return Kind::None;
    }
}

uint16_t validBits(const WAVEFORMATEX& format)
{
    // A nonzero kind proves that the format is extensible and long enough, which is what makes the
    // cast below valid. A 24-bit container with 20 valid bits gives 20, while plain 24-bit PCM
    // gives 24.
    const uint16_t k = standardKind(format);
    if (k == kWaveFormatPcm || k == kWaveFormatIeeeFloat)
        return asExtensible(format).wValidBitsPerSample;
    return format.wBitsPerSample;
}

Width widthOf(const WAVEFORMATEX& format)
{
    const uint16_t bits = format.wBitsPerSample;
    switch (kindOf(format)) {
    case Kind::Integer:
        if (bits == 20 || (format.wFormatTag == kWaveFormatExtensible && bits == 24 && validBits(format) == 20))
            return Width::S20;
        switch (bits) {
        case 8: return Width::U8;
        case 16: return Width::S16;
        case 24: return Width::S24;
        case 32: return Width::S32;
        default: return Width::None;
        }
    case Kind::Float:
        return bits == 32 ? Width::F32 : bits == 64 ? Width::F64 : Width::None;
    default: return Width::None;
    }
}

size_t copySize(const WAVEFORMATEX& format)
{
    // Plain PCM ends before the extension size field, hence 16 bytes instead of 18. The full 40
    // bytes are taken only when the extension is exactly 22 bytes; any other extensible header is
    // cut to its first 18.
    switch (format.wFormatTag) {
    case kWaveFormatPcm: return 16;
    case kWaveFormatIeeeFloat: return 18;
    case kWaveFormatExtensible: return format.cbSize == 22 ? 40 : 18;
    case 0: return 16;
    default: return 18;
    }
}

void copy(void* storage, const WAVEFORMATEX* source, size_t available)
{
    // Clearing comes before the source is read, so the storage must not overlap the source. It
    // also means that a null source, or one too short to hold a tag, leaves an all-zero format.
    std::memset(storage, 0, kFormatStorage);
    if (!source || available < 2)
        return;
    // The source may be shorter than the structure, so its tag and extension size are read from a
    // zero-filled local copy and not through the pointer.
    WAVEFORMATEX head{};
    std::memcpy(&head, source, std::min(available, sizeof head));
    // The smallest of the three limits wins: an extensible source with a 22-byte extension but
    // only 18 available bytes yields 18 copied bytes and zeros after them.
    std::memcpy(storage, source, std::min({copySize(head), available, kFormatStorage}));
}

int compare(const WAVEFORMATEX& a, const WAVEFORMATEX& b)
{
    if (a.wFormatTag != b.wFormatTag)
        return 1;
    // PCM formats are compared over 16 bytes, so a difference in the extension size alone does not
    // count.
    if (a.wFormatTag == kWaveFormatPcm)
        return std::memcmp(&a, &b, 16) != 0;
    if (a.cbSize != b.cbSize)
        return 1;
    // An extension of 22 gives a span of 40, one of 0 gives 18, and a claimed 100 is cut to 40.
    // Both arguments must therefore sit in storage that covers this span.
    const size_t span = std::min<size_t>(18 + a.cbSize, kFormatStorage);
    return std::memcmp(&a, &b, span) != 0;
}

bool equivalent(const WAVEFORMATEX& a, const WAVEFORMATEX& b)
{
    if (compare(a, b) == 0)
        return true;
    // Formats that differ byte by byte can still mean the same audio: plain 16-bit PCM matches an
    // extensible integer format with 16 valid bits at the same rate and channel count. Container
    // width and channel mask are not compared.
    return kindOf(a) == kindOf(b) && a.nSamplesPerSec == b.nSamplesPerSec &&
           validBits(a) == validBits(b) && a.nChannels == b.nChannels;
}

bool buildFloat(WAVEFORMATEX& format, uint16_t channels, uint32_t rate, uint16_t bits)
{
    // The check precedes the first write, so a refused width leaves the format as it was.
    if (bits != 32 && bits != 64)
        return false;
    format.wFormatTag = kWaveFormatIeeeFloat;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    // For 2 channels of 32 bits at 48000 Hz the block is 2 * 4 = 8 bytes and the byte rate 384000.
    format.nBlockAlign = static_cast<uint16_t>(channels * (bits / 8));
    format.nAvgBytesPerSec = format.nBlockAlign * rate;
    format.cbSize = 0;
    return true;
}

uint32_t defaultChannelMask(uint16_t channels)
{
    // Entry n - 1 has n bits set, one per channel: 0x33 has four bits for four channels. Zero
    // channels or more than eight fall back to the single high bit.
    static constexpr uint32_t kMasks[] = {0x1, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    return channels >= 1 && channels <= 8 ? kMasks[channels - 1] : 0x80000000u;
}

bool buildExtensible(WAVEFORMATEXTENSIBLE& format, Kind kind, uint16_t channels, uint32_t rate,
                     uint16_t bits, uint16_t valid, uint32_t mask)
{
    if (kind == Kind::None)
        return false;
    uint16_t container = bits;
    // Zero valid bits means "derive them". For integers the requested width becomes the valid
    // count and the container is rounded up to whole bytes: 20 gives (20 + 7) / 8 * 8 = 24 with 20
    // valid. With an explicit valid count, bits is taken as the container width unchanged.
    if (kind == Kind::Integer && valid == 0) {
        valid = bits;
        container = static_cast<uint16_t>((bits + 7) / 8 * 8);
    } else if (valid == 0) {
        valid = container;
    }
    // This is the last check before the first write, so a failed call leaves the target untouched.
    if (valid > container)
        return false;
    format.Format.wFormatTag = kWaveFormatExtensible;
    format.Format.nChannels = channels;
    format.Format.nSamplesPerSec = rate;
    format.Format.wBitsPerSample = container;
    format.Format.nBlockAlign = static_cast<uint16_t>(channels * (container / 8));
    format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * rate;
    format.Format.cbSize = 22;
    format.wValidBitsPerSample = valid;
    format.dwChannelMask = mask ? mask : defaultChannelMask(channels);
    format.SubFormat = standardSubformat(kind == Kind::Integer ? kWaveFormatPcm : kWaveFormatIeeeFloat);
    return true;
}

bool reshape(WAVEFORMATEX& format, uint16_t bits, uint16_t channels, uint32_t rate)
{
    const Kind kind = kindOf(format);
    if (kind == Kind::None)
        return false;
    const uint16_t newBits = bits ? bits : format.wBitsPerSample;
    const uint16_t newChannels = channels ? channels : format.nChannels;
    const uint32_t newRate = rate ? rate : format.nSamplesPerSec;
    if (format.wFormatTag == kWaveFormatExtensible) {
        auto& ext = reinterpret_cast<WAVEFORMATEXTENSIBLE&>(format);
        // The old valid count only makes sense for the old width. Changing just the rate of a
        // 20-in-24 format keeps 20 valid bits, while moving it to 16 bits passes 0 and derives 16.
        // The channel mask likewise survives only if the channel count stays the same.
        const uint16_t valid = newBits == format.wBitsPerSample ? ext.wValidBitsPerSample : 0;
        const uint32_t mask = newChannels == format.nChannels ? ext.dwChannelMask : 0;
        // Building in a local and assigning on success keeps the caller's format intact when the
        // build fails.
        WAVEFORMATEXTENSIBLE rebuilt{};
        if (!buildExtensible(rebuilt, kind, newChannels, newRate, newBits, valid, mask))
            return false;
        ext = rebuilt;
        return true;
    }
    if (kind == Kind::Float)
        return buildFloat(format, newChannels, newRate, newBits);
    format.wBitsPerSample = newBits;
    format.nChannels = newChannels;
    format.nSamplesPerSec = newRate;
    // The byte count is rounded up per sample: 20-bit stereo takes 27 / 8 = 3 bytes times 2, so 6
    // per block, while the width field still says 20.
    format.nBlockAlign = static_cast<uint16_t>((newBits + 7) / 8 * newChannels);
    format.nAvgBytesPerSec = format.nBlockAlign * newRate;
    format.cbSize = 0;
    return true;
}

bool changeBits(WAVEFORMATEX& format, uint16_t bits)
{
    const uint16_t old = format.wBitsPerSample;
    if (bits == 0 || bits == old)
        return true;
    const Kind kind = kindOf(format);
    if (kind == Kind::None)
        return false;
    const bool fits = kind == Kind::Integer ? bits <= 32 : bits >= 32;
    if (fits)
        return reshape(format, bits, 0, 0);
    const Kind to = kind == Kind::Integer ? Kind::Float : Kind::Integer;
    if (format.wFormatTag == kWaveFormatExtensible) {
        auto& ext = reinterpret_cast<WAVEFORMATEXTENSIBLE&>(format);
        WAVEFORMATEXTENSIBLE rebuilt{};
        if (!buildExtensible(rebuilt, to, format.nChannels, format.nSamplesPerSec, bits, 0,
                             ext.dwChannelMask))
            return false;
        ext = rebuilt;
        return true;
    }
    if (to == Kind::Float)
        return buildFloat(format, format.nChannels, format.nSamplesPerSec, bits);
    format.wFormatTag = kWaveFormatPcm;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<uint16_t>((bits + 7) / 8 * format.nChannels);
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    format.cbSize = 0;
    return true;
}

bool takeSampleOf(WAVEFORMATEX& format, const WAVEFORMATEX& like)
{
    const Kind kind = kindOf(like);
    if (kind == Kind::None)
        return false;
    const uint16_t channels = format.nChannels;
    const uint32_t rate = format.nSamplesPerSec;
    const uint16_t bits = like.wBitsPerSample;
    if (format.wFormatTag == kWaveFormatExtensible || like.wFormatTag == kWaveFormatExtensible) {
        uint32_t mask = 0;
        if (format.wFormatTag == kWaveFormatExtensible)
            mask = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).dwChannelMask;
        else if (like.nChannels == channels)
            mask = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(like).dwChannelMask;
        // Valid bits below the container are the other record's to say; a
        // plain record's bits are its valid bits.
        const uint16_t valid = like.wFormatTag == kWaveFormatExtensible ? validBits(like) : 0;
        WAVEFORMATEXTENSIBLE rebuilt{};
        if (!buildExtensible(rebuilt, kind, channels, rate, bits, valid, mask))
            return false;
        reinterpret_cast<WAVEFORMATEXTENSIBLE&>(format) = rebuilt;
        return true;
    }
    if (kind == Kind::Float)
        return buildFloat(format, channels, rate, bits);
    format.wFormatTag = kWaveFormatPcm;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<uint16_t>((bits + 7) / 8 * channels);
    format.nAvgBytesPerSec = format.nBlockAlign * rate;
    format.cbSize = 0;
    return true;
}

// ---- width kernels and the channel stage --------------------------------

namespace {

template <class T>
T load(const uint8_t* p, size_t i)
{
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));
    return v;
}
template <class T>
void store(uint8_t* p, size_t i, T v)
{
    std::memcpy(p + i * sizeof(T), &v, sizeof(T));
}
template <class From>
double asDouble(const uint8_t* in, size_t i)
{
    return static_cast<double>(load<From>(in, i));
}

void duplicate24(const KernelRecord* r, void* buffer, uint32_t frames)
{
    // Checked when the kernel runs, since the selection looks only at the output width. Input that
    // is not mono is left alone.
    if (r->in->nChannels != 1)
        return;
    auto* p = static_cast<uint8_t*>(buffer);
    // Frame i is read at 3i and written to 6i through 6i + 5, so going from the last frame down
    // never touches an unread one. The loop test also handles zero frames without the unsigned
    // index wrapping.
    for (size_t i = frames; i-- > 0;) {
        uint8_t s[3];
        std::memcpy(s, p + 3 * i, 3);
        std::memcpy(p + 6 * i + 3, s, 3);
        std::memcpy(p + 6 * i, s, 3);
    }
}

// Stands in for a kernel at other widths, so the duplication record's in-place slot is never null.
void doNothing(const KernelRecord*, void*, uint32_t) {}

}  // namespace

std::unique_ptr<KernelRecord> selectWidthKernel(const WAVEFORMATEX* in, const WAVEFORMATEX* out)
{
    auto record = std::make_unique<KernelRecord>(KernelRecord{in, out, nullptr, nullptr});
    // The set is chosen once per process: every record then names kernels of
    // the same set, and choosing costs nothing per packet.
    static const KernelSet set = widestKernelSet();
    record->inPlace = widthKernel(widthOf(*in), widthOf(*out), set);
    return record;
}

std::unique_ptr<KernelRecord> selectDuplicationKernel(const WAVEFORMATEX* in, const WAVEFORMATEX* out)
{
    const Width width = widthOf(*out);
    const bool threeBytes = width == Width::S20 || width == Width::S24;
    return std::make_unique<KernelRecord>(
        KernelRecord{in, out, threeBytes ? duplicate24 : doNothing, nullptr});
}

// ---- channel stage -------------------------------------------------------

void Mixer::mixDown(const void* in, uint32_t frames, void* out) const
{
    const auto* src = static_cast<const uint8_t*>(in);
    auto* dst = static_cast<uint8_t*>(out);
    const Width width = m_inFormat ? widthOf(*m_inFormat) : Width::None;
    if (width == Width::S32 || width == Width::F64) {
        for (size_t i = 0; i < frames; ++i) {
            if (width == Width::S32) {
                const double y = 0.5 * asDouble<int32_t>(src, 2 * i) + 0.5 * asDouble<int32_t>(src, 2 * i + 1);
                store<int32_t>(dst, i, static_cast<int32_t>(std::trunc(y)));
            } else {
                store<double>(dst, i, 0.5 * load<double>(src, 2 * i) + 0.5 * load<double>(src, 2 * i + 1));
            }
        }
        return;
    }
    const unsigned inBytes = m_inBytes;
    const unsigned outBytes = m_outBytes;
    for (size_t i = 0; i < frames; ++i) {
        const float a = sample::read<float>(src + 2 * i * inBytes, inBytes, m_scale8);
        const float b = sample::read<float>(src + (2 * i + 1) * inBytes, inBytes, m_scale8);
        sample::write<float>(dst + i * outBytes, outBytes, 0.5f * a + 0.5f * b);
    }
}

void Mixer::duplicate(void* buffer, uint32_t frames) const
{
    auto* p = static_cast<uint8_t*>(buffer);
    const unsigned bytes = m_outBytes;
    for (size_t i = frames; i-- > 0;) {
        // The sample is saved first because for frame 0 the source and one target are the same
        // bytes. The array limits the output width to 8 bytes. With 2-byte samples, frame 3 is
        // read at byte 6 and written at bytes 14 and 12.
        uint8_t s[8];
        std::memcpy(s, p + i * bytes, bytes);
        std::memcpy(p + (2 * i + 1) * bytes, s, bytes);
        std::memcpy(p + 2 * i * bytes, s, bytes);
    }
}

}  // namespace krs::pcm

