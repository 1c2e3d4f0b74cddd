#pragma once

#include <krs/krs.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace krs::test {

// A media type with its own PCM or float format, for packets and streams in
// tests. The record points into the object, so it is not copied or moved.
class TestFormat {
public:
    TestFormat(uint16_t channels, uint16_t bitsPerSample, uint32_t rate,
               uint16_t tag = kWaveFormatPcm);
    TestFormat(const TestFormat&) = delete;
    TestFormat& operator=(const TestFormat&) = delete;

    const MediaType* type() const { return &m_type; }
    MediaType* type() { return &m_type; }
    WAVEFORMATEX& format() { return m_format; }

private:
    WAVEFORMATEX m_format{};
    MediaType m_type{};
};

// A new "TNPACA  " packet from the running library; the caller releases it.
CTarnPacket2* newPacket();
// One allocated with the format and a capacity in frames.
CTarnPacket2* newPacket(const MediaType* type, uint32_t frames);

// A value in a unit, asked of a packet: the record's value after the call.
int64_t capacityIn(CTarnPacket* packet, uint32_t unit);
int64_t lengthIn(CTarnPacket* packet, uint32_t unit);
int64_t freeLengthIn(CTarnPacket* packet, uint32_t unit);

// The reference count of an object, read by adding and dropping one.
uint32_t refCountOf(CTarnBase* object);

// A small stream for driving the graph: its owner object embeds a base
// stream ("TNBSTM  ") with the pins it is given and hands it every stream
// operation, recording what reaches it. With no output pin it is a renderer
// and takes delivered packets itself; with no input pin it is a reader.
// Optionally it offers a media type, takes part in the negotiation through
// a callback, or refuses state changes.
class TestStream final : public Implements<CTarnStream> {
public:
    struct CallbackLog {
        int begins = 0;
        std::vector<int32_t> ends;            // EndNegotiation values in order
        std::vector<int32_t> chooseCounts;    // counts ChooseMediaType was given
        std::vector<const MediaType*> chosenFrom;  // the arrays it was given
        std::vector<int32_t> translateCounts; // incoming counts of TranslateMediaTypes
    };

    static TestStream* create(const char* name, int inputs, int outputs);

    // Connects this stream's first output pin to the other's first input
    // pin, as the stream manager does.
    int32_t connectTo(TestStream& downstream);

    // A reader that offers a type also answers media type questions with it.
    void offer(const MediaType* type)
    {
        m_offered = type;
        m_base->SetOfferedMediaType(type);
    }
    // Registers the callback; ChooseMediaType answers `choice` (an index, or
    // -1 to refuse); TranslateMediaTypes hands `translated` on when given.
    void useCallback(int32_t choice, const MediaType* translated = nullptr,
                     int32_t translatedCount = 0);
    void refuseStatesWith(int32_t result) { m_stateFailure = result; }

    CTarnBaseStream2* base() { return m_base; }
    CTarnPin* inputPin(int index);   // borrowed
    CTarnPin* outputPin(int index);  // borrowed
    // True while the base stream is at the end of a connection (phase 1 or 3).
    bool midConnection();
    CTarnPin* peerOf(CTarnPin* pin);  // borrowed; null without a peer

    const std::string& name() const { return m_name; }
    const CallbackLog& callbackLog() const { return m_callbackLog; }
    int delivered() const { return m_delivered; }
    CTarnPacket* lastPacket() const { return m_lastPacket; }
    // What each delivered packet carried, in order; safe while another
    // thread delivers.
    struct Carried {
        int64_t frames;
        int64_t capacityBytes;
        uint32_t flags;
    };
    std::vector<Carried> carried() const;
    int disconnections() const { return m_disconnections; }
    int pinConnections() const { return m_pinConnections; }
    const std::vector<uint32_t>& statesAsked() const { return m_statesAsked; }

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

private:
    class Callback final : public Implements<CTarnBaseStreamCallback> {
    public:
        explicit Callback(TestStream& owner) : m_owner(owner) {}
        void BeginNegotiation(uint32_t reserved) noexcept override;
        void EndNegotiation(int32_t value) noexcept override;
        int32_t ChooseMediaType(const MediaType* types, int32_t* countThenIndex) noexcept override;
        int32_t TranslateMediaTypes(const MediaType* types, int32_t count,
                                    const MediaType** outTypes, int32_t* outCount) noexcept override;

    private:
        TestStream& m_owner;
    };

    TestStream(const char* name, int inputs, int outputs);
    ~TestStream() override;

    std::atomic<int32_t> m_refs{1};
    std::string m_name;
    CTarnBaseStream2* m_base = nullptr;
    CTarnPin* m_probe = nullptr;  // a pin that belongs to no stream
    Callback m_callback{*this};
    int32_t m_choice = 0;
    const MediaType* m_translated = nullptr;
    int32_t m_translatedCount = 0;
    int32_t m_stateFailure = 0;
    CallbackLog m_callbackLog;
    std::atomic<int> m_delivered{0};
    std::atomic<CTarnPacket*> m_lastPacket{nullptr};
    mutable std::mutex m_carriedLock;
    std::vector<Carried> m_carried;
    int m_disconnections = 0;
    int m_pinConnections = 0;
    const MediaType* m_offered = nullptr;
    std::vector<uint32_t> m_statesAsked;
};

}  // namespace krs::test
