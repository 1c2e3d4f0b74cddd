#include "graph/base_stream.h"

#include "graph/std_pin.h"
#include "graph/stream_defaults.h"

#include <krs/guard.h>
#include <krs/system.h>

namespace krs {

CTarnBaseStreamImpl::~CTarnBaseStreamImpl()
{
    for (auto* list : {&m_inputs, &m_outputs}) {
        for (CTarnPin* pin : *list) {
            // Disconnect comes before Release because the stream's own reference may be the last
            // one keeping the pin alive.
            pin->Disconnect();
            pin->Release();
        }
        list->clear();
    }
}

uint32_t CTarnBaseStreamImpl::AddRef() noexcept { return m_refs.add(); }

uint32_t CTarnBaseStreamImpl::Release() noexcept { return m_refs.releaseOf(this); }

int32_t CTarnBaseStreamImpl::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    if (id != kIidStream && id != kIidBaseStream && id != kIidBaseStream2)
        return kNoInterface;
    *out = static_cast<CTarnBaseStream2*>(this);
    AddRef();
    return kOk;
}

uint64_t CTarnBaseStreamImpl::GetClassId() noexcept { return kClassBaseStream2.value(); }

void CTarnBaseStreamImpl::SetManager(CTarnBase* manager) noexcept { m_manager = manager; }

int32_t CTarnBaseStreamImpl::GetInputPinCount() noexcept { return static_cast<int32_t>(m_inputs.size()); }

CTarnPin* CTarnBaseStreamImpl::GetInputPin(int32_t index) noexcept
{
    if (index < 0 || static_cast<size_t>(index) >= m_inputs.size())
        return nullptr;
    m_inputs[index]->AddRef();
    return m_inputs[index];
}

int32_t CTarnBaseStreamImpl::GetOutputPinCount() noexcept { return static_cast<int32_t>(m_outputs.size()); }

CTarnPin* CTarnBaseStreamImpl::GetOutputPin(int32_t index) noexcept
{
    if (index < 0 || static_cast<size_t>(index) >= m_outputs.size())
        return nullptr;
    m_outputs[index]->AddRef();
    return m_outputs[index];
}

CTarnPin* CTarnBaseStreamImpl::GetPairedPin(CTarnPin* pin) noexcept
{
    if (!pin) {
        if (!m_inputs.empty())
            return m_inputs.front();
        return m_outputs.empty() ? nullptr : m_outputs.front();
    }
    const bool input = pin->GetDirection() == kPinInput;
    const std::vector<CTarnPin*>& own = input ? m_inputs : m_outputs;
    const std::vector<CTarnPin*>& other = input ? m_outputs : m_inputs;
    for (size_t i = 0; i < own.size(); ++i) {
        if (own[i] == pin)
            return i < other.size() ? other[i] : nullptr;
    }
    return nullptr;
}

const MediaType* CTarnBaseStreamImpl::GetMediaType(CTarnPin* pin) noexcept
{
    CTarnPin* paired = GetPairedPin(pin);
    return paired ? paired->GetMediaType(owner()) : &kNoMediaType;
}

const StreamInfo* CTarnBaseStreamImpl::GetStreamInfo(CTarnPin* pin) noexcept
{
    CTarnPin* paired = GetPairedPin(pin);
    return paired ? paired->GetStreamInfo(owner()) : &kNoStreamInfo;
}

bool CTarnBaseStreamImpl::pairedPinHasPeer(CTarnPin* paired) const
{
    if (!paired)
        return false;
    CTarnPin* peer = paired->GetPeer();
    if (!peer)
        return false;
    // GetPeer hands out a reference; only the peer's existence matters here, so it is given back
    // at once.
    peer->Release();
    return true;
}

void CTarnBaseStreamImpl::endConnection()
{
    m_phase = kPhaseIdle;
    m_currentPin = nullptr;
}

int32_t CTarnBaseStreamImpl::OnPinConnected(CTarnPin* pin) noexcept
{
    CTarnPin* paired = GetPairedPin(pin);
    // A stream with nothing of its own to offer passes the connection on
    // upstream, so that the negotiation starts where the audio does.
    if (!m_offered && pairedPinHasPeer(paired)) {
        m_phase = kPhaseForwarding;
        m_currentPin = pin;
        const int32_t result = paired->Reconnect(owner());
        endConnection();
        return result;
    }
    if (m_phase == kPhaseIdle) {
        m_phase = kPhaseConnecting;
        m_currentPin = pin;
        if (pin->Connect(owner()) < 0) {
            pin->Disconnect();
            endConnection();
            return kFail;
        }
    }
    if (pin->GetDirection() != kPinOutput)
        return kOk;  // the upstream side drives; Complete or Cancel ends the phase
    const int32_t result = negotiate(pin);
    if (result < 0)
        pin->Disconnect();
    return result;
}

