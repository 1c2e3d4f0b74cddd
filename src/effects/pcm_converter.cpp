#include "effects/pcm_converter.h"

#include "core/library.h"
#include "core/system.h"

#include <krs/guard.h>
#include <krs/profile.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace krs {

namespace {

constexpr Id8 kClassPacket = Id8("TNPACA  ");
constexpr std::u16string_view kDstFormat = u"SetDstFormat";
constexpr std::u16string_view kTapSize = u"TapSize";
constexpr std::u16string_view kResampler = u"Resampler";

// The match is exact and case-sensitive, and a null name matches nothing.
bool named(const char16_t* name, std::u16string_view expected)
{
    return name && std::u16string_view(name) == expected;
}

// Bytes per sample as the output packet is sized: 4 for 17 to 32 bits, and
// what 64-bit samples really take (4 would leave room for half of them).
double sizingBytes(const WAVEFORMATEX& f)
{
    return f.wBitsPerSample > 16 ? std::max(4.0, f.wBitsPerSample / 8.0) : f.wBitsPerSample / 8.0;
}

// The mask a plain record of this many channels stands for; 0 where it
// stands for none (beyond two channels a plain record says nothing of the
// speakers).
uint32_t plainLayoutMask(uint16_t channels)
{
    return channels == 1 ? 0x4u : channels == 2 ? 0x3u : 0u;
}

// How finely a width resolves a sample, for the choice below.
int fineness(pcm::Width width)
{
    switch (width) {
    case pcm::Width::U8: return 1;
    case pcm::Width::S16: return 2;
    case pcm::Width::S20: return 3;
    case pcm::Width::S24: return 4;
    default: return 5;  // float, and 32-bit integers (filtered as float)
    }
}

// The high-quality rate stage writes finer samples than it reads when the
// destination has them: rounding its output to the source's width first
// would add that width's noise to a wider result. 16- and 24-bit samples
// it writes itself (rounded), 20 bits as 24 for the width stage to cut;
// 32-bit integers and doubles go out as 32-bit float for the width stage.
// False when the format cannot be made.
bool takeFinerSamples(WAVEFORMATEX& rateOut, const WAVEFORMATEX& destination)
{
    const pcm::Width wanted = pcm::widthOf(destination);
    if (fineness(wanted) <= fineness(pcm::widthOf(rateOut)))
        return true;
    if (wanted == pcm::Width::S16 || wanted == pcm::Width::S24)
        return pcm::takeSampleOf(rateOut, destination);
    if (wanted == pcm::Width::S20) {
        alignas(8) unsigned char container[pcm::kFormatStorage];
        pcm::copy(container, &rateOut);
        auto& format = *reinterpret_cast<WAVEFORMATEX*>(container);
        return pcm::changeBits(format, 24) && pcm::takeSampleOf(rateOut, format);
    }
    WAVEFORMATEX single{};
    pcm::buildFloat(single, rateOut.nChannels, rateOut.nSamplesPerSec, 32);
    return pcm::takeSampleOf(rateOut, single);
}

// Gives the ratio of the larger to the smaller, so it is at least 1 in either direction: 44100 and
// 48000 give about 1.09 whichever comes first. A zero or negative value counts as no change, which
// also avoids dividing by zero.
double widerOf(double a, double b)
{
    if (a <= 0 || b <= 0)
        return 1.0;
    return std::max(a / b, b / a);
}

}  // namespace

CTarnPCMConverter::CTarnPCMConverter() : CTarnEffecterImpl(kClassPcmConverter, kIidAttribute) {}

CTarnPCMConverter::~CTarnPCMConverter() { tearDown(); }

// ---- attributes ------------------------------------------------------------

