#pragma once

#include "effects/format_helpers.h"
#include "support/test_objects.h"

#include <krs/krs.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace krs::test {

// A media type with its own format; the record points into the object.
struct OwnFormat {
    OwnFormat(uint16_t channels, uint16_t bits, uint32_t rate, uint16_t tag)
        : type{1, 1, 1, 0, sizeof(WAVEFORMATEX), &format}
    {
        format = waveFormat(tag, channels, rate, bits);
    }
    OwnFormat(const OwnFormat&) = delete;
    OwnFormat& operator=(const OwnFormat&) = delete;
    // The same samples in the extensible record, with this channel mask.
    void makeExtensible(uint32_t mask)
    {
        const bool isFloat = format.wFormatTag == kWaveFormatIeeeFloat;
        format.wFormatTag = kWaveFormatExtensible;
        format.cbSize = 22;
        extensible.wValidBitsPerSample = format.wBitsPerSample;
        extensible.dwChannelMask = mask;
        extensible.SubFormat = {isFloat ? 3u : 1u, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};
        type.formatSize = sizeof(WAVEFORMATEXTENSIBLE);
    }
    WAVEFORMATEXTENSIBLE extensible{};
    WAVEFORMATEX& format = extensible.Format;
    MediaType type{};
};

inline CTarnPacket2* makePacket(const MediaType* type, uint32_t frames)
{
    const Id8 id("TNPACA  ");
    void* out = nullptr;
    EXPECT_EQ(KRSGetInstanceW()->CreateObject(id.first(), id.second(), &out), kOk);
    auto* packet = static_cast<CTarnPacket2*>(out);
    const LengthRecord capacity{kUnitFrames, frames};
    EXPECT_EQ(packet->Allocate(type, &capacity), kOk);
    return packet;
}

// The library running for one test (both test programs use it).
struct Session {
    Session() { EXPECT_EQ(KRSInitializeW(0, nullptr, 0, 0, nullptr), kOk); }
    explicit Session(CTarnProfile* profile) { EXPECT_EQ(KRSInitializeW(0, profile, 0, 0, nullptr), kOk); }
    ~Session() { EXPECT_EQ(KRSUninitializeW(), kOk); }
};

// A test stream built like a real one: an embedded base stream ("TNBSTM  ")
// holds the pins and runs connection and relaying; the test stream answers
// what a reader or renderer would.
class HostedStream : public StreamDefaults<CTarnStream> {
public:
    HostedStream(Id8 classId, bool input, bool output) : StreamDefaults<CTarnStream>(classId)
    {
        void* created = nullptr;
        const Id8 id("TNBSTM  ");
        EXPECT_EQ(KRSGetInstanceW()->CreateObject(id.first(), id.second(), &created), kOk);
        m_inner = static_cast<CTarnStream*>(created);
        void* base = nullptr;
        EXPECT_EQ(m_inner->QueryInterface(Id8("TNBSTM2 ").first(), Id8("TNBSTM2 ").second(), &base), kOk);
        m_base = static_cast<CTarnBaseStream2*>(base);
        m_base->SetOwner(this);
        if (input) {
            EXPECT_EQ(m_base->AddPin(kPinInput), 0);
        }
        if (output) {
            EXPECT_EQ(m_base->AddPin(kPinOutput), 0);
        }
    }
    ~HostedStream() override
    {
        m_base->Release();
        m_inner->Release();
    }

    // The stream's own pin, no reference kept.
    CTarnPin* input()
    {
        CTarnPin* pin = m_inner->GetInputPin(0);
        pin->Release();
        return pin;
    }
    CTarnPin* output()
    {
        CTarnPin* pin = m_inner->GetOutputPin(0);
        pin->Release();
        return pin;
    }