int32_t CTarnBaseStreamImpl::OnReconnect(CTarnPin* pin) noexcept
{
    if (m_phase == kPhaseRenegotiating)
        return kOk;
    CTarnPin* paired = GetPairedPin(pin);
    if (!m_offered && pairedPinHasPeer(paired)) {
        if (m_phase == kPhaseForwarding)
            return paired->Connect(owner());
        if (m_phase == kPhaseIdle)
            return paired->Reconnect(owner());
    }
    if (m_phase == kPhaseIdle) {
        m_phase = kPhaseRenegotiating;
        m_currentPin = pin;
        if (pin->Reconnect(owner()) < 0) {
            endConnection();
            return kFail;
        }
    }
    return pin->GetDirection() == kPinOutput ? negotiate(pin) : kOk;
}

int32_t CTarnBaseStreamImpl::negotiate(CTarnPin* output)
{
    // The single offered type is the default proposal; a callback may replace both the list and
    // its count.
    const MediaType* types = m_offered;
    int32_t count = 1;
    if (m_callback) {
        m_callback->BeginNegotiation(0);
        m_callback->TranslateMediaTypes(nullptr, 0, &types, &count);
    }
    output->ProposeMediaTypes(owner(), types, count);
    // Starting from 0 means that a query which returns without writing an index, as
    // GetChosenMediaType does when there is no paired pin, counts as taking the first type. Only
    // -1 is a refusal.
    int32_t chosen = 0;
    output->GetChosenMediaType(owner(), &chosen);
    const bool refused = chosen == -1;
    // The owner must be told before endConnection: CancelConnection needs the phase and
    // m_currentPin to know whether to drop the connection, and in the idle phase it would relay
    // the cancel instead.
    if (refused) {
        output->CancelConnection(owner());
        owner()->CancelConnection(output);
    } else {
        output->CompleteConnection(owner());
        owner()->CompleteConnection(output);
    }
    endConnection();
    if (m_callback)
        m_callback->EndNegotiation(chosen);
    return refused ? kFail : kOk;
}

int32_t CTarnBaseStreamImpl::ProposeMediaTypes(CTarnPin* pin, const MediaType* types,
                                               int32_t count) noexcept
{
    if (atTheEnd()) {
        if (m_callback) {
            m_callback->BeginNegotiation(0);
            int32_t choice = count;
            m_callback->ChooseMediaType(types, &choice);
            m_chosenIndex = choice;
            m_callback->EndNegotiation(choice);
        } else {
            // Without a callback a stream takes what comes unless it has an
            // offer of its own, which then cannot be met from upstream.
            m_chosenIndex = m_offered ? -1 : 0;
        }
        return kOk;
    }
    CTarnPin* paired = GetPairedPin(pin);
    if (!paired)
        return kOk;
    if (!m_callback)
        return paired->ProposeMediaTypes(owner(), types, count);
    m_callback->BeginNegotiation(0);
    const MediaType* translated = types;
    int32_t translatedCount = count;
    m_callback->TranslateMediaTypes(types, count, &translated, &translatedCount);
    paired->ProposeMediaTypes(owner(), translated, translatedCount);
    m_chosenIndex = translatedCount;
    m_callback->EndNegotiation(translatedCount);
    return kOk;
}

int32_t CTarnBaseStreamImpl::GetOfferedMediaTypes(CTarnPin* pin, const MediaType** types,
                                                  int32_t* count) noexcept
{
    if (atTheEnd()) {
        *types = m_offered;
        *count = 1;
        return kOk;
    }
    CTarnPin* paired = GetPairedPin(pin);
    return paired ? paired->GetOfferedMediaTypes(owner(), types, count) : kOk;
}

int32_t CTarnBaseStreamImpl::GetChosenMediaType(CTarnPin* pin, int32_t* index) noexcept
{
    if (atTheEnd()) {
        *index = m_chosenIndex;
        return kOk;
    }
    CTarnPin* paired = GetPairedPin(pin);
    return paired ? paired->GetChosenMediaType(owner(), index) : kOk;
}

int32_t CTarnBaseStreamImpl::RelayValue(CTarnPin* pin, uint32_t value) noexcept
{
    if (atTheEnd())
        return kOk;
    CTarnPin* paired = GetPairedPin(pin);
    return paired ? paired->RelayValue(owner(), value) : kOk;
}

int32_t CTarnBaseStreamImpl::CompleteConnection(CTarnPin* pin) noexcept
{
    const bool passingThrough = !atTheEnd();
    endConnection();
    if (!passingThrough)
        return kOk;
    CTarnPin* paired = GetPairedPin(pin);
    return paired ? paired->CompleteConnection(owner()) : kOk;
}

int32_t CTarnBaseStreamImpl::CancelConnection(CTarnPin* pin) noexcept
{
    if (m_phase == kPhaseIdle || m_phase == kPhaseForwarding) {
        CTarnPin* paired = GetPairedPin(pin);
        const int32_t result = paired ? paired->CancelConnection(owner()) : kOk;
        if (m_phase == kPhaseIdle)
            return result;
    }
    // The stream whose pin was being connected drops that connection; a
    // renegotiation keeps the connection it started from.
    if (m_phase != kPhaseRenegotiating && m_currentPin)
        m_currentPin->Disconnect();
    endConnection();
    return kOk;
}