int32_t CTarnPCMConverter::SetAttribute(const char16_t* name, uint32_t type, const void* data,
                                        uint32_t byteSize) noexcept
{
    if (named(name, kDstFormat) && type == kAttributeBytes) {
        if (!data || byteSize < 16)
            return kFail;  // too short to be a format
        pcm::copy(m_destination, static_cast<const WAVEFORMATEX*>(data), byteSize);
        std::memcpy(m_output, m_destination, sizeof m_output);
        MediaType record{1, 1, 1, 0, static_cast<uint32_t>(pcm::copySize(destination())),
                         &as(m_output)};
        try {
            m_mediaType.reset(copyMediaType(record));
        } catch (const std::bad_alloc&) {
            return kOutOfMemory;
        }
        return kOk;
    }
    if (named(name, kTapSize) && type == kAttributeInt32) {
        if (!data || byteSize < sizeof(int32_t))
            return kFail;
        std::memcpy(&m_tapSize, data, sizeof m_tapSize);
        return kOk;
    }
    if (named(name, kResampler) && type == kAttributeInt32) {
        if (!data || byteSize < sizeof(int32_t))
            return kFail;
        int32_t choice = 0;
        std::memcpy(&choice, data, sizeof choice);
        if (choice != kResamplerTapSize && choice != kResamplerHighQuality)
            return kFail;
        m_resampler = choice;
        return kOk;
    }
    return kFail;
}

int32_t CTarnPCMConverter::GetAttribute(const char16_t* name, uint32_t type, void* data, uint32_t* byteSize) noexcept
{
    constexpr uint32_t kReported = sizeof(WAVEFORMATEX);  // 18: the record without its extension
    if (named(name, kDstFormat) && type == kAttributeInt32) {
        if (!byteSize)
            return kFail;
        *byteSize = kReported;
        return kOk;
    }
    if (named(name, kDstFormat) && type == kAttributeBytes) {
        if (!byteSize)
            return kFail;
        if (*byteSize == 0) {
            *byteSize = kReported;
            return kOk;
        }
        if (!data)
            return kFail;
        std::memcpy(data, m_destination, std::min(*byteSize, kReported));
        return kOk;
    }
    if (named(name, kTapSize) && type == kAttributeInt32) {
        if (!data)
            return kFail;
        std::memcpy(data, &m_tapSize, sizeof m_tapSize);
        return kOk;
    }
    if (named(name, kResampler) && type == kAttributeInt32) {
        if (!data)
            return kFail;
        std::memcpy(data, &m_resampler, sizeof m_resampler);
        return kOk;
    }
    return kFail;
}

// ---- queries ---------------------------------------------------------------

const MediaType* CTarnPCMConverter::GetMediaType(CTarnPin* pin) noexcept
{
    if (destination().wFormatTag == 0)
        return inner()->GetMediaType(pin);
    // Downstream asks before the start as well (a writer puts it in its
    // header): the output must already be the one that will arrive.
    if (const MediaType* upstream = upstreamMediaType(); upstream && upstream->format) {
        alignas(8) Format arriving;
        pcm::copy(arriving, upstream->format, upstream->formatSize);
        settleOutput(as(arriving));
    }
    if (pcm::compare(destination(), source()) != 0)
        return m_mediaType.get();
    return inner()->GetMediaType(pin);
}

void CTarnPCMConverter::settleOutput(const WAVEFORMATEX& upstream)
{
    alignas(8) Format wanted;
    std::memcpy(wanted, m_destination, sizeof wanted);
    WAVEFORMATEX& out = as(wanted);
    const uint32_t mask = upstream.wFormatTag == kWaveFormatExtensible && pcm::kindOf(upstream) != pcm::Kind::None
                              ? reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(upstream).dwChannelMask
                              : 0;
    if (mask != 0 && upstream.nChannels == out.nChannels && pcm::kindOf(out) != pcm::Kind::None) {
        auto& ext = reinterpret_cast<WAVEFORMATEXTENSIBLE&>(wanted);
        if (out.wFormatTag == kWaveFormatExtensible) {
            if (ext.dwChannelMask == 0)
                ext.dwChannelMask = mask;  // a mask the host chose is its own
        } else if (mask != plainLayoutMask(out.nChannels)) {
            WAVEFORMATEXTENSIBLE rebuilt{};
            if (pcm::buildExtensible(rebuilt, pcm::kindOf(out), out.nChannels, out.nSamplesPerSec,
                                     out.wBitsPerSample, 0, mask))
                ext = rebuilt;
        }
    }
    if (std::memcmp(wanted, m_output, sizeof wanted) == 0)
        return;
    MediaType record{1, 1, 1, 0, static_cast<uint32_t>(pcm::copySize(out)), &out};
    try {
        MediaTypeBlock rebuilt(copyMediaType(record));
        std::memcpy(m_output, wanted, sizeof m_output);
        m_mediaType = std::move(rebuilt);
    } catch (const std::bad_alloc&) {
        // The output stays as it was set: the audio is right, its speakers unnamed.
    }
}