    int32_t GetInputPinCount() noexcept override { return m_inner->GetInputPinCount(); }
    CTarnPin* GetInputPin(int32_t i) noexcept override { return m_inner->GetInputPin(i); }
    int32_t GetOutputPinCount() noexcept override { return m_inner->GetOutputPinCount(); }
    CTarnPin* GetOutputPin(int32_t i) noexcept override { return m_inner->GetOutputPin(i); }
    int32_t OnPinConnected(CTarnPin* p) noexcept override { return m_inner->OnPinConnected(p); }
    int32_t OnReconnect(CTarnPin* p) noexcept override { return m_inner->OnReconnect(p); }
    int32_t ProposeMediaTypes(CTarnPin* p, const MediaType* t, int32_t n) noexcept override
    {
        return m_inner->ProposeMediaTypes(p, t, n);
    }
    int32_t GetOfferedMediaTypes(CTarnPin* p, const MediaType** t, int32_t* n) noexcept override
    {
        return m_inner->GetOfferedMediaTypes(p, t, n);
    }
    int32_t GetChosenMediaType(CTarnPin* p, int32_t* i) noexcept override { return m_inner->GetChosenMediaType(p, i); }
    int32_t RelayValue(CTarnPin* p, uint32_t v) noexcept override { return m_inner->RelayValue(p, v); }
    int32_t CompleteConnection(CTarnPin* p) noexcept override { return m_inner->CompleteConnection(p); }
    int32_t CancelConnection(CTarnPin* p) noexcept override { return m_inner->CancelConnection(p); }
    int32_t SetState(CTarnPin* p, uint32_t s) noexcept override { return m_inner->SetState(p, s); }
    uint32_t GetState(CTarnPin* p) noexcept override { return m_inner->GetState(p); }

protected:
    CTarnStream* m_inner = nullptr;
    CTarnBaseStream2* m_base = nullptr;
};

// A reader stand-in: offers its format, answers media type and positions
// (one second of audio, in every unit), remembers the positions it is set
// to, and pushes packets out of its output pin.
class TestSource final : public HostedStream {
public:
    TestSource(uint16_t channels, uint16_t bits, uint32_t rate, uint16_t tag = kWaveFormatPcm)
        : HostedStream(Id8("XTSOURCE"), false, true)
    {
        setFormat(channels, bits, rate, tag);
    }
    void setFormat(uint16_t channels, uint16_t bits, uint32_t rate, uint16_t tag = kWaveFormatPcm,
                   uint32_t extensibleMask = 0)
    {
        m_format.emplace(channels, bits, rate, tag);
        if (extensibleMask)
            m_format->makeExtensible(extensibleMask);
        m_base->SetOfferedMediaType(&m_format->type);
    }
    WAVEFORMATEX& format() { return m_format->format; }
    const MediaType* type() { return &m_format->type; }

    const MediaType* GetMediaType(CTarnPin*) noexcept override { return &m_format->type; }
    int32_t GetDuration(CTarnPin*, LengthRecord* r) noexcept override { return answer(r); }
    int32_t GetPosition(CTarnPin*, LengthRecord* r) noexcept override { return answer(r); }
    int32_t SetPosition(CTarnPin*, LengthRecord* r) noexcept override
    {
        positions.push_back(*r);
        return kOk;
    }

    // Starts or stops the chain from this end.
    int32_t setState(uint32_t state) { return output()->SetState(this, state); }
    int32_t push(CTarnPacket* packet) { return output()->Deliver(this, packet); }
    // A packet of this format holding `frames` frames of the given bytes.
    CTarnPacket2* packetOf(const std::vector<uint8_t>& bytes, uint32_t capacityFrames = 0)
    {
        const uint16_t align = format().nBlockAlign;
        const uint32_t frames = static_cast<uint32_t>(bytes.size() / align);
        CTarnPacket2* packet = makePacket(type(), std::max(capacityFrames, std::max(frames, 1u)));
        if (!bytes.empty())
            std::memcpy(packet->GetBuffer(), bytes.data(), bytes.size());
        const LengthRecord length{kUnitFrames, frames};
        packet->SetLength(&length);
        return packet;
    }

    std::vector<LengthRecord> positions;

private:
    int32_t answer(LengthRecord* r)
    {
        const WAVEFORMATEX& f = format();
        switch (r->unit) {
        case kUnitMilliseconds: r->value = 1000; return kOk;
        case kUnitFrames: r->value = f.nSamplesPerSec; return kOk;
        case kUnitBytes: r->value = int64_t{f.nSamplesPerSec} * f.nBlockAlign; return kOk;
        case kUnitHundredNanoseconds: r->value = 10'000'000; return kOk;
        default: return kFail;
        }
    }

    std::optional<OwnFormat> m_format;
};

// A renderer stand-in: records what every delivered packet carried.
class TestSink final : public HostedStream {
public:
    TestSink() : HostedStream(Id8("XTSINK  "), true, false) {}

    struct Received {
        CTarnPacket* packet;  // not kept alive: compared, never used
        int64_t frames;
        std::vector<uint8_t> bytes;
        uint32_t flags;
        WAVEFORMATEX format;
        WAVEFORMATEXTENSIBLE extensible{};  // the whole record, when it is one
    };

