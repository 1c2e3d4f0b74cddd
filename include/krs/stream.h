#pragma once

#include <krs/base.h>
#include <krs/media.h>

#include <cstdint>

namespace krs {

class CTarnPin;

// An audio packet: one buffer of interleaved PCM frames with its media type,
// valid length, time stamp and flags.
class CTarnPacket : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnPacket);

public:
    virtual MediaType* GetMediaType() noexcept = 0;                               // 5
    virtual int32_t Allocate(const MediaType* type, const LengthRecord* capacity) noexcept = 0; // 6
    virtual int32_t Clone(CTarnPacket** out) noexcept = 0;                        // 7
    virtual int32_t GetCapacity(LengthRecord* capacity) noexcept = 0;             // 8
    virtual int32_t GetLength(LengthRecord* length) noexcept = 0;                 // 9
    virtual int32_t SetLength(const LengthRecord* length) noexcept = 0;           // 10
    virtual int32_t GetFreeLength(LengthRecord* length) noexcept = 0;             // 11
    virtual int32_t SetTimeStamp(const LengthRecord* stamp) noexcept = 0;         // 12
    virtual int32_t GetTimeStamp(LengthRecord* stamp) noexcept = 0;               // 13
    virtual void* GetBuffer() noexcept = 0;                                       // 14
};

// The flags word belongs to the producer and travels unread, except for this
// bit, which ends a stream: the project's readers send it on an empty packet
// after the last audio, and every stage passes it on. A stage that holds
// audio back (the click remover's block, the rate converter's filter tail)
// delivers that audio first, then the marker. Audio in a marked packet
// counts as the last of the stream.
inline constexpr uint32_t kPacketEndOfStream = 0x80000000u;

class CTarnPacket2 : public CTarnPacket {
    KRS_INHERITED_DESTRUCTOR(CTarnPacket2);

public:
    virtual uint32_t SetFlags(uint32_t flags) noexcept = 0;                       // 15
    virtual uint32_t GetFlags() noexcept = 0;                                     // 16
    virtual uint32_t SetUserValue(uint32_t value) noexcept = 0;                   // 17
    virtual uint32_t GetUserValue() noexcept = 0;                                 // 18
    virtual int32_t AttachBuffer(void* buffer, int32_t byteSize) noexcept = 0;    // 19
    virtual int32_t Resize(const LengthRecord* capacity) noexcept = 0;            // 20
};

// A stream's record of information, beginning with an 8-character identifier;
// the rest belongs to the stream that answers.
struct StreamInfo {
    Id8 id;
    uint8_t data[16];
};

// A node of the playback graph. `pin` is the pin through which a call
// arrives (the receiving stream's own pin), or null.
class CTarnStream : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnStream);

public:
    virtual void SetManager(CTarnBase* manager) noexcept = 0;                     // 5
    virtual int32_t GetInputPinCount() noexcept = 0;                              // 6
    virtual CTarnPin* GetInputPin(int32_t index) noexcept = 0;                    // 7
    virtual int32_t GetOutputPinCount() noexcept = 0;                             // 8
    virtual CTarnPin* GetOutputPin(int32_t index) noexcept = 0;                   // 9
    virtual const MediaType* GetMediaType(CTarnPin* pin) noexcept = 0;            // 10
    virtual const StreamInfo* GetStreamInfo(CTarnPin* pin) noexcept = 0;          // 11
    virtual int32_t OnPinConnected(CTarnPin* pin) noexcept = 0;                   // 12
    virtual int32_t OnReconnect(CTarnPin* pin) noexcept = 0;                      // 13
    virtual int32_t ProposeMediaTypes(CTarnPin* pin, const MediaType* types,
                                      int32_t count) noexcept = 0;                // 14
    virtual int32_t GetOfferedMediaTypes(CTarnPin* pin, const MediaType** types,
                                         int32_t* count) noexcept = 0;            // 15
    virtual int32_t GetChosenMediaType(CTarnPin* pin, int32_t* index) noexcept = 0; // 16
    virtual int32_t RelayValue(CTarnPin* pin, uint32_t value) noexcept = 0;       // 17
    virtual int32_t CompleteConnection(CTarnPin* pin) noexcept = 0;               // 18
    virtual int32_t CancelConnection(CTarnPin* pin) noexcept = 0;                 // 19
    virtual int32_t GetDuration(CTarnPin* pin, LengthRecord* duration) noexcept = 0; // 20
    virtual int32_t GetPosition(CTarnPin* pin, LengthRecord* position) noexcept = 0; // 21
    virtual int32_t SetPosition(CTarnPin* pin, LengthRecord* position) noexcept = 0; // 22
    virtual int32_t SetState(CTarnPin* pin, uint32_t state) noexcept = 0;         // 23
    virtual uint32_t GetState(CTarnPin* pin) noexcept = 0;                        // 24
    virtual int32_t RelayRequest(CTarnPin* pin, uint32_t a, uint32_t b, uint32_t c,
                                 uint32_t d) noexcept = 0;                        // 25
    virtual int32_t Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept = 0;     // 26
    virtual void Spare(uintptr_t argument) noexcept = 0;                          // 27
    virtual void OnPinDisconnected(CTarnPin* pin) noexcept = 0;                   // 28
};

// Pin directions.
inline constexpr uint32_t kPinInput = 1;
inline constexpr uint32_t kPinOutput = 2;