bool CTarnPCMConverter::positionsPass(uint32_t unit) const
{
    // Time units mean the same in both formats, so only units tied to frame size or sample rate
    // need rescaling, and only when the formats differ.
    return destination().wFormatTag == 0 || pcm::equivalent(source(), destination()) ||
           unit == kUnitMilliseconds || unit == kUnitHundredNanoseconds;
}

// Serves both duration and position, with the member pointer naming the upstream call. Upstream is
// asked in a unit both sides share, and the answer is then expressed in the caller's unit. The
// caller's record is written here only after the upstream query succeeds.
int32_t CTarnPCMConverter::rescaledQuery(CTarnPin* pin, LengthRecord* record, Query query)
{
    if (!record || positionsPass(record->unit))
        return (inner()->*query)(pin, record);
    // At equal rates one source frame is one destination frame, so frame counts pass unchanged and
    // bytes need only the other frame size.
    if (source().nSamplesPerSec == destination().nSamplesPerSec) {
        if (record->unit == kUnitFrames)
            return (inner()->*query)(pin, record);
        if (record->unit == kUnitBytes) {
            LengthRecord frames{kUnitFrames, 0};
            const int32_t result = (inner()->*query)(pin, &frames);
            if (result < 0)
                return result;
            // With 1000 frames upstream and 4-byte destination frames, the caller gets 4000 bytes,
            // whatever the source frame size is.
            record->value = frames.value * destination().nBlockAlign;
            return result;
        }
    }
    // Through time, which both formats agree on.
    LengthRecord time{kUnitHundredNanoseconds, 0};
    const int32_t result = (inner()->*query)(pin, &time);
    if (result < 0)
        return result;
    // The destination media type supplies the rate and frame size for the caller's unit, which was
    // set in the record beforehand.
    return ConvertPosition(&time, m_mediaType.get(), record);
}

int32_t CTarnPCMConverter::GetDuration(CTarnPin* pin, LengthRecord* duration) noexcept
{
    return rescaledQuery(pin, duration, &CTarnStream::GetDuration);
}

int32_t CTarnPCMConverter::GetPosition(CTarnPin* pin, LengthRecord* position) noexcept
{
    return rescaledQuery(pin, position, &CTarnStream::GetPosition);
}

int32_t CTarnPCMConverter::SetPosition(CTarnPin* pin, LengthRecord* position) noexcept
{
    const int32_t result = repositionUpstream(pin, position);
    // The filter's history is audio of the old position. Upstream has moved
    // by now, so what arrives from here on belongs to the new one.
    if (result >= 0) {
        CSyncHolder hold(m_rateLock);
        if (m_rate)
            m_rate->Reset();
    }
    return result;
}

int32_t CTarnPCMConverter::repositionUpstream(CTarnPin* pin, LengthRecord* position)
{
    if (!position || positionsPass(position->unit))
        return inner()->SetPosition(pin, position);
    if (source().nSamplesPerSec == destination().nSamplesPerSec) {
        if (position->unit == kUnitFrames)
            return inner()->SetPosition(pin, position);
        if (position->unit == kUnitBytes) {
            const uint16_t align = destination().nBlockAlign;
            LengthRecord bytes{kUnitBytes, align ? position->value / align * source().nBlockAlign : 0};
            return inner()->SetPosition(pin, &bytes);
        }
    }
    LengthRecord time{kUnitHundredNanoseconds, 0};
    const int32_t converted = ConvertPosition(position, m_mediaType.get(), &time);
    if (converted < 0)
        return converted;
    return inner()->SetPosition(pin, &time);
}

// ---- start and stop --------------------------------------------------------

int32_t CTarnPCMConverter::tapSizeToUse() const
{
    if (m_tapSize != 0)
        return m_tapSize;
    CTarnSystem* system = library::instance();
    CTarnProfile* raw = nullptr;
    if (!system || system->GetProfile(&raw) < 0 || !raw)
        return CSampleRateConverter::kDefaultTapSize;
    auto profile = Ref<CTarnProfile>::adopt(raw);
    profile->SetSection(u"PCMConverter", 0);
    const auto taps = static_cast<int32_t>(profile->GetInt(u"TapSize", CSampleRateConverter::kDefaultTapSize));
    profile->ResetSection();
    return taps;
}