int32_t CTarnBaseStreamImpl::GetDuration(CTarnPin* pin, LengthRecord* duration) noexcept
{
    if (CTarnPin* paired = GetPairedPin(pin))
        return paired->GetDuration(owner(), duration);
    duration->value = 0;
    return kOk;
}

int32_t CTarnBaseStreamImpl::GetPosition(CTarnPin* pin, LengthRecord* position) noexcept
{
    if (CTarnPin* paired = GetPairedPin(pin))
        return paired->GetPosition(owner(), position);
    position->value = 0;
    return kOk;
}

int32_t CTarnBaseStreamImpl::SetPosition(CTarnPin* pin, LengthRecord* position) noexcept
{
    if (CTarnPin* paired = GetPairedPin(pin))
        return paired->SetPosition(owner(), position);
    position->value = 0;
    return kOk;
}

int32_t CTarnBaseStreamImpl::SetState(CTarnPin* pin, uint32_t state) noexcept
{
    const uint32_t old = m_state;
    m_state = state;
    CTarnPin* paired = GetPairedPin(pin);
    if (!paired)
        return kOk;
    const int32_t result = paired->SetState(owner(), state);
    if (result < 0) {
        // Undone here as in every stream the change already passed, so a
        // refusal anywhere leaves the whole chain as it was.
        m_state = old;
        return result;
    }
    return kOk;
}

uint32_t CTarnBaseStreamImpl::GetState(CTarnPin*) noexcept { return m_state; }

int32_t CTarnBaseStreamImpl::RelayRequest(CTarnPin* pin, uint32_t a, uint32_t b, uint32_t c,
                                          uint32_t d) noexcept
{
    CTarnPin* paired = GetPairedPin(pin);
    return paired ? paired->RelayRequest(owner(), a, b, c, d) : kOk;
}

int32_t CTarnBaseStreamImpl::Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept
{
    CTarnPin* paired = GetPairedPin(pin);
    return paired ? paired->Deliver(owner(), packet) : kFail;
}

void CTarnBaseStreamImpl::Spare(uintptr_t) noexcept {}

void CTarnBaseStreamImpl::OnPinDisconnected(CTarnPin*) noexcept {}

CTarnBase* CTarnBaseStreamImpl::GetManager() noexcept { return m_manager; }

CTarnStream* CTarnBaseStreamImpl::SetOwner(CTarnStream* owner) noexcept { return m_owner = owner; }

int32_t CTarnBaseStreamImpl::AddPin(uint32_t direction) noexcept
{
    CTarnSystem* system = KRSGetInstanceW();
    void* created = nullptr;
    if (!system || system->CreateObject(kClassStdPin.first(), kClassStdPin.second(), &created) < 0 ||
        !created)
        return -1;
    auto* pin = static_cast<CTarnPin*>(created);
    pin->SetDirection(direction == kPinInput ? kPinInput : kPinOutput);
    pin->SetOwner(owner());
    const int32_t index = append(direction, pin);
    if (index < 0)
        pin->Release();
    return index;
}

int32_t CTarnBaseStreamImpl::InsertPin(uint32_t direction, CTarnPin* pin) noexcept
{
    pin->AddRef();
    const int32_t index = append(direction, pin);
    if (index < 0)
        pin->Release();
    return index;
}

// The list's index of the pin, or -1 when the list cannot grow.
int32_t CTarnBaseStreamImpl::append(uint32_t direction, CTarnPin* pin) noexcept
{
    std::vector<CTarnPin*>& list = direction == kPinInput ? m_inputs : m_outputs;
    return guarded(-1, [&] {
        list.push_back(pin);
        return static_cast<int32_t>(list.size() - 1);
    });
}

int32_t CTarnBaseStreamImpl::RemovePin(uint32_t direction, int32_t index) noexcept
{
    std::vector<CTarnPin*>& list = direction == kPinInput ? m_inputs : m_outputs;
    if (index < 0 || static_cast<size_t>(index) >= list.size())
        return kFail;
    CTarnPin* pin = list[index];
    pin->Disconnect();
    pin->Release();
    list.erase(list.begin() + index);
    return kOk;
}

const MediaType* CTarnBaseStreamImpl::SetOfferedMediaType(const MediaType* type) noexcept
{
    return m_offered = type;
}

CTarnBaseStreamCallback* CTarnBaseStreamImpl::SetCallback(CTarnBaseStreamCallback* callback) noexcept
{
    return m_callback = callback;
}

int32_t createBaseStream(uint32_t first, uint32_t second, void** out)
{
    // Both identifiers create the same class, and GetClassId reports kClassBaseStream2 for either.
    // An unknown identifier fails without writing *out.
    const Id8 id = Id8::fromWords(first, second);
    if (id != kClassBaseStream && id != kClassBaseStream2)
        return kFail;
    *out = static_cast<CTarnBaseStream2*>(new CTarnBaseStreamImpl);
    return kOk;
}

}  // namespace krs