    int32_t Deliver(CTarnPin*, CTarnPacket* packet) noexcept override
    {
        Received r{packet, 0, {}, 0, {}};
        LengthRecord frames{kUnitFrames, 0}, bytes{kUnitBytes, 0}, capacity{kUnitBytes, 0};
        packet->GetLength(&frames);
        packet->GetLength(&bytes);
        packet->GetCapacity(&capacity);
        r.frames = frames.value;
        const auto* data = static_cast<const uint8_t*>(packet->GetBuffer());
        if (data)
            r.bytes.assign(data, data + std::min<int64_t>(+bytes.value, +capacity.value));
        void* p2 = nullptr;
        if (packet->QueryInterface(kIidPacket2.first(), kIidPacket2.second(), &p2) == kOk) {
            r.flags = static_cast<CTarnPacket2*>(p2)->GetFlags();
            static_cast<CTarnPacket2*>(p2)->Release();
        }
        if (const MediaType* t = packet->GetMediaType(); t && t->format) {
            std::memcpy(&r.format, t->format, std::min<size_t>(t->formatSize, sizeof r.format));
            std::memcpy(&r.extensible, t->format, std::min<size_t>(t->formatSize, sizeof r.extensible));
        }
        received.push_back(std::move(r));
        return deliverResult;
    }
    int32_t SetState(CTarnPin* p, uint32_t s) noexcept override
    {
        states.push_back(s);
        return stateResult < 0 ? stateResult : m_inner->SetState(p, s);
    }

    // Starts or stops the chain from this end; asks queries upstream.
    int32_t setState(uint32_t state) { return input()->SetState(this, state); }
    const MediaType* upstreamType() { return input()->GetMediaType(this); }
    int32_t duration(LengthRecord* r) { return input()->GetDuration(this, r); }
    int32_t setPosition(LengthRecord* r) { return input()->SetPosition(this, r); }

    // Every sample of every packet received, as 16-bit values.
    std::vector<int16_t> samples16() const
    {
        std::vector<int16_t> all;
        for (const Received& r : received)
            for (size_t i = 0; i + 1 < r.bytes.size(); i += 2) {
                int16_t v;
                std::memcpy(&v, r.bytes.data() + i, 2);
                all.push_back(v);
            }
        return all;
    }
    int64_t totalFrames() const
    {
        int64_t n = 0;
        for (const Received& r : received)
            n += r.frames;
        return n;
    }

    std::vector<Received> received;
    std::vector<uint32_t> states;
    int32_t deliverResult = kOk;
    int32_t stateResult = kOk;
};

// Connects a -> b (output pin to input pin); the negotiation runs as the
// manager would run it.
inline int32_t connect(CTarnPin* from, CTarnPin* to) { return from->Connect(to); }

inline CTarnEffecter* createEffecter(Id8 classId)
{
    void* out = nullptr;
    EXPECT_EQ(KRSGetInstanceW()->CreateObject(classId.first(), classId.second(), &out), kOk);
    return static_cast<CTarnEffecter*>(out);
}

// The interface without a holder, expecting it to be answered.
template <class T>
T* queryRaw(CTarnBase* object, Id8 id)
{
    void* out = nullptr;
    EXPECT_EQ(object->QueryInterface(id.first(), id.second(), &out), kOk);
    return static_cast<T*>(out);
}

// For a chain that starts the library itself: as the first base it comes up
// before the effect is created and goes down after everything is released.
struct OwnSession {
    Session session;
};

// source -> effect -> sink, connected as the manager connects them; taking
// the chain apart disconnects both ends before anything is released.
template <class Effect>
struct EffectChain {
    TestSource* source;
    Effect* effect;
    TestSink* sink = new TestSink();

    EffectChain(TestSource* s, Effect* e) : source(s), effect(e)
    {
        CTarnPin* in = effect->GetInputPin(0);
        CTarnPin* out = effect->GetOutputPin(0);
        EXPECT_EQ(connect(source->output(), in), kOk);
        EXPECT_EQ(connect(out, sink->input()), kOk);
        in->Release();
        out->Release();
    }
    ~EffectChain()
    {
        source->output()->Disconnect();
        sink->input()->Disconnect();
        effect->Release();
        source->Release();
        sink->Release();
    }
    EffectChain(const EffectChain&) = delete;
    EffectChain& operator=(const EffectChain&) = delete;
};

}  // namespace krs::test
