#pragma once

#include "core/object.h"
#include "effects/audio_processor.h"
#include "effects/pcm_format.h"
#include "graph/media_type.h"

#include <krs/effect.h>
#include <krs/stream.h>

#include <atomic>
#include <cstdint>
#include <new>

namespace krs {

// The frame every effecter shares. An effecter owns an inner base stream
// whose two pins (input 0, output 0) report to the effecter's own stream
// operations; it hands every operation to that stream except those that
// touch audio: SetState, which captures the format when the stream starts
// from stopped, Deliver, which processes packets when enabled, and
// SetPosition, after which audio held back belongs to the old position and
// is dropped. Deliver and the format capture are serialised by the state
// lock, which stays held while the packet travels on downstream.
//
// A copying effect that holds audio back gives it out before the packet
// that ends the stream, and when its switch goes off before the first
// packet that passes by it, so that no frame is lost or comes twice; the
// engine's context stays for when the switch goes on again.
//
// A class adds its control interface with CTarnEffecterImpl below and
// overrides the hooks: onFormatCaptured, and processInPlace or (for effects
// that emit packets of their own) processCopying.
class CTarnEffecterFrame : public Implements<CTarnEffecter> {
public:
    CTarnEffecterFrame(const CTarnEffecterFrame&) = delete;
    CTarnEffecterFrame& operator=(const CTarnEffecterFrame&) = delete;

    // Creates the inner stream and its pins; the factory gives up the
    // object when this fails.
    int32_t init();

    uint32_t AddRef() noexcept override;
    uint32_t Release() noexcept override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override;

    void SetManager(CTarnBase* manager) noexcept override;
    int32_t GetInputPinCount() noexcept override;
    CTarnPin* GetInputPin(int32_t index) noexcept override;
    int32_t GetOutputPinCount() noexcept override;
    CTarnPin* GetOutputPin(int32_t index) noexcept override;
    const MediaType* GetMediaType(CTarnPin* pin) noexcept override;
    const StreamInfo* GetStreamInfo(CTarnPin* pin) noexcept override;
    int32_t OnPinConnected(CTarnPin* pin) noexcept override;
    int32_t OnReconnect(CTarnPin* pin) noexcept override;
    int32_t ProposeMediaTypes(CTarnPin* pin, const MediaType* types, int32_t count) noexcept override;
    int32_t GetOfferedMediaTypes(CTarnPin* pin, const MediaType** types, int32_t* count) noexcept override;
    int32_t GetChosenMediaType(CTarnPin* pin, int32_t* index) noexcept override;
    int32_t RelayValue(CTarnPin* pin, uint32_t value) noexcept override;
    int32_t CompleteConnection(CTarnPin* pin) noexcept override;
    int32_t CancelConnection(CTarnPin* pin) noexcept override;
    int32_t GetDuration(CTarnPin* pin, LengthRecord* duration) noexcept override;
    int32_t GetPosition(CTarnPin* pin, LengthRecord* position) noexcept override;
    int32_t SetPosition(CTarnPin* pin, LengthRecord* position) noexcept override;
    int32_t SetState(CTarnPin* pin, uint32_t state) noexcept override;
    uint32_t GetState(CTarnPin* pin) noexcept override;
    int32_t RelayRequest(CTarnPin* pin, uint32_t a, uint32_t b, uint32_t c, uint32_t d) noexcept override;
    int32_t Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept override;
    void Spare(uintptr_t) noexcept override {}
    void OnPinDisconnected(CTarnPin*) noexcept override {}

    int32_t enabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void setEnabled(int32_t value) { m_enabled.store(value, std::memory_order_relaxed); }
    // The format captured at the last start (all zero before the first).
    const WAVEFORMATEX& capturedFormat() const
    {
        return *reinterpret_cast<const WAVEFORMATEX*>(m_format);
    }

protected:
    CTarnEffecterFrame(Id8 classId, Id8 controlId);
    ~CTarnEffecterFrame() override;

