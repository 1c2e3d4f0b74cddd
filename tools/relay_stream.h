#pragma once

#include <krs/krs.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace krs::tool {

// A pass-through stream of the tool's own, placed in a graph to see every
// packet go by: an embedded base stream does the pins and the negotiation,
// and a hook decides what goes on downstream.
class RelayStream final : public CTarnStream {
public:
    // Called on the delivering thread with the relay, the arriving pin and
    // the packet; its result is Deliver's. `forward` hands a packet on.
    using Hook = std::function<int32_t(RelayStream& relay, CTarnPin* pin, CTarnPacket* packet)>;

    // Null when the library cannot make the base stream or its pins.
    static RelayStream* create(Hook hook);

    int32_t forward(CTarnPin* pin, CTarnPacket* packet) { return m_base->Deliver(pin, packet); }
    // What the stream upstream of this one offers.
    const MediaType* upstreamType() { return m_base->GetMediaType(nullptr); }

    uint32_t AddRef() override;
    uint32_t Release() override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) override;
    uint64_t GetClassId() override;
    void SetManager(CTarnBase* manager) override { m_base->SetManager(manager); }
    int32_t GetInputPinCount() override { return m_base->GetInputPinCount(); }
    CTarnPin* GetInputPin(int32_t index) override { return m_base->GetInputPin(index); }
    int32_t GetOutputPinCount() override { return m_base->GetOutputPinCount(); }
    CTarnPin* GetOutputPin(int32_t index) override { return m_base->GetOutputPin(index); }
    const MediaType* GetMediaType(CTarnPin* pin) override { return m_base->GetMediaType(pin); }
    const StreamInfo* GetStreamInfo(CTarnPin* pin) override { return m_base->GetStreamInfo(pin); }
    int32_t OnPinConnected(CTarnPin* pin) override { return m_base->OnPinConnected(pin); }
    int32_t OnReconnect(CTarnPin* pin) override { return m_base->OnReconnect(pin); }
    int32_t ProposeMediaTypes(CTarnPin* pin, const MediaType* types, int32_t count) override
    {
        return m_base->ProposeMediaTypes(pin, types, count);
    }
    int32_t GetOfferedMediaTypes(CTarnPin* pin, const MediaType** types, int32_t* count) override
    {
        return m_base->GetOfferedMediaTypes(pin, types, count);
    }
    int32_t GetChosenMediaType(CTarnPin* pin, int32_t* index) override
    {
        return m_base->GetChosenMediaType(pin, index);
    }
    int32_t RelayValue(CTarnPin* pin, uint32_t value) override { return m_base->RelayValue(pin, value); }
    int32_t CompleteConnection(CTarnPin* pin) override { return m_base->CompleteConnection(pin); }
    int32_t CancelConnection(CTarnPin* pin) override { return m_base->CancelConnection(pin); }
    int32_t GetDuration(CTarnPin* pin, LengthRecord* duration) override
    {
        return m_base->GetDuration(pin, duration);
    }
    int32_t GetPosition(CTarnPin* pin, LengthRecord* position) override
    {
        return m_base->GetPosition(pin, position);
    }
    int32_t SetPosition(CTarnPin* pin, LengthRecord* position) override
    {
        return m_base->SetPosition(pin, position);
    }
    int32_t SetState(CTarnPin* pin, uint32_t state) override { return m_base->SetState(pin, state); }
    uint32_t GetState(CTarnPin* pin) override { return m_base->GetState(pin); }
    int32_t RelayRequest(CTarnPin* pin, uint32_t a, uint32_t b, uint32_t c, uint32_t d) override
    {
        return m_base->RelayRequest(pin, a, b, c, d);
    }
    int32_t Deliver(CTarnPin* pin, CTarnPacket* packet) override { return m_hook(*this, pin, packet); }
    void Spare(uintptr_t) override {}
    void OnPinDisconnected(CTarnPin* pin) override { m_base->OnPinDisconnected(pin); }

private:
    RelayStream(CTarnBaseStream2* base, Hook hook) : m_base(base), m_hook(std::move(hook)) {}
    ~RelayStream() override;

    std::atomic<uint32_t> m_refs{1};
    CTarnBaseStream2* m_base;
    Hook m_hook;
};

}  // namespace krs::tool