// One end of a connection. Most operations take the caller first: from the
// owner the call goes out to the peer, from anyone else it comes in to the
// owner's stream operation.
class CTarnPin : public CTarnBase {
    KRS_INHERITED_DESTRUCTOR(CTarnPin);

public:
    virtual uint32_t GetDirection() noexcept = 0;                                 // 5
    virtual const MediaType* GetMediaType(CTarnBase* caller) noexcept = 0;        // 6
    virtual const StreamInfo* GetStreamInfo(CTarnBase* caller) noexcept = 0;      // 7
    virtual int32_t Connect(CTarnBase* pinOrOwner) noexcept = 0;                  // 8
    virtual int32_t Reconnect(CTarnBase* caller) noexcept = 0;                    // 9
    virtual int32_t ProposeMediaTypes(CTarnBase* caller, const MediaType* types,
                                      int32_t count) noexcept = 0;                // 10
    virtual int32_t GetOfferedMediaTypes(CTarnBase* caller, const MediaType** types,
                                         int32_t* count) noexcept = 0;            // 11
    virtual int32_t GetChosenMediaType(CTarnBase* caller, int32_t* index) noexcept = 0; // 12
    virtual int32_t RelayValue(CTarnBase* caller, uint32_t value) noexcept = 0;   // 13
    virtual int32_t CompleteConnection(CTarnBase* caller) noexcept = 0;           // 14
    virtual int32_t CancelConnection(CTarnBase* caller) noexcept = 0;             // 15
    virtual void Disconnect() noexcept = 0;                                       // 16
    virtual int32_t GetDuration(CTarnBase* caller, LengthRecord* duration) noexcept = 0; // 17
    virtual int32_t GetPosition(CTarnBase* caller, LengthRecord* position) noexcept = 0; // 18
    virtual int32_t SetPosition(CTarnBase* caller, LengthRecord* position) noexcept = 0; // 19
    virtual int32_t SetState(CTarnBase* caller, uint32_t state) noexcept = 0;     // 20
    virtual int32_t RelayRequest(CTarnBase* caller, uint32_t a, uint32_t b, uint32_t c,
                                 uint32_t d) noexcept = 0;                        // 21
    virtual int32_t Deliver(CTarnBase* caller, CTarnPacket* packet) noexcept = 0; // 22
    virtual CTarnPin* GetPeer() noexcept = 0;                                     // 23
    virtual CTarnStream* GetOwner() noexcept = 0;                                 // 24
    virtual CTarnStream* SetOwner(CTarnStream* owner) noexcept = 0;               // 25
    virtual void SetDirection(uint32_t direction) noexcept = 0;                   // 26
};

// The standard pin "TNSTPN  ": a two-way relay with a connection.
class CTarnStdPin : public CTarnPin {
    KRS_INHERITED_DESTRUCTOR(CTarnStdPin);
};

// How an owner of a base stream takes part in the media-type negotiation.
// Media types travel as arrays of records; the base stream ignores the
// results of ChooseMediaType and TranslateMediaTypes.
class CTarnBaseStreamCallback {
public:
    virtual void BeginNegotiation(uint32_t reserved) noexcept = 0;                // 0, always 0
    // The chosen index, or the count that a pass-through stream produced.
    virtual void EndNegotiation(int32_t value) noexcept = 0;                      // 1
    // `countThenIndex` holds the count on entry and the chosen index, or -1
    // for none, on return.
    virtual int32_t ChooseMediaType(const MediaType* types,
                                    int32_t* countThenIndex) noexcept = 0;        // 2
    // The outputs come in holding the incoming array and count (the stream's
    // own offer when it starts the negotiation).
    virtual int32_t TranslateMediaTypes(const MediaType* types, int32_t count,
                                        const MediaType** outTypes,
                                        int32_t* outCount) noexcept = 0;          // 3
    KRS_DESTRUCTOR_SLOT(CTarnBaseStreamCallback);                                 // 4
};

// The reusable engine behind CTarnStream ("TNBSTM  ", "TNBSTM2 "). An owner
// embeds one: SetOwner, AddPin for each pin, optionally the offered media
// type and the callback, then hands it every stream operation it does not
// handle itself.
class CTarnBaseStream : public CTarnStream {
    KRS_INHERITED_DESTRUCTOR(CTarnBaseStream);

public:
    virtual CTarnBase* GetManager() noexcept = 0;                                 // 29
    virtual CTarnStream* SetOwner(CTarnStream* owner) noexcept = 0;               // 30
    // Direction kPinInput, anything else makes an output pin; -1 when no pin
    // can be created.
    virtual int32_t AddPin(uint32_t direction) noexcept = 0;                      // 31
    virtual int32_t InsertPin(uint32_t direction, CTarnPin* pin) noexcept = 0;    // 32
    virtual int32_t RemovePin(uint32_t direction, int32_t index) noexcept = 0;    // 33
    // No reference added.
    virtual CTarnPin* GetPairedPin(CTarnPin* pin) noexcept = 0;                   // 34
};

class CTarnBaseStream2 : public CTarnBaseStream {
    KRS_INHERITED_DESTRUCTOR(CTarnBaseStream2);

public:
    // Borrowed: the owner keeps the record alive while the stream may use it.
    virtual const MediaType* SetOfferedMediaType(const MediaType* type) noexcept = 0; // 35
    virtual CTarnBaseStreamCallback* SetCallback(
        CTarnBaseStreamCallback* callback) noexcept = 0;                          // 36
};

inline constexpr Id8 kIidStream = Id8("TNSTRM  ");
inline constexpr Id8 kIidPin = Id8("TNPIN   ");
inline constexpr Id8 kIidStdPin = Id8("TNSTPN  ");
inline constexpr Id8 kIidBaseStream = Id8("TNBSTM  ");
inline constexpr Id8 kIidBaseStream2 = Id8("TNBSTM2 ");
inline constexpr Id8 kIidPacket = Id8("TNPACK  ");
inline constexpr Id8 kIidPacket2 = Id8("TNPACK2 ");

}  // namespace krs