void CTarnPCMConverter::tearDown()
{
    m_active = 0;
    m_mix = m_resample = m_widthChange = m_duplicate = false;
    m_channelStage.reset();
    {
        CSyncHolder hold(m_rateLock);
        m_rate.reset();
    }
    m_kernel.reset();
    m_toFloat.reset();
    m_duplication.reset();
    m_held.reset();
    m_heldCapacity = 0;
}

int32_t CTarnPCMConverter::buildChain(int32_t tapSize)
{
    const WAVEFORMATEX& src = source();
    const WAVEFORMATEX& dst = destination();
    if (src.nSamplesPerSec == 0 || dst.nSamplesPerSec == 0)
        return kFail;
    // Channels are mixed two to one and duplicated one to two; any other
    // pair of counts has no conversion here, and samples of no known layout
    // would leave the data as it came.
    if (src.nChannels != dst.nChannels &&
        !((src.nChannels == 2 && dst.nChannels == 1) || (src.nChannels == 1 && dst.nChannels == 2)))
        return kNotImplemented;
    if (pcm::widthOf(src) == pcm::Width::None || pcm::widthOf(dst) == pcm::Width::None)
        return kNotImplemented;

    pcm::copy(m_working, &src);
    if (src.nChannels > dst.nChannels) {
        pcm::copy(m_channelOut, &as(m_working));
        if (!pcm::reshape(as(m_channelOut), 0, 1, 0))
            return kFail;
        m_channelStage = std::make_unique<pcm::Mixer>();
        m_channelStage->SetFormat(&as(m_working));
        m_channelStage->SetOutputFormat(&as(m_channelOut));
        m_mix = true;
        m_active = 1;
    } else {
        pcm::copy(m_channelOut, &as(m_working));
    }

    pcm::copy(m_rateIn, &as(m_channelOut));
    if (src.nSamplesPerSec != dst.nSamplesPerSec) {
        // The rate stage filters integers of up to 24 bits and 32-bit float.
        const pcm::Width width = pcm::widthOf(as(m_rateIn));
        if (width == pcm::Width::S32 || width == pcm::Width::F64) {
            pcm::copy(m_floatIn, &as(m_rateIn));
            pcm::copy(m_floatOut, &as(m_rateIn));
            WAVEFORMATEX single{};
            pcm::buildFloat(single, as(m_rateIn).nChannels, as(m_rateIn).nSamplesPerSec, 32);
            if (!pcm::takeSampleOf(as(m_floatOut), single))
                return kFail;
            m_toFloat = pcm::selectWidthKernel(&as(m_floatIn), &as(m_floatOut));
            pcm::copy(m_rateIn, &as(m_floatOut));
        }
        pcm::copy(m_rateOut, &as(m_rateIn));
        if (!pcm::reshape(as(m_rateOut), 0, 0, dst.nSamplesPerSec))
            return kFail;
        const bool highQuality = m_resampler == kResamplerHighQuality;
        if (highQuality && !takeFinerSamples(as(m_rateOut), dst))
            return kFail;
        m_rate = highQuality ? createHqRateStage() : createSampleRateConverter(processorHasSse2());
        m_rate->SetFormats(&as(m_rateIn), &as(m_rateOut));
        m_rate->SetTapSize(tapSize);
        const int32_t prepared = m_rate->Prepare();
        if (prepared < 0)
            return prepared;  // a stage that could not be prepared never runs
        m_resample = true;
        m_active = 1;
    } else {
        pcm::copy(m_rateOut, &as(m_rateIn));
    }

    // The destination's kind decides as much as its width: 32-bit integer
    // and 32-bit float are different samples.
    pcm::copy(m_formatIn, &as(m_rateOut));
    pcm::copy(m_formatOut, &as(m_formatIn));
    const WAVEFORMATEX& widthIn = as(m_formatIn);
    if (widthIn.wBitsPerSample != dst.wBitsPerSample || pcm::kindOf(widthIn) != pcm::kindOf(dst)) {
        if (!pcm::takeSampleOf(as(m_formatOut), dst))
            return kFail;
        m_kernel = pcm::selectWidthKernel(&as(m_formatIn), &as(m_formatOut));
        m_widthChange = true;
        m_active = 1;
    }

    if (src.nChannels < dst.nChannels) {
        pcm::copy(m_channelOut, &as(m_formatOut));
        if (!pcm::reshape(as(m_channelOut), 0, 2, 0))
            return kFail;
        m_channelStage.reset();
        m_duplication.reset();
        const pcm::Width width = pcm::widthOf(dst);
        if (width == pcm::Width::S24 || width == pcm::Width::S20) {
            m_duplication = pcm::selectDuplicationKernel(&as(m_working), &as(m_channelOut));
        } else {
            m_channelStage = std::make_unique<pcm::Mixer>();
            m_channelStage->SetFormat(&as(m_working));
            m_channelStage->SetOutputFormat(&as(m_channelOut));
        }
        m_duplicate = true;
        m_active = 1;
    } else {
        pcm::copy(m_working, &as(m_formatOut));
        pcm::copy(m_channelOut, &as(m_formatOut));
    }
    return kOk;
}

