#include "graph/std_pin.h"

#include "graph/stream_defaults.h"

namespace krs {

CTarnStdPinImpl::~CTarnStdPinImpl()
{
    if (m_peer)
        m_peer->Release();
}

uint32_t CTarnStdPinImpl::AddRef() { return m_refs.add(); }

uint32_t CTarnStdPinImpl::Release()
{
    const uint32_t left = m_refs.release();
    if (left == 0)
        delete this;
    return left;
}

int32_t CTarnStdPinImpl::QueryInterface(uint32_t first, uint32_t second, void** out)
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

uint64_t CTarnStdPinImpl::GetClassId() { return kClassStdPin.value(); }

uint32_t CTarnStdPinImpl::GetDirection() { return m_direction; }

const MediaType* CTarnStdPinImpl::GetMediaType(CTarnBase* caller)
{
    if (outgoing(caller))
        return m_peer ? m_peer->GetMediaType(this) : &kNoMediaType;
    return m_owner ? m_owner->GetMediaType(this) : &kNoMediaType;
}

const StreamInfo* CTarnStdPinImpl::GetStreamInfo(CTarnBase* caller)
{
    if (outgoing(caller))
        return m_peer ? m_peer->GetStreamInfo(this) : &kNoStreamInfo;
    return m_owner ? m_owner->GetStreamInfo(this) : &kNoStreamInfo;
}

int32_t CTarnStdPinImpl::Connect(CTarnBase* pinOrOwner)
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

int32_t CTarnStdPinImpl::Reconnect(CTarnBase* caller)
{
    if (outgoing(caller))
        return m_peer ? m_peer->Reconnect(this) : kOk;
    return m_owner ? m_owner->OnReconnect(this) : kOk;
}

int32_t CTarnStdPinImpl::ProposeMediaTypes(CTarnBase* caller, const MediaType* types,
                                           int32_t count)
{
    if (outgoing(caller))
        return m_peer ? m_peer->ProposeMediaTypes(this, types, count) : kOk;
    return m_owner ? m_owner->ProposeMediaTypes(this, types, count) : kOk;
}

int32_t CTarnStdPinImpl::GetOfferedMediaTypes(CTarnBase* caller, const MediaType** types,
                                              int32_t* count)
{
    if (outgoing(caller))
        return m_peer ? m_peer->GetOfferedMediaTypes(this, types, count) : kOk;
    return m_owner ? m_owner->GetOfferedMediaTypes(this, types, count) : kOk;
}

int32_t CTarnStdPinImpl::GetChosenMediaType(CTarnBase* caller, int32_t* index)
{
    if (outgoing(caller))
        return m_peer ? m_peer->GetChosenMediaType(this, index) : kOk;
    return m_owner ? m_owner->GetChosenMediaType(this, index) : kOk;
}

int32_t CTarnStdPinImpl::RelayValue(CTarnBase* caller, uint32_t value)
{
    if (outgoing(caller))
        return m_peer ? m_peer->RelayValue(this, value) : kOk;
    return m_owner ? m_owner->RelayValue(this, value) : kOk;
}

int32_t CTarnStdPinImpl::CompleteConnection(CTarnBase* caller)
{
    if (outgoing(caller))
        return m_peer ? m_peer->CompleteConnection(this) : kOk;
    return m_owner ? m_owner->CompleteConnection(this) : kOk;
}

int32_t CTarnStdPinImpl::CancelConnection(CTarnBase* caller)
{
    if (outgoing(caller))
        return m_peer ? m_peer->CancelConnection(this) : kOk;
    return m_owner ? m_owner->CancelConnection(this) : kOk;
}

void CTarnStdPinImpl::Disconnect()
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

int32_t CTarnStdPinImpl::GetDuration(CTarnBase* caller, LengthRecord* duration)
{
    if (outgoing(caller))
        return m_peer ? m_peer->GetDuration(this, duration) : kFail;
    return m_owner ? m_owner->GetDuration(this, duration) : kFail;
}

int32_t CTarnStdPinImpl::GetPosition(CTarnBase* caller, LengthRecord* position)
{
    if (outgoing(caller))
        return m_peer ? m_peer->GetPosition(this, position) : kFail;
    return m_owner ? m_owner->GetPosition(this, position) : kFail;
}

int32_t CTarnStdPinImpl::SetPosition(CTarnBase* caller, LengthRecord* position)
{
    if (outgoing(caller))
        return m_peer ? m_peer->SetPosition(this, position) : kOk;
    return m_owner ? m_owner->SetPosition(this, position) : kOk;
}

int32_t CTarnStdPinImpl::SetState(CTarnBase* caller, uint32_t state)
{
    if (outgoing(caller))
        return m_peer ? m_peer->SetState(this, state) : kOk;
    return m_owner ? m_owner->SetState(this, state) : kOk;
}

int32_t CTarnStdPinImpl::RelayRequest(CTarnBase* caller, uint32_t a, uint32_t b, uint32_t c,
                                      uint32_t d)
{
    if (outgoing(caller))
        return m_peer ? m_peer->RelayRequest(this, a, b, c, d) : kOk;
    return m_owner ? m_owner->RelayRequest(this, a, b, c, d) : kOk;
}

int32_t CTarnStdPinImpl::Deliver(CTarnBase* caller, CTarnPacket* packet)
{
    if (outgoing(caller))
        return m_peer ? m_peer->Deliver(this, packet) : kOk;
    return m_owner ? m_owner->Deliver(this, packet) : kOk;
}

CTarnPin* CTarnStdPinImpl::GetPeer()
{
    if (m_peer)
        m_peer->AddRef();
    return m_peer;
}

CTarnStream* CTarnStdPinImpl::GetOwner()
{
    if (m_owner)
        m_owner->AddRef();
    return m_owner;
}

CTarnStream* CTarnStdPinImpl::SetOwner(CTarnStream* owner) { return m_owner = owner; }

void CTarnStdPinImpl::SetDirection(uint32_t direction) { m_direction = direction; }

int32_t createStdPin(uint32_t first, uint32_t second, void** out)
{
    if (Id8::fromWords(first, second) != kClassStdPin)
        return kFail;
    *out = static_cast<CTarnStdPin*>(new CTarnStdPinImpl);
    return kOk;
}

}  // namespace krs
