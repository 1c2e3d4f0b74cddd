#pragma once

#include "core/object.h"

#include <krs/stream.h>

#include <cstdint>
#include <vector>

namespace krs {

inline constexpr Id8 kClassBaseStream = Id8("TNBSTM  ");
inline constexpr Id8 kClassBaseStream2 = Id8("TNBSTM2 ");

// Connection phases of a base stream.
enum ConnectionPhase : uint32_t {
    kPhaseIdle = 0,
    kPhaseConnecting = 1,   // one of this stream's pins was just connected
    kPhaseForwarding = 2,   // a connection is being handed to the upstream neighbour
    kPhaseRenegotiating = 3,
};

// "TNBSTM  " / "TNBSTM2 ": pins, the connection protocol and the relaying
// that every stream needs. Its pins report to the owner, which handles what
// is its own and hands the rest back here; until an owner is set the stream
// is its own owner. It takes no lock: the graph is built on one thread, and
// Deliver and the relays use nothing that changes while audio flows.
class CTarnBaseStreamImpl final : public Implements<CTarnBaseStream2> {
public:
    CTarnBaseStreamImpl() = default;
    ~CTarnBaseStreamImpl() override;
    CTarnBaseStreamImpl(const CTarnBaseStreamImpl&) = delete;
    CTarnBaseStreamImpl& operator=(const CTarnBaseStreamImpl&) = delete;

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
    void Spare(uintptr_t argument) noexcept override;
    void OnPinDisconnected(CTarnPin* pin) noexcept override;

    CTarnBase* GetManager() noexcept override;
    CTarnStream* SetOwner(CTarnStream* owner) noexcept override;
    int32_t AddPin(uint32_t direction) noexcept override;
    int32_t InsertPin(uint32_t direction, CTarnPin* pin) noexcept override;
    int32_t RemovePin(uint32_t direction, int32_t index) noexcept override;
    CTarnPin* GetPairedPin(CTarnPin* pin) noexcept override;

    const MediaType* SetOfferedMediaType(const MediaType* type) noexcept override;
    CTarnBaseStreamCallback* SetCallback(CTarnBaseStreamCallback* callback) noexcept override;

private:
    CTarnStream* owner() { return m_owner ? m_owner : this; }
    bool atTheEnd() const { return m_phase == kPhaseConnecting || m_phase == kPhaseRenegotiating; }
    bool pairedPinHasPeer(CTarnPin* paired) const;
    void endConnection();
    // Run by the upstream end of a connection through its output pin.
    int32_t negotiate(CTarnPin* output);
    int32_t append(uint32_t direction, CTarnPin* pin) noexcept;

    RefCount m_refs;
    CTarnStream* m_owner = nullptr;  // not counted
    std::vector<CTarnPin*> m_inputs;   // one reference each
    std::vector<CTarnPin*> m_outputs;  // one reference each
    uint32_t m_state = 0;
    CTarnBase* m_manager = nullptr;           // not counted
    const MediaType* m_offered = nullptr;     // borrowed
    CTarnPin* m_currentPin = nullptr;         // not counted
    uint32_t m_phase = kPhaseIdle;
    int32_t m_chosenIndex = -1;
    CTarnBaseStreamCallback* m_callback = nullptr;  // borrowed
};

// The factory of both class identifiers.
int32_t createBaseStream(uint32_t first, uint32_t second, void** out);

}  // namespace krs