int32_t CTarnPCMConverter::start(CTarnPin* pin)
{
    const int32_t tapSize = tapSizeToUse();
    const MediaType* upstream = upstreamMediaType();
    pcm::copy(m_source, upstream->format, upstream->format ? upstream->formatSize : 0);
    tearDown();
    settleOutput(source());
    if (source().wFormatTag != 0 && pcm::compare(source(), destination()) == 0)
        return inner()->SetState(pin, 1);
    const int32_t built = buildChain(tapSize);
    if (built < 0) {
        tearDown();
        return built;
    }
    const int32_t result = inner()->SetState(pin, 1);
    return result < 0 ? result : kOk;
}

int32_t CTarnPCMConverter::SetState(CTarnPin* pin, uint32_t state) noexcept
{
    return guarded([&]() -> int32_t {
        if (inner()->GetState(pin) == state)
            return kOk;
        if (destination().wFormatTag == 0)
            return inner()->SetState(pin, state);
        if (state == 1)
            return start(pin);
        const int32_t result = inner()->SetState(pin, state);
        if (result < 0)
            return result;  // a failed stop keeps the chain
        if (state == 0)
            tearDown();
        return kOk;
    });
}

// ---- delivery --------------------------------------------------------------

int32_t CTarnPCMConverter::outputPacketFor(CTarnPacket* packet)
{
    LengthRecord capacity{kUnitBytes, 0};
    packet->GetCapacity(&capacity);
    if (m_held && capacity.value <= m_heldCapacity)
        return kOk;
    m_heldCapacity = capacity.value;
    m_held.reset();
    const WAVEFORMATEX& s = source();
    const WAVEFORMATEX& d = destination();
    const double bytes = static_cast<double>(capacity.value) * 2.0 * widerOf(d.nChannels, s.nChannels) *
                         widerOf(d.nSamplesPerSec, s.nSamplesPerSec) * widerOf(sizingBytes(d), sizingBytes(s));
    void* created = nullptr;
    CTarnSystem* system = library::instance();
    const int32_t result = system ? system->CreateObject(kClassPacket.first(), kClassPacket.second(), &created)
                                  : kFail;
    if (result < 0)
        return result;
    m_held = Ref<CTarnPacket2>::adopt(static_cast<CTarnPacket2*>(created));
    const LengthRecord wanted{kUnitBytes, static_cast<int64_t>(std::min(bytes, double(INT32_MAX)))};
    const int32_t allocated = m_held->Allocate(m_mediaType.get(), &wanted);
    if (allocated < 0) {
        m_held.reset();
        m_heldCapacity = 0;
        return allocated;
    }
    return kOk;
}