    // The control sub-object answered for the control identifier.
    virtual void* controlInterface() = 0;
    // Under the state lock, when the stream starts from stopped: the format
    // arriving from upstream (40-byte storage, zero where the upstream
    // record had nothing).
    virtual void onFormatCaptured(const WAVEFORMATEX&) {}
    // In-place effects: filters `frames` frames of the captured format.
    virtual void processInPlace(void*, uint32_t) {}
    // Copying effects: writes at most `capacity` frames to `out` and returns
    // how many it wrote.
    virtual bool copiesPackets() const { return false; }
    virtual uint32_t processCopying(const void*, uint32_t, void*, uint32_t) { return 0; }
    // Copying effects that hold audio back: the most frames one delivery of
    // `frames` input frames can give out, with or without everything held
    // besides; writing out what is held (at most `capacity` frames), after
    // which nothing is; all three under the state lock. And forgetting what
    // is held, without it: the class locks what it touches.
    virtual uint64_t outputFramesFor(uint32_t frames, bool) { return frames; }
    virtual uint32_t heldFrames() { return 0; }
    virtual uint32_t drainCopying(void*, uint32_t) { return 0; }
    virtual void discardHeld() {}
    // The crackle effect reports the inner stream's start result as it is;
    // the others fold positive results to 0.
    virtual bool startReturnsInnerResult() const { return false; }

    // Asks the upstream neighbour, through input pin 0, for the media type
    // at its output; the zero record when there is none.
    const MediaType* upstreamMediaType();
    // Frames of a packet that are valid and fit its buffer in the captured
    // format: an upstream that claims more than its buffer holds gets no
    // access beyond it.
    uint32_t usableFrames(CTarnPacket* packet) const;
    int32_t deliverInPlace(CTarnPin* pin, CTarnPacket* packet);
    int32_t deliverCopying(CTarnPin* pin, CTarnPacket* packet);
    // The output packet with room for `frames` frames, made or grown.
    int32_t prepareOutputPacket(CTarnPacket* packet, uint64_t frames);
    int32_t deliverOwn(CTarnPin* pin, uint32_t frames, uint32_t flags);

    CTarnStream* inner() const { return m_inner.get(); }
    CTarnStream* self() { return this; }

    Id8 m_classId;
    Id8 m_controlId;
    RefCount m_refs;
    Ref<CTarnStream> m_inner;
    MediaTypeBlock m_mediaType;
    CCritSync m_stateLock;
    std::atomic<int32_t> m_enabled{0};
    alignas(8) unsigned char m_format[pcm::kFormatStorage] = {};
    Ref<CTarnPacket2> m_outputPacket;  // copying effects only
};

// Whether a media type is one the equalizer and the converter can take:
// audio, integer PCM of 8, 16, 20, 24 or 32 valid bits or float of 32 or 64
// bits, at most 16 channels.
bool acceptableMediaType(const MediaType& type);
// Scans `*countIndex` records from the last to the first and writes back the
// index of the first acceptable one (0), or -1 (kFail).
int32_t chooseAcceptableMediaType(const MediaType* types, int32_t* countIndex);

// The frame with a class's control interface and the negotiation callback,
// in the documented order: stream, control, callback. The callback is never
// registered with the inner stream (so negotiation runs as without one);
// it answers as the class would when asked directly.
template <class Control>
class CTarnEffecterImpl : public CTarnEffecterFrame,
                          public Implements<Control, CTarnBaseStreamCallback> {
public:
    uint32_t AddRef() noexcept override { return CTarnEffecterFrame::AddRef(); }
    uint32_t Release() noexcept override { return CTarnEffecterFrame::Release(); }
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override
    {
        return CTarnEffecterFrame::QueryInterface(first, second, out);
    }
    uint64_t GetClassId() noexcept override { return CTarnEffecterFrame::GetClassId(); }

    void BeginNegotiation(uint32_t) noexcept override {}
    void EndNegotiation(int32_t) noexcept override {}
    int32_t ChooseMediaType(const MediaType* types, int32_t* countIndex) noexcept override
    {
        return chooseMediaType(types, countIndex);
    }
    int32_t TranslateMediaTypes(const MediaType* types, int32_t count, const MediaType** outTypes,
                                int32_t* outCount) noexcept override
    {
        *outTypes = types;
        *outCount = count;
        return kOk;
    }

protected:
    using CTarnEffecterFrame::CTarnEffecterFrame;

    void* controlInterface() override { return static_cast<Control*>(this); }
    // The noise-reduction classes take whatever is offered first.
    virtual int32_t chooseMediaType(const MediaType* types, int32_t* countIndex)
    {
        return chooseAcceptableMediaType(types, countIndex);
    }
};

// A factory for an effecter class T (default-constructible, derived from
// CTarnEffecterFrame) registered under classId.
template <class T>
int32_t createEffecter(Id8 classId, uint32_t first, uint32_t second, void** out)
{
    if (Id8::fromWords(first, second) != classId)
        return kFail;
    T* object = new (std::nothrow) T();
    if (!object)
        return kOutOfMemory;
    const int32_t result = object->init();
    if (result < 0) {
        object->Release();
        return result;
    }
    *out = static_cast<CTarnEffecter*>(object);
    return kOk;
}

}  // namespace krs
