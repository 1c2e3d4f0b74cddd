#include "graph/std_pin.h"

#include "graph/stream_defaults.h"

namespace krs {

CTarnStdPinImpl::~CTarnStdPinImpl()
{
    if (m_peer)
        m_peer->Release();
}

uint32_t CTarnStdPinImpl::AddRef() noexcept { return m_refs.add(); }

uint32_t CTarnStdPinImpl::Release() noexcept { return m_refs.releaseOf(this); }

int32_t CTarnStdPinImpl::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    if (id == kIidPin || id == kClassStdPin) {
        *out = static_cast<CTarnStdPin*>(this);
        AddRef();
        return kOk;
    }
    // A pin answers for its stream, so a neighbour can reach the stream's
    // interfaces through the pin it holds.
    return m_owner ? m_owner->QueryInterface(first, second, out) : kNoInterface;
}

template <class Answer, class Call>
Answer CTarnStdPinImpl::route(CTarnBase* caller, Answer missing, Call call)
{
    if (outgoing(caller))
        return m_peer ? call(m_peer) : missing;
    return m_owner ? call(m_owner) : missing;
}

uint64_t CTarnStdPinImpl::GetClassId() noexcept { return kClassStdPin.value(); }

uint32_t CTarnStdPinImpl::GetDirection() noexcept { return m_direction; }

const MediaType* CTarnStdPinImpl::GetMediaType(CTarnBase* caller) noexcept
{
    return route(caller, &kNoMediaType, [&](auto* to) { return to->GetMediaType(this); });
}

const StreamInfo* CTarnStdPinImpl::GetStreamInfo(CTarnBase* caller) noexcept
{
    return route(caller, &kNoStreamInfo, [&](auto* to) { return to->GetStreamInfo(this); });
}

int32_t CTarnStdPinImpl::Connect(CTarnBase* pinOrOwner) noexcept
{
    if (pinOrOwner && pinOrOwner == static_cast<CTarnBase*>(m_peer))
        return kOk;
    if (!outgoing(pinOrOwner)) {
        // Taking a second peer would orphan the first one's reference to
        // this pin; a pin connects only while it is free.
        if (m_peer || !pinOrOwner)
            return kFail;
        m_peer = static_cast<CTarnPin*>(pinOrOwner);
        m_peer->AddRef();
        return m_owner ? m_owner->OnPinConnected(this) : kOk;
    }
    // The owner connects back: the far side either already holds this pin
    // (and answers at once) or stores it and tells its own stream.
    return m_peer ? m_peer->Connect(this) : kFail;
}

int32_t CTarnStdPinImpl::Reconnect(CTarnBase* caller) noexcept
{
    if (outgoing(caller))
        return m_peer ? m_peer->Reconnect(this) : kOk;
    return m_owner ? m_owner->OnReconnect(this) : kOk;
}

int32_t CTarnStdPinImpl::ProposeMediaTypes(CTarnBase* caller, const MediaType* types,
                                           int32_t count) noexcept
{
    return route(caller, kOk, [&](auto* to) { return to->ProposeMediaTypes(this, types, count); });
}

int32_t CTarnStdPinImpl::GetOfferedMediaTypes(CTarnBase* caller, const MediaType** types,
                                              int32_t* count) noexcept
{
    return route(caller, kOk,
                 [&](auto* to) { return to->GetOfferedMediaTypes(this, types, count); });
}

int32_t CTarnStdPinImpl::GetChosenMediaType(CTarnBase* caller, int32_t* index) noexcept
{
    return route(caller, kOk, [&](auto* to) { return to->GetChosenMediaType(this, index); });
}

int32_t CTarnStdPinImpl::RelayValue(CTarnBase* caller, uint32_t value) noexcept
{
    return route(caller, kOk, [&](auto* to) { return to->RelayValue(this, value); });
}

int32_t CTarnStdPinImpl::CompleteConnection(CTarnBase* caller) noexcept
{
    return route(caller, kOk, [&](auto* to) { return to->CompleteConnection(this); });
}

int32_t CTarnStdPinImpl::CancelConnection(CTarnBase* caller) noexcept
{
    return route(caller, kOk, [&](auto* to) { return to->CancelConnection(this); });
}

void CTarnStdPinImpl::Disconnect() noexcept
{
    if (!m_peer)
        return;
    // Clearing the field first is what ends the mutual calls: the old peer's
    // Disconnect comes back here and finds nothing to do.
    CTarnPin* old = m_peer;
    m_peer = nullptr;
    // Only a peer that holds this pin in turn is told; one that refused to
    // connect back keeps the connection it has.
    CTarnPin* peersPeer = old->GetPeer();
    if (peersPeer) {
        peersPeer->Release();
        if (peersPeer == this)
            old->Disconnect();
    }
    old->Release();
    if (m_owner)
        m_owner->OnPinDisconnected(this);
}

int32_t CTarnStdPinImpl::GetDuration(CTarnBase* caller, LengthRecord* duration) noexcept
{
    return route(caller, kFail, [&](auto* to) { return to->GetDuration(this, duration); });
}

int32_t CTarnStdPinImpl::GetPosition(CTarnBase* caller, LengthRecord* position) noexcept
{
    return route(caller, kFail, [&](auto* to) { return to->GetPosition(this, position); });
}

int32_t CTarnStdPinImpl::SetPosition(CTarnBase* caller, LengthRecord* position) noexcept
{
    return route(caller, kOk, [&](auto* to) { return to->SetPosition(this, position); });
}

int32_t CTarnStdPinImpl::SetState(CTarnBase* caller, uint32_t state) noexcept
{
    return route(caller, kOk, [&](auto* to) { return to->SetState(this, state); });
}

int32_t CTarnStdPinImpl::RelayRequest(CTarnBase* caller, uint32_t a, uint32_t b, uint32_t c,
                                      uint32_t d) noexcept
{
    return route(caller, kOk, [&](auto* to) { return to->RelayRequest(this, a, b, c, d); });
}

int32_t CTarnStdPinImpl::Deliver(CTarnBase* caller, CTarnPacket* packet) noexcept
{
    return route(caller, kOk, [&](auto* to) { return to->Deliver(this, packet); });
}

CTarnPin* CTarnStdPinImpl::GetPeer() noexcept
{
    if (m_peer)
        m_peer->AddRef();
    return m_peer;
}

CTarnStream* CTarnStdPinImpl::GetOwner() noexcept
{
    if (m_owner)
        m_owner->AddRef();
    return m_owner;
}

CTarnStream* CTarnStdPinImpl::SetOwner(CTarnStream* owner) noexcept { return m_owner = owner; }

void CTarnStdPinImpl::SetDirection(uint32_t direction) noexcept { m_direction = direction; }

int32_t createStdPin(uint32_t first, uint32_t second, void** out)
{
    if (Id8::fromWords(first, second) != kClassStdPin)
        return kFail;
    *out = static_cast<CTarnStdPin*>(new CTarnStdPinImpl);
    return kOk;
}

}  // namespace krs
