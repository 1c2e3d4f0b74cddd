#pragma once

#include "core/object.h"

#include <krs/stream.h>

#include <cstdint>

namespace krs {

inline constexpr Id8 kClassStdPin = Id8("TNSTPN  ");

// "TNSTPN  ": one end of a connection. A call whose caller is the owner goes
// out to the peer with this pin as the caller (or gets the default answer
// without a peer); any other caller is the peer, and the call goes in to the
// owner's stream operation with this pin.
class CTarnStdPinImpl final : public Implements<CTarnStdPin> {
public:
    CTarnStdPinImpl() = default;
    ~CTarnStdPinImpl() override;
    CTarnStdPinImpl(const CTarnStdPinImpl&) = delete;
    CTarnStdPinImpl& operator=(const CTarnStdPinImpl&) = delete;

    uint32_t AddRef() noexcept override;
    uint32_t Release() noexcept override;
    int32_t QueryInterface(uint32_t first, uint32_t second, void** out) noexcept override;
    uint64_t GetClassId() noexcept override;

    uint32_t GetDirection() noexcept override;
    const MediaType* GetMediaType(CTarnBase* caller) noexcept override;
    const StreamInfo* GetStreamInfo(CTarnBase* caller) noexcept override;
    int32_t Connect(CTarnBase* pinOrOwner) noexcept override;
    int32_t Reconnect(CTarnBase* caller) noexcept override;
    int32_t ProposeMediaTypes(CTarnBase* caller, const MediaType* types, int32_t count) noexcept override;
    int32_t GetOfferedMediaTypes(CTarnBase* caller, const MediaType** types,
                                 int32_t* count) noexcept override;
    int32_t GetChosenMediaType(CTarnBase* caller, int32_t* index) noexcept override;
    int32_t RelayValue(CTarnBase* caller, uint32_t value) noexcept override;
    int32_t CompleteConnection(CTarnBase* caller) noexcept override;
    int32_t CancelConnection(CTarnBase* caller) noexcept override;
    void Disconnect() noexcept override;
    int32_t GetDuration(CTarnBase* caller, LengthRecord* duration) noexcept override;
    int32_t GetPosition(CTarnBase* caller, LengthRecord* position) noexcept override;
    int32_t SetPosition(CTarnBase* caller, LengthRecord* position) noexcept override;
    int32_t SetState(CTarnBase* caller, uint32_t state) noexcept override;
    int32_t RelayRequest(CTarnBase* caller, uint32_t a, uint32_t b, uint32_t c,
                         uint32_t d) noexcept override;
    int32_t Deliver(CTarnBase* caller, CTarnPacket* packet) noexcept override;
    CTarnPin* GetPeer() noexcept override;
    CTarnStream* GetOwner() noexcept override;
    CTarnStream* SetOwner(CTarnStream* owner) noexcept override;
    void SetDirection(uint32_t direction) noexcept override;

private:
    bool outgoing(CTarnBase* caller) const { return caller == static_cast<CTarnBase*>(m_owner); }
    // Calls the peer or the owner as the caller is the owner or not; with
    // nobody on that side, the answer is `missing`.
    template <class Answer, class Call>
    Answer route(CTarnBase* caller, Answer missing, Call call);

    RefCount m_refs;
    CTarnStream* m_owner = nullptr;  // not counted: the owner's stream holds this pin
    CTarnPin* m_peer = nullptr;      // one reference while connected
    uint32_t m_direction = 0;
};

// The class's factory.
int32_t createStdPin(uint32_t first, uint32_t second, void** out);

}  // namespace krs