int32_t CTarnPCMConverter::Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept
{
    if (!m_active || !packet)
        return inner()->Deliver(pin, packet);
    const int32_t ready = outputPacketFor(packet);
    if (ready < 0)
        return ready;
    CTarnPacket2* out = m_held.get();
    Ref<CTarnPacket2> flagged = query<CTarnPacket2>(packet, kIidPacket2);
    const uint32_t flags = flagged ? flagged->GetFlags() : 0;
    const bool ends = (flags & kPacketEndOfStream) != 0;

    LengthRecord length{kUnitFrames, 0};
    packet->GetLength(&length);
    uint32_t frames = 0;
    auto* in = static_cast<uint8_t*>(packet->GetBuffer());
    const WAVEFORMATEX& s = source();
    LengthRecord inBytes{kUnitBytes, 0};
    packet->GetCapacity(&inBytes);
    // What the incoming buffer really holds, and the widest frame any stage
    // writes into the output buffer: no stage goes past either.
    const int64_t valid = length.value;  // by value: the record packs it at byte 4
    const uint32_t incoming =
        in && s.nBlockAlign
            ? static_cast<uint32_t>(std::clamp<int64_t>(std::min<int64_t>(valid, inBytes.value / s.nBlockAlign),
                                                        0, UINT32_MAX))
            : 0;
    const int64_t widest = std::max({as(m_rateOut).nBlockAlign, as(m_formatOut).nBlockAlign,
                                     as(m_channelOut).nBlockAlign, destination().nBlockAlign, s.nBlockAlign});
    if (m_resample && widest) {
        // Room for all the rate stage can give, and with the last packet for
        // the filter's tail too. The bound moves by a frame or two with the
        // filter's state, so the packet grows with a quarter to spare: a
        // steady stream stops resizing it after its first packets.
        int64_t needed = int64_t{m_rate->maxOutput(incoming)} * widest;
        if (ends)
            needed += int64_t{m_rate->maxOutput(0)} * widest;
        LengthRecord have{kUnitBytes, 0};
        out->GetCapacity(&have);
        if (have.value < needed) {
            const LengthRecord capacity{kUnitBytes, std::min<int64_t>(needed + needed / 4, INT32_MAX)};
            out->Resize(&capacity);
        }
    }
    auto* buffer = static_cast<uint8_t*>(out->GetBuffer());
    LengthRecord outBytes{kUnitBytes, 0};
    out->GetCapacity(&outBytes);
    const int64_t room = widest ? outBytes.value / widest : 0;
    const auto roomFrames = static_cast<uint32_t>(std::clamp<int64_t>(room, 0, UINT32_MAX));
    if (buffer && (incoming > 0 || (ends && m_resample))) {
        frames = incoming;
        if (!m_resample)
            frames = std::min(frames, roomFrames);
        uint8_t* work = in;
        if (!m_resample) {
            std::memcpy(buffer, in, size_t(frames) * s.nBlockAlign);
            work = buffer;
        }
        if (m_mix && m_channelStage && frames)
            m_channelStage->mixDown(work, frames, work);
        if (m_toFloat && m_toFloat->inPlace && frames)
            m_toFloat->inPlace(m_toFloat.get(), work, frames);
        if (m_resample) {
            // A seek resets the stage from the thread that seeks while packets
            // come on the reader's; the lock is not held downstream, where a
            // delivery may wait for the seek to reach the source.
            CSyncHolder hold(m_rateLock);
            uint32_t produced = 0;
            if (frames)
                m_rate->Process(work, frames, buffer, roomFrames, &produced);
            if (ends) {
                uint32_t tail = 0;
                m_rate->Flush(buffer + size_t{produced} * as(m_rateOut).nBlockAlign,
                              roomFrames > produced ? roomFrames - produced : 0, &tail);
                produced += tail;
            }
            frames = produced;
        }
        if (m_widthChange && m_kernel && m_kernel->inPlace)
            m_kernel->inPlace(m_kernel.get(), buffer, frames);
        if (m_duplicate) {
            if (m_duplication)
                m_duplication->inPlace(m_duplication.get(), buffer, frames);
            else if (m_channelStage)
                m_channelStage->duplicate(buffer, frames);
        }
    }
    // What the stages held goes ahead of the marker.
    if (ends && frames > 0) {
        const int32_t result = deliverHeld(pin, frames, flags & ~kPacketEndOfStream);
        if (result < 0)
            return result;
        frames = 0;
    }
    return deliverHeld(pin, frames, flags);
}

int32_t CTarnPCMConverter::deliverHeld(CTarnPin* pin, uint32_t frames, uint32_t flags)
{
    const LengthRecord outLength{kUnitFrames, frames};
    m_held->SetLength(&outLength);
    m_held->SetFlags(flags);
    return inner()->Deliver(pin, m_held.get());
}

int32_t createPcmConverter(uint32_t first, uint32_t second, void** out)
{
    return createEffecter<CTarnPCMConverter>(kClassPcmConverter, first, second, out);
}

}  // namespace krs
