#include "effects/effecter.h"

#include "core/library.h"
#include "core/system.h"

#include <krs/guard.h>

#include <algorithm>

namespace krs {

namespace {

constexpr Id8 kClassBaseStream = Id8("TNBSTM  ");
constexpr Id8 kClassPacket = Id8("TNPACA  ");
// Stands in for a missing upstream type. Its static lifetime lets upstreamMediaType return a
// pointer that callers can use without a null check.
constexpr MediaType kNoMediaType{};

// Objects come from the running library instance, so creation fails with kFail when there is none;
// out is then left untouched.
int32_t createObject(Id8 id, void** out)
{
    CTarnSystem* system = library::instance();
    if (!system)
        return kFail;
    return system->CreateObject(id.first(), id.second(), out);
}

}  // namespace

CTarnEffecterFrame::CTarnEffecterFrame(Id8 classId, Id8 controlId)
    : m_classId(classId), m_controlId(controlId)
{
}

CTarnEffecterFrame::~CTarnEffecterFrame() = default;

int32_t CTarnEffecterFrame::init()
{
    try {
        m_mediaType.reset(newPlaceholderMediaType());
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    void* created = nullptr;
    const int32_t result = createObject(kClassBaseStream, &created);
    if (result < 0)
        return result;
    m_inner = Ref<CTarnStream>::adopt(static_cast<CTarnStream*>(created));
    Ref<CTarnBaseStream> base = query<CTarnBaseStream>(m_inner.get(), kClassBaseStream);
    if (!base)
        return kFail;
    // The pins take their owner from the stream, so the owner comes first.
    base->SetOwner(this);
    if (base->AddPin(kPinInput) < 0 || base->AddPin(kPinOutput) < 0)
        return kFail;
    return kOk;
}

uint32_t CTarnEffecterFrame::AddRef() noexcept { return m_refs.add(); }

uint32_t CTarnEffecterFrame::Release() noexcept
{
    const uint32_t left = m_refs.release();
    if (left == 0)
        delete this;
    return left;
}

int32_t CTarnEffecterFrame::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    void* found = nullptr;
    if (id == kIidEffecter || id == kIidStream || id == m_classId)
        found = static_cast<CTarnEffecter*>(this);
    else if (id == m_controlId)
        found = controlInterface();
    if (!found)
        return kNoInterface;  // *out keeps the caller's value
    AddRef();
    *out = found;
    return kOk;
}

uint64_t CTarnEffecterFrame::GetClassId() noexcept { return m_classId.value(); }

// ---- operations the inner stream answers ---------------------------------

void CTarnEffecterFrame::SetManager(CTarnBase* manager) noexcept { m_inner->SetManager(manager); }
int32_t CTarnEffecterFrame::GetInputPinCount() noexcept { return m_inner->GetInputPinCount(); }
CTarnPin* CTarnEffecterFrame::GetInputPin(int32_t index) noexcept { return m_inner->GetInputPin(index); }
int32_t CTarnEffecterFrame::GetOutputPinCount() noexcept { return m_inner->GetOutputPinCount(); }
CTarnPin* CTarnEffecterFrame::GetOutputPin(int32_t index) noexcept { return m_inner->GetOutputPin(index); }
const MediaType* CTarnEffecterFrame::GetMediaType(CTarnPin* pin) noexcept { return m_inner->GetMediaType(pin); }
const StreamInfo* CTarnEffecterFrame::GetStreamInfo(CTarnPin* pin) noexcept { return m_inner->GetStreamInfo(pin); }
int32_t CTarnEffecterFrame::OnPinConnected(CTarnPin* pin) noexcept { return m_inner->OnPinConnected(pin); }
int32_t CTarnEffecterFrame::OnReconnect(CTarnPin* pin) noexcept { return m_inner->OnReconnect(pin); }
int32_t CTarnEffecterFrame::ProposeMediaTypes(CTarnPin* pin, const MediaType* types, int32_t count) noexcept
{
    return m_inner->ProposeMediaTypes(pin, types, count);
}
int32_t CTarnEffecterFrame::GetOfferedMediaTypes(CTarnPin* pin, const MediaType** types, int32_t* count) noexcept
{
    return m_inner->GetOfferedMediaTypes(pin, types, count);
}
int32_t CTarnEffecterFrame::GetChosenMediaType(CTarnPin* pin, int32_t* index) noexcept
{
    return m_inner->GetChosenMediaType(pin, index);
}
int32_t CTarnEffecterFrame::RelayValue(CTarnPin* pin, uint32_t value) noexcept { return m_inner->RelayValue(pin, value); }
int32_t CTarnEffecterFrame::CompleteConnection(CTarnPin* pin) noexcept { return m_inner->CompleteConnection(pin); }
int32_t CTarnEffecterFrame::CancelConnection(CTarnPin* pin) noexcept { return m_inner->CancelConnection(pin); }
int32_t CTarnEffecterFrame::GetDuration(CTarnPin* pin, LengthRecord* duration) noexcept
{
    return m_inner->GetDuration(pin, duration);
}
int32_t CTarnEffecterFrame::GetPosition(CTarnPin* pin, LengthRecord* position) noexcept
{
    return m_inner->GetPosition(pin, position);
}
int32_t CTarnEffecterFrame::SetPosition(CTarnPin* pin, LengthRecord* position) noexcept
{
    // Upstream first: once the source has moved, what arrives is of the new
    // position, and what is held is all of the old one. A delivery may still
    // be on its way downstream with the state lock (a renderer holds back
    // deliveries while it seeks), so the engine is reached under its own
    // lock alone.
    const int32_t result = m_inner->SetPosition(pin, position);
    if (result >= 0)
        discardHeld();
    return result;
}
uint32_t CTarnEffecterFrame::GetState(CTarnPin* pin) noexcept { return m_inner->GetState(pin); }
int32_t CTarnEffecterFrame::RelayRequest(CTarnPin* pin, uint32_t a, uint32_t b, uint32_t c, uint32_t d) noexcept
{
    return m_inner->RelayRequest(pin, a, b, c, d);
}

// ---- the two operations of the frame's own ---------------------------------

const MediaType* CTarnEffecterFrame::upstreamMediaType()
{
    // Asked out through the input pin, the question always walks upstream,
    // whichever end of the chain the start came from.
    auto input = Ref<CTarnPin>::adopt(m_inner->GetInputPin(0));
    const MediaType* type = input ? input->GetMediaType(self()) : nullptr;
    return type ? type : &kNoMediaType;
}

int32_t CTarnEffecterFrame::SetState(CTarnPin* pin, uint32_t state) noexcept
{
    return guarded([&]() -> int32_t {
        if (m_inner->GetState(pin) != 0 || state != 1)
            return m_inner->SetState(pin, state);
        {
            CSyncHolder hold(m_stateLock);
            const MediaType* upstream = upstreamMediaType();
            try {
                m_mediaType.reset(copyMediaType(*upstream));
            } catch (const std::bad_alloc&) {
                return kOutOfMemory;
            }
            const MediaType& type = *m_mediaType;
            pcm::copy(m_format, type.format, type.format ? type.formatSize : 0);
            // A packet of the old format cannot carry the new one.
            m_outputPacket.reset();
            onFormatCaptured(capturedFormat());
        }
        const int32_t result = m_inner->SetState(pin, 1);
        if (startReturnsInnerResult())
            return result;
        return result < 0 ? result : kOk;
    });
}

// Takes the smaller of the frames claimed and the frames that fit. With 4-byte frames, a claim of
// 1000 frames in a 3000-byte buffer gives 3000 / 4 = 750.
uint32_t CTarnEffecterFrame::usableFrames(CTarnPacket* packet) const
{
    LengthRecord length{kUnitFrames, 0};
    packet->GetLength(&length);
    const uint16_t align = capturedFormat().nBlockAlign;
    // A zero alignment means no usable format has been captured; returning here also keeps the
    // division below from dividing by zero.
    if (length.value <= 0 || align == 0 || !packet->GetBuffer())
        return 0;
    LengthRecord capacity{kUnitBytes, 0};
    packet->GetCapacity(&capacity);
    // Length records pack their value at byte 4, so it is read by value
    // before any reference could bind to it.
    const int64_t valid = length.value;
    const int64_t room = capacity.value / align;
    // Clamped while still 64 bits wide, so a negative or huge count cannot wrap in the narrowing
    // cast.
    return static_cast<uint32_t>(std::clamp<int64_t>(std::min(valid, room), 0, UINT32_MAX));
}

int32_t CTarnEffecterFrame::Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept
{
    CSyncHolder hold(m_stateLock);
    if (!packet)
        return m_inner->Deliver(pin, packet);
    if (copiesPackets())
        return deliverCopying(pin, packet);
    if (!enabled())
        return m_inner->Deliver(pin, packet);
    return deliverInPlace(pin, packet);
}

int32_t CTarnEffecterFrame::deliverInPlace(CTarnPin* pin, CTarnPacket* packet)
{
    const uint32_t frames = usableFrames(packet);
    // A packet without usable frames skips the filter but is still delivered, so downstream sees
    // the same sequence of packets.
    if (frames != 0)
        processInPlace(packet->GetBuffer(), frames);
    return m_inner->Deliver(pin, packet);
}

namespace {

uint32_t flagsOf(CTarnPacket* packet)
{
    Ref<CTarnPacket2> flagged = query<CTarnPacket2>(packet, kIidPacket2);
    return flagged ? flagged->GetFlags() : 0;
}

}  // namespace

int32_t CTarnEffecterFrame::prepareOutputPacket(CTarnPacket* packet, uint64_t frames)
{
    LengthRecord incoming{kUnitBytes, 0};
    packet->GetCapacity(&incoming);
    const int64_t needed = static_cast<int64_t>(
        std::min<uint64_t>(frames * capturedFormat().nBlockAlign, INT32_MAX));
    const int64_t wanted = std::clamp<int64_t>(2 * incoming.value, needed, INT32_MAX);
    if (!m_outputPacket) {
        void* created = nullptr;
        const int32_t result = createObject(kClassPacket, &created);
        if (result < 0)
            return result;
        m_outputPacket = Ref<CTarnPacket2>::adopt(static_cast<CTarnPacket2*>(created));
        const LengthRecord capacity{kUnitBytes, wanted};
        const int32_t allocated = m_outputPacket->Allocate(m_mediaType.get(), &capacity);
        if (allocated < 0) {
            m_outputPacket.reset();
            return allocated;
        }
        return kOk;
    }
    LengthRecord have{kUnitBytes, 0};
    m_outputPacket->GetCapacity(&have);
    if (have.value < needed) {
        // On failure the engine keeps within what is there.
        const LengthRecord capacity{kUnitBytes, needed};
        m_outputPacket->Resize(&capacity);
    }
    return kOk;
}

int32_t CTarnEffecterFrame::deliverOwn(CTarnPin* pin, uint32_t frames, uint32_t flags)
{
    CTarnPacket2* out = m_outputPacket.get();
    const LengthRecord length{kUnitFrames, frames};
    out->SetLength(&length);
    out->SetFlags(flags);
    return m_inner->Deliver(pin, out);
}

int32_t CTarnEffecterFrame::deliverCopying(CTarnPin* pin, CTarnPacket* packet)
{
    const bool on = enabled() != 0;
    if (!on && heldFrames() == 0)
        return m_inner->Deliver(pin, packet);
    const uint32_t flags = flagsOf(packet);
    const bool ends = (flags & kPacketEndOfStream) != 0;
    const bool drain = ends || !on;
    const uint32_t frames = on ? usableFrames(packet) : 0;
    const int32_t ready = prepareOutputPacket(packet, outputFramesFor(frames, drain));
    if (ready < 0)
        return ready;
    CTarnPacket2* out = m_outputPacket.get();
    uint32_t made = 0;
    if (auto* buffer = static_cast<uint8_t*>(out->GetBuffer())) {
        LengthRecord capacity{kUnitFrames, 0};
        out->GetCapacity(&capacity);
        const int64_t fits = capacity.value;  // by value: the record packs it at byte 4
        const auto room = static_cast<uint32_t>(std::clamp<int64_t>(fits, 0, UINT32_MAX));
        if (frames != 0)
            made = processCopying(packet->GetBuffer(), frames, buffer, room);
        if (drain && made < room)
            made += drainCopying(buffer + size_t{made} * capturedFormat().nBlockAlign, room - made);
    }
    if (!drain)
        return deliverOwn(pin, made, flags);
    // What was held goes ahead of the marker, or of the audio that passes by
    // with the switch off.
    if (made != 0) {
        const int32_t result = deliverOwn(pin, made, flags & ~kPacketEndOfStream);
        if (result < 0)
            return result;
    }
    return on ? deliverOwn(pin, 0, flags) : m_inner->Deliver(pin, packet);
}

// ---- media-type choice -----------------------------------------------------

bool acceptableMediaType(const MediaType& type)
{
    if (type.majorType != 1 || type.subtype != 1 || !type.format || type.formatSize < 16)
        return false;
    alignas(8) unsigned char storage[pcm::kFormatStorage];
    pcm::copy(storage, type.format, type.formatSize);
    const auto& format = *reinterpret_cast<const WAVEFORMATEX*>(storage);
    if (format.nChannels > 16)
        return false;
    switch (pcm::kindOf(format)) {
    case pcm::Kind::Integer: {
        const uint16_t valid = pcm::validBits(format);
        return valid == 8 || valid == 16 || valid == 20 || valid == 24 || valid == 32;
    }
    case pcm::Kind::Float: return format.wBitsPerSample == 32 || format.wBitsPerSample == 64;
    default: return false;
    }
}

int32_t chooseAcceptableMediaType(const MediaType* types, int32_t* countIndex)
{
    // countIndex is the count on entry and the index on return. With three types of which 0 and 1
    // are acceptable, the scan tests 2, then 1, and writes 1. Null types skip the loop without
    // reading the count and end in -1.
    for (int32_t i = types ? *countIndex : 0; i-- > 0;) {
        if (acceptableMediaType(types[i])) {
            *countIndex = i;
            return kOk;
        }
    }
    *countIndex = -1;
    return kFail;
}

}  // namespace krs
