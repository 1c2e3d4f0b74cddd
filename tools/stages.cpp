#include "stages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace krs::tool {

namespace {

constexpr Id8 kStageClass("KRS STGE");
constexpr Id8 kClassPacket("TNPACA  ");

constexpr KrsGuid subformat(uint16_t tag)
{
    return {tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

uint32_t usualMask(uint16_t channels)
{
    switch (channels) {
    case 1: return 0x4;  // front centre
    case 2: return 0x3;
    case 3: return 0x7;
    case 4: return 0x33;
    case 5: return 0x37;
    case 6: return 0x3F;
    case 7: return 0x13F;
    case 8: return 0x63F;
    default: return 0;
    }
}

int32_t read24(const uint8_t* p)
{
    const int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return (v ^ 0x800000) - 0x800000;
}

// Speaker bits of the channel mask, in channel order.
enum Speaker : uint32_t {
    kFrontLeft = 0x1, kFrontRight = 0x2, kFrontCentre = 0x4, kLfe = 0x8,
    kBackLeft = 0x10, kBackRight = 0x20, kFrontLeftOfCentre = 0x40, kFrontRightOfCentre = 0x80,
    kBackCentre = 0x100, kSideLeft = 0x200, kSideRight = 0x400, kTopCentre = 0x800,
    kTopFrontLeft = 0x1000, kTopFrontCentre = 0x2000, kTopFrontRight = 0x4000,
    kTopBackLeft = 0x8000, kTopBackCentre = 0x10000, kTopBackRight = 0x20000,
};

constexpr float kMinus3dB = 0.70710678f;

// How much of a speaker goes to the left and to the right output.
std::pair<float, float> sidesOf(uint32_t speaker)
{
    switch (speaker) {
    case kFrontLeft: return {1.0f, 0.0f};
    case kFrontRight: return {0.0f, 1.0f};
    case kLfe: return {0.0f, 0.0f};
    case kFrontLeftOfCentre: case kBackLeft: case kSideLeft: case kTopFrontLeft: case kTopBackLeft:
        return {kMinus3dB, 0.0f};
    case kFrontRightOfCentre: case kBackRight: case kSideRight: case kTopFrontRight: case kTopBackRight:
        return {0.0f, kMinus3dB};
    default:  // the centres, front, back and top
        return {kMinus3dB, kMinus3dB};
    }
}

}  // namespace

std::optional<SampleFormat> sampleFormatOf(const MediaType* type)
{
    if (!type || !type->format || type->formatSize < 16)
        return std::nullopt;
    WAVEFORMATEX plain{};
    std::memcpy(&plain, type->format, std::min<size_t>(type->formatSize, sizeof plain));
    SampleFormat f;
    f.channels = plain.nChannels;
    f.rate = plain.nSamplesPerSec;
    f.container = plain.wBitsPerSample;
    f.valid = plain.wBitsPerSample;
    uint16_t tag = plain.wFormatTag;
    if (tag == kWaveFormatExtensible) {
        if (type->formatSize < sizeof(WAVEFORMATEXTENSIBLE))
            return std::nullopt;
        WAVEFORMATEXTENSIBLE extensible;
        std::memcpy(&extensible, type->format, sizeof extensible);
        const KrsGuid pcm = subformat(kWaveFormatPcm), ieee = subformat(kWaveFormatIeeeFloat);
        if (std::memcmp(&extensible.SubFormat, &pcm, sizeof pcm) == 0)
            tag = kWaveFormatPcm;
        else if (std::memcmp(&extensible.SubFormat, &ieee, sizeof ieee) == 0)
            tag = kWaveFormatIeeeFloat;
        else
            return std::nullopt;
        if (extensible.wValidBitsPerSample)
            f.valid = extensible.wValidBitsPerSample;
        f.mask = extensible.dwChannelMask;
    }
    f.floating = tag == kWaveFormatIeeeFloat;
    if (tag != kWaveFormatPcm && !f.floating)
        return std::nullopt;
    const bool widthOk = f.floating ? (f.container == 32 || f.container == 64)
                                    : (f.container == 8 || f.container == 16 || f.container == 24 ||
                                       f.container == 32);
    if (!widthOk || f.valid == 0 || f.valid > f.container || f.channels == 0)
        return std::nullopt;
    return f;
}

OwnedMediaType::OwnedMediaType(const SampleFormat& f)
{
    WAVEFORMATEX& w = m_record.Format;
    w.nChannels = f.channels;
    w.nSamplesPerSec = f.rate;
    w.wBitsPerSample = f.container;
    w.nBlockAlign = static_cast<uint16_t>(f.blockAlign());
    w.nAvgBytesPerSec = f.rate * w.nBlockAlign;
    const bool extensible = (!f.floating && f.valid < f.container) || (f.mask && f.mask != usualMask(f.channels));
    uint32_t size = sizeof(WAVEFORMATEX);
    if (extensible) {
        w.wFormatTag = kWaveFormatExtensible;
        w.cbSize = 22;
        m_record.wValidBitsPerSample = f.valid;
        m_record.dwChannelMask = f.mask ? f.mask : usualMask(f.channels);
        m_record.SubFormat = subformat(f.floating ? kWaveFormatIeeeFloat : kWaveFormatPcm);
        size = sizeof(WAVEFORMATEXTENSIBLE);
    } else {
        w.wFormatTag = f.floating ? kWaveFormatIeeeFloat : kWaveFormatPcm;
    }
    m_type = {1, 1, 1, 0, size, &m_record.Format};
}

void samplesToFloat(const SampleFormat& in, const uint8_t* p, size_t samples, float* out)
{
    const double scale = 1.0 / static_cast<double>(uint64_t{1} << (in.valid - 1));
    const unsigned shift = in.container - in.valid;
    switch (in.floating ? -in.container : in.container) {
    case 8:
        for (size_t i = 0; i < samples; ++i)
            out[i] = static_cast<float>((static_cast<int>(p[i]) - 128) * scale);
        break;
    case 16:
        for (size_t i = 0; i < samples; ++i) {
            int16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            out[i] = static_cast<float>((v >> shift) * scale);
        }
        break;
    case 24:
        for (size_t i = 0; i < samples; ++i)
            out[i] = static_cast<float>((read24(p + 3 * i) >> shift) * scale);
        break;
    case 32:
        // Beyond 24 valid bits a float keeps the top 24: the nearest value.
        for (size_t i = 0; i < samples; ++i) {
            int32_t v;
            std::memcpy(&v, p + 4 * i, 4);
            out[i] = static_cast<float>((v >> shift) * scale);
        }
        break;
    case -32:
        std::memcpy(out, p, samples * 4);
        break;
    case -64:
        for (size_t i = 0; i < samples; ++i) {
            double v;
            std::memcpy(&v, p + 8 * i, 8);
            out[i] = static_cast<float>(v);
        }
        break;
    default:
        std::fill(out, out + samples, 0.0f);
    }
}

Downmix::Downmix(const SampleFormat& in, uint16_t outChannels)
    : m_in(in.channels), m_out(outChannels), m_matrix(static_cast<size_t>(in.channels) * outChannels, 0.0f)
{
    // The mask names the channels in order; channels past its bits stand in
    // the middle.
    uint32_t mask = in.mask ? in.mask : usualMask(in.channels);
    std::vector<std::pair<float, float>> sides;
    for (uint32_t bit = 1; bit && sides.size() < m_in; bit <<= 1)
        if (mask & bit)
            sides.push_back(sidesOf(bit));
    while (sides.size() < m_in)
        sides.emplace_back(kMinus3dB, kMinus3dB);
    float left = 0, right = 0;
    for (const auto& [l, r] : sides) {
        left += l;
        right += r;
    }
    // Both outputs share one scale, so that a sound in the middle stays there.
    const float scale = 1.0f / std::max({left, right, 1.0f});
    for (unsigned i = 0; i < m_in; ++i) {
        const auto [l, r] = sides[i];
        if (m_out == 1) {
            m_matrix[i] = 0.5f * (l + r) * scale;
        } else {
            m_matrix[i] = l * scale;
            m_matrix[m_in + i] = r * scale;
        }
    }
}

void Downmix::run(const float* in, uint32_t frames, float* out) const
{
    for (uint32_t f = 0; f < frames; ++f) {
        const float* x = in + static_cast<size_t>(f) * m_in;
        for (unsigned o = 0; o < m_out; ++o) {
            const float* row = m_matrix.data() + static_cast<size_t>(o) * m_in;
            float sum = 0;
            for (unsigned i = 0; i < m_in; ++i)
                sum += row[i] * x[i];
            out[static_cast<size_t>(f) * m_out + o] = sum;
        }
    }
}

Narrower::Narrower(const SampleFormat& out, bool dither, uint32_t seed)
    : m_out(out), m_dither(dither), m_state(seed ? seed : 1)
{
    m_scale = static_cast<double>(uint64_t{1} << (out.valid - 1));
    m_low = -m_scale;
    m_high = m_scale - 1;
    m_shift = out.container - out.valid;
}

double Narrower::noise()
{
    // xorshift32: two uniform values in [0, 1), their difference triangular
    // on (-1, 1).
    auto next = [this] {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return (m_state >> 8) * (1.0 / 16777216.0);
    };
    const double a = next();
    return a - next();
}

void Narrower::run(const float* in, size_t samples, uint8_t* out)
{
    const unsigned bytes = m_out.container / 8u;
    for (size_t i = 0; i < samples; ++i) {
        const double exact = static_cast<double>(in[i]) * m_scale;
        if (exact > m_high + 0.5 || exact < m_low - 0.5 || !std::isfinite(exact))
            ++m_clipped;
        // A sample already on a step has no rounding error to decorrelate:
        // it passes as it is, so digital silence stays silent and what the
        // chain left alone keeps its bits.
        double v = exact + (m_dither && exact != std::nearbyint(exact) ? noise() : 0.0);
        v = std::isfinite(v) ? std::round(v) : 0.0;
        const auto q = static_cast<int64_t>(std::clamp(v, m_low, m_high));
        const int64_t stored = q * (int64_t{1} << m_shift);
        uint8_t* p = out + i * bytes;
        switch (bytes) {
        case 1: p[0] = static_cast<uint8_t>(stored + 128); break;
        case 2: {
            const auto s = static_cast<int16_t>(stored);
            std::memcpy(p, &s, 2);
            break;
        }
        case 3:
            p[0] = static_cast<uint8_t>(stored);
            p[1] = static_cast<uint8_t>(stored >> 8);
            p[2] = static_cast<uint8_t>(stored >> 16);
            break;
        default: {
            const auto s = static_cast<int32_t>(stored);
            std::memcpy(p, &s, 4);
        }
        }
    }
}

// ---- the stage ----------------------------------------------------------------

Ref<SampleStage> SampleStage::create(const SampleFormat& in, const SampleFormat& out, Transform transform)
{
    auto base = krs::create<CTarnBaseStream2>(kIidBaseStream2, kIidBaseStream2);
    if (!base)
        return {};
    CTarnBaseStream2* inner = base.get();
    auto stage = Ref<SampleStage>::adopt(new SampleStage(std::move(base), in, out, std::move(transform)));
    inner->SetOwner(stage.get());
    if (inner->AddPin(kPinInput) < 0 || inner->AddPin(kPinOutput) < 0)
        return {};
    // Borrowed: the base stream owns its pins for the stage's whole life.
    auto input = Ref<CTarnPin>::adopt(inner->GetInputPin(0));
    stage->m_inputPin = input.get();
    return stage;
}

SampleStage::SampleStage(Ref<CTarnBaseStream2> base, const SampleFormat& in, const SampleFormat& out,
                         Transform transform)
    : m_base(std::move(base)), m_in(in), m_outFormat(out), m_outType(out), m_transform(std::move(transform))
{
    forwardTo(m_base.get());
}

uint32_t SampleStage::AddRef() noexcept { return ++m_refs; }

uint32_t SampleStage::Release() noexcept
{
    const uint32_t left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

int32_t SampleStage::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    if (id != kIidStream && id != kIidBase && id != kStageClass)
        return kNoInterface;
    *out = static_cast<CTarnStream*>(this);
    AddRef();
    return kOk;
}

uint64_t SampleStage::GetClassId() noexcept { return kStageClass.value(); }

const MediaType* SampleStage::GetMediaType(CTarnPin* pin) noexcept
{
    // Asked through the input pin, the question is about what lies below.
    if (pin && pin == m_inputPin)
        return m_base->GetMediaType(pin);
    return m_outType.get();
}

int32_t SampleStage::Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept
{
    LengthRecord length{kUnitFrames, 0};
    if (packet->GetLength(&length) < 0)
        length.value = 0;
    const int64_t given = length.value;  // the record is packed: no reference to its field
    const auto frames = static_cast<uint32_t>(std::max<int64_t>(given, 0));
    const int64_t needed = std::max<int64_t>(int64_t{frames} * m_outFormat.blockAlign(), m_outFormat.blockAlign());
    if (!m_packet || needed > m_capacity) {
        // Made once, and again only for a packet bigger than any before.
        const int64_t capacity = std::max(needed, 2 * m_capacity);
        auto made = krs::create<CTarnPacket2>(kClassPacket, kIidPacket2);
        const LengthRecord bytes{kUnitBytes, capacity};
        if (!made || made->Allocate(m_outType.get(), &bytes) < 0)
            return kOutOfMemory;
        m_packet = std::move(made);
        m_capacity = capacity;
    }
    if (frames)
        m_transform(static_cast<const uint8_t*>(packet->GetBuffer()), frames,
                    static_cast<uint8_t*>(m_packet->GetBuffer()));
    const LengthRecord out{kUnitFrames, frames};
    m_packet->SetLength(&out);
    LengthRecord stamp{kUnitFrames, 0};
    if (packet->GetTimeStamp(&stamp) >= 0)
        m_packet->SetTimeStamp(&stamp);
    auto flagged = query<CTarnPacket2>(packet, kIidPacket2);
    m_packet->SetFlags(flagged ? flagged->GetFlags() : 0);
    return m_base->Deliver(pin, m_packet.get());
}

}  // namespace krs::tool
