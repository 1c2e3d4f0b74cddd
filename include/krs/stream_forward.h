#pragma once

#include <krs/stream.h>

#include <cstdint>

namespace krs {

// The stream slots of an object that embeds a base stream ("TNBSTM  " or
// "TNBSTM2 ") and lets it keep the pins, the negotiation and the chain
// operations: every slot from SetManager to OnPinDisconnected goes to the
// stream named with forwardTo, so a plug-in's stream overrides only what it
// makes its own. Counting, QueryInterface and GetClassId stay the object's.
// forwardTo must be called before the first stream slot is. It is the base
// of a concrete class: further interfaces of the class come with another
// Implements (krs/abi.h).
template <class Interface>
class CTarnStreamForwarder : public Implements<Interface> {
public:
    void SetManager(CTarnBase* manager) noexcept override { m_inner->SetManager(manager); }
    int32_t GetInputPinCount() noexcept override { return m_inner->GetInputPinCount(); }
    CTarnPin* GetInputPin(int32_t index) noexcept override { return m_inner->GetInputPin(index); }
    int32_t GetOutputPinCount() noexcept override { return m_inner->GetOutputPinCount(); }
    CTarnPin* GetOutputPin(int32_t index) noexcept override { return m_inner->GetOutputPin(index); }
    const MediaType* GetMediaType(CTarnPin* pin) noexcept override
    {
        return m_inner->GetMediaType(pin);
    }
    const StreamInfo* GetStreamInfo(CTarnPin* pin) noexcept override
    {
        return m_inner->GetStreamInfo(pin);
    }
    int32_t OnPinConnected(CTarnPin* pin) noexcept override { return m_inner->OnPinConnected(pin); }
    int32_t OnReconnect(CTarnPin* pin) noexcept override { return m_inner->OnReconnect(pin); }
    int32_t ProposeMediaTypes(CTarnPin* pin, const MediaType* types, int32_t count) noexcept override
    {
        return m_inner->ProposeMediaTypes(pin, types, count);
    }
    int32_t GetOfferedMediaTypes(CTarnPin* pin, const MediaType** types, int32_t* count) noexcept override
    {
        return m_inner->GetOfferedMediaTypes(pin, types, count);
    }
    int32_t GetChosenMediaType(CTarnPin* pin, int32_t* index) noexcept override
    {
        return m_inner->GetChosenMediaType(pin, index);
    }
    int32_t RelayValue(CTarnPin* pin, uint32_t value) noexcept override
    {
        return m_inner->RelayValue(pin, value);
    }
    int32_t CompleteConnection(CTarnPin* pin) noexcept override
    {
        return m_inner->CompleteConnection(pin);
    }
    int32_t CancelConnection(CTarnPin* pin) noexcept override
    {
        return m_inner->CancelConnection(pin);
    }
    int32_t GetDuration(CTarnPin* pin, LengthRecord* duration) noexcept override
    {
        return m_inner->GetDuration(pin, duration);
    }
    int32_t GetPosition(CTarnPin* pin, LengthRecord* position) noexcept override
    {
        return m_inner->GetPosition(pin, position);
    }
    int32_t SetPosition(CTarnPin* pin, LengthRecord* position) noexcept override
    {
        return m_inner->SetPosition(pin, position);
    }
    int32_t SetState(CTarnPin* pin, uint32_t state) noexcept override
    {
        return m_inner->SetState(pin, state);
    }
    uint32_t GetState(CTarnPin* pin) noexcept override { return m_inner->GetState(pin); }
    int32_t RelayRequest(CTarnPin* pin, uint32_t a, uint32_t b, uint32_t c, uint32_t d) noexcept override
    {
        return m_inner->RelayRequest(pin, a, b, c, d);
    }
    int32_t Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept override
    {
        return m_inner->Deliver(pin, packet);
    }
    void Spare(uintptr_t) noexcept override {}
    void OnPinDisconnected(CTarnPin* pin) noexcept override { m_inner->OnPinDisconnected(pin); }

protected:
    void forwardTo(CTarnStream* inner) { m_inner = inner; }

private:
    CTarnStream* m_inner = nullptr;
};

}  // namespace krs
