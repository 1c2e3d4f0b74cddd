#include "support/test_streams.h"

#include <gtest/gtest.h>

namespace krs::test {

TestFormat::TestFormat(uint16_t channels, uint16_t bitsPerSample, uint32_t rate, uint16_t tag)
{
    m_format.wFormatTag = tag;
    m_format.nChannels = channels;
    m_format.nSamplesPerSec = rate;
    // Bits are rounded up to whole bytes: 2 channels of 20 bits give 2 * ((20 + 7) / 8) = 6 bytes
    // a frame.
    m_format.nBlockAlign = static_cast<uint16_t>(channels * ((bitsPerSample + 7) / 8));
    m_format.nAvgBytesPerSec = rate * m_format.nBlockAlign;
    m_format.wBitsPerSample = bitsPerSample;
    m_format.cbSize = 0;
    m_type = MediaType{1, 1, 1, 0, sizeof(WAVEFORMATEX), &m_format};
}

CTarnPacket2* newPacket()
{
    const Id8 id("TNPACA  ");
    void* out = nullptr;
    EXPECT_EQ(KRSGetInstanceW()->CreateObject(id.first(), id.second(), &out), kOk);
    return static_cast<CTarnPacket2*>(out);
}

CTarnPacket2* newPacket(const MediaType* type, uint32_t frames)
{
    CTarnPacket2* packet = newPacket();
    const LengthRecord capacity{kUnitFrames, frames};
    EXPECT_EQ(packet->Allocate(type, &capacity), kOk);
    return packet;
}

namespace {
template <class Get>
int64_t askIn(uint32_t unit, Get get)
{
    // The odd starting value shows up in the result if a getter reports success without writing
    // one.
    LengthRecord record{unit, -12345};
    EXPECT_EQ(get(&record), kOk);
    // The getter has to answer in the unit it was asked for, not switch to its own.
    EXPECT_EQ(record.unit, unit);
    return record.value;
}
}  // namespace

int64_t capacityIn(CTarnPacket* packet, uint32_t unit)
{
    return askIn(unit, [&](LengthRecord* r) { return packet->GetCapacity(r); });
}
int64_t lengthIn(CTarnPacket* packet, uint32_t unit)
{
    return askIn(unit, [&](LengthRecord* r) { return packet->GetLength(r); });
}
int64_t freeLengthIn(CTarnPacket* packet, uint32_t unit)
{
    return askIn(unit, [&](LengthRecord* r) { return packet->GetFreeLength(r); });
}

uint32_t refCountOf(CTarnBase* object)
{
    // Release returns what is left after the drop, so the added reference is not in the result: a
    // count of 1 goes to 2 and comes back as 1.
    object->AddRef();
    return object->Release();
}

namespace {
const Id8 kTestStreamClass("TST STRM");

void* createObject(Id8 id)
{
    void* out = nullptr;
    EXPECT_EQ(KRSGetInstanceW()->CreateObject(id.first(), id.second(), &out), kOk);
    return out;
}
}  // namespace

TestStream* TestStream::create(const char* name, int inputs, int outputs)
{
    // The new stream starts with one reference, which belongs to the caller; the destructor is
    // private, so the object ends through Release.
    return new TestStream(name, inputs, outputs);
}

TestStream::TestStream(const char* name, int inputs, int outputs) : m_name(name)
{
    m_base = static_cast<CTarnBaseStream2*>(createObject(Id8("TNBSTM  ")));
    m_probe = static_cast<CTarnPin*>(createObject(Id8("TNSTPN  ")));
    m_base->SetOwner(this);
    // AddPin is expected to return the new pin's index among pins of its own direction, which is
    // why both loops count from 0.
    for (int i = 0; i < inputs; ++i)
        EXPECT_EQ(m_base->AddPin(kPinInput), i);
    for (int i = 0; i < outputs; ++i)
        EXPECT_EQ(m_base->AddPin(kPinOutput), i);
}

TestStream::~TestStream()
{
    m_probe->Release();
    m_base->Release();
}

int32_t TestStream::connectTo(TestStream& downstream)
{
    return outputPin(0)->Connect(downstream.inputPin(0));
}

void TestStream::useCallback(int32_t choice, const MediaType* translated, int32_t translatedCount)
{
    m_choice = choice;
    // Only the pointer is kept, so the caller's array has to stay alive for as long as
    // negotiations may use it.
    m_translated = translated;
    m_translatedCount = translatedCount;
    m_base->SetCallback(&m_callback);
}

CTarnPin* TestStream::inputPin(int index)
{
    CTarnPin* pin = m_base->GetInputPin(index);
    // The lookup comes with a reference, which is dropped here so that tests can use the pin
    // without releasing it. The pointer is good only while the base stream lives.
    if (pin)
        pin->Release();  // the base stream keeps its own reference
    return pin;
}

CTarnPin* TestStream::outputPin(int index)
{
    CTarnPin* pin = m_base->GetOutputPin(index);
    if (pin)
        pin->Release();
    return pin;
}

bool TestStream::midConnection()
{
    // Asked through a pin it does not own, the stream answers only from
    // its own phase: the chosen index at the end of a connection, nothing
    // (the word untouched) otherwise.
    int32_t index = 0x7EADBEEF;
    m_base->GetChosenMediaType(m_probe, &index);
    return index != 0x7EADBEEF;
}

CTarnPin* TestStream::peerOf(CTarnPin* pin)
{
    CTarnPin* peer = pin->GetPeer();
    // Dropping the reference makes the peer borrowed as well; its own stream has to outlive the
    // use of it.
    if (peer)
        peer->Release();
    return peer;
}

void TestStream::Callback::BeginNegotiation(uint32_t) noexcept { ++m_owner.m_callbackLog.begins; }
void TestStream::Callback::EndNegotiation(int32_t value) noexcept { m_owner.m_callbackLog.ends.push_back(value); }

int32_t TestStream::Callback::ChooseMediaType(const MediaType* types, int32_t* countThenIndex) noexcept
{
    m_owner.m_callbackLog.chosenFrom.push_back(types);
    m_owner.m_callbackLog.chooseCounts.push_back(*countThenIndex);
    *countThenIndex = m_owner.m_choice;
    return m_owner.m_choice < 0 ? kFail : kOk;
}

int32_t TestStream::Callback::TranslateMediaTypes(const MediaType* types, int32_t count,
                                                  const MediaType** outTypes, int32_t* outCount) noexcept
{
    m_owner.m_callbackLog.translateCounts.push_back(count);
    if (m_owner.m_translated) {
        *outTypes = m_owner.m_translated;
        *outCount = m_owner.m_translatedCount;
    } else if (types) {
        *outTypes = types;
        *outCount = count;
    }
    return kOk;
}

uint32_t TestStream::AddRef() noexcept { return static_cast<uint32_t>(++m_refs); }

uint32_t TestStream::Release() noexcept
{
    const int32_t left = --m_refs;
    if (left == 0)
        delete this;
    return static_cast<uint32_t>(left);
}

int32_t TestStream::QueryInterface(uint32_t first, uint32_t second, void** out) noexcept
{
    const Id8 id = Id8::fromWords(first, second);
    if (id != kIidStream && id != kTestStreamClass)
        return kNoInterface;
    *out = static_cast<CTarnStream*>(this);
    AddRef();
    return kOk;
}

uint64_t TestStream::GetClassId() noexcept { return kTestStreamClass.value(); }
void TestStream::SetManager(CTarnBase* manager) noexcept { m_base->SetManager(manager); }
int32_t TestStream::GetInputPinCount() noexcept { return m_base->GetInputPinCount(); }
CTarnPin* TestStream::GetInputPin(int32_t index) noexcept { return m_base->GetInputPin(index); }
int32_t TestStream::GetOutputPinCount() noexcept { return m_base->GetOutputPinCount(); }
CTarnPin* TestStream::GetOutputPin(int32_t index) noexcept { return m_base->GetOutputPin(index); }
const MediaType* TestStream::GetMediaType(CTarnPin* pin) noexcept
{
    if (m_offered && m_base->GetInputPinCount() == 0)
        return m_offered;
    return m_base->GetMediaType(pin);
}
const StreamInfo* TestStream::GetStreamInfo(CTarnPin* pin) noexcept { return m_base->GetStreamInfo(pin); }
int32_t TestStream::OnPinConnected(CTarnPin* pin) noexcept
{
    ++m_pinConnections;
    return m_base->OnPinConnected(pin);
}
int32_t TestStream::OnReconnect(CTarnPin* pin) noexcept { return m_base->OnReconnect(pin); }
int32_t TestStream::ProposeMediaTypes(CTarnPin* pin, const MediaType* types, int32_t count) noexcept
{
    return m_base->ProposeMediaTypes(pin, types, count);
}
int32_t TestStream::GetOfferedMediaTypes(CTarnPin* pin, const MediaType** types, int32_t* count) noexcept
{
    return m_base->GetOfferedMediaTypes(pin, types, count);
}
int32_t TestStream::GetChosenMediaType(CTarnPin* pin, int32_t* index) noexcept
{
    return m_base->GetChosenMediaType(pin, index);
}
int32_t TestStream::RelayValue(CTarnPin* pin, uint32_t value) noexcept { return m_base->RelayValue(pin, value); }
int32_t TestStream::CompleteConnection(CTarnPin* pin) noexcept { return m_base->CompleteConnection(pin); }
int32_t TestStream::CancelConnection(CTarnPin* pin) noexcept { return m_base->CancelConnection(pin); }
int32_t TestStream::GetDuration(CTarnPin* pin, LengthRecord* duration) noexcept
{
    return m_base->GetDuration(pin, duration);
}
int32_t TestStream::GetPosition(CTarnPin* pin, LengthRecord* position) noexcept
{
    return m_base->GetPosition(pin, position);
}
int32_t TestStream::SetPosition(CTarnPin* pin, LengthRecord* position) noexcept
{
    return m_base->SetPosition(pin, position);
}

int32_t TestStream::SetState(CTarnPin* pin, uint32_t state) noexcept
{
    m_statesAsked.push_back(state);
    if (m_stateFailure < 0)
        return m_stateFailure;
    return m_base->SetState(pin, state);
}

uint32_t TestStream::GetState(CTarnPin* pin) noexcept { return m_base->GetState(pin); }
int32_t TestStream::RelayRequest(CTarnPin* pin, uint32_t a, uint32_t b, uint32_t c, uint32_t d) noexcept
{
    return m_base->RelayRequest(pin, a, b, c, d);
}

int32_t TestStream::Deliver(CTarnPin* pin, CTarnPacket* packet) noexcept
{
    ++m_delivered;
    m_lastPacket = packet;
    {
        LengthRecord frames{kUnitFrames, 0}, capacity{kUnitBytes, 0};
        packet->GetLength(&frames);
        packet->GetCapacity(&capacity);
        void* second = nullptr;
        uint32_t flags = 0;
        if (packet->QueryInterface(kIidPacket2.first(), kIidPacket2.second(), &second) == kOk) {
            flags = static_cast<CTarnPacket2*>(second)->GetFlags();
            static_cast<CTarnPacket2*>(second)->Release();
        }
        std::lock_guard hold(m_carriedLock);
        m_carried.push_back({frames.value, capacity.value, flags});
    }
    if (m_base->GetOutputPinCount() == 0)
        return kOk;  // a renderer takes the packet
    return m_base->Deliver(pin, packet);
}

std::vector<TestStream::Carried> TestStream::carried() const
{
    std::lock_guard hold(m_carriedLock);
    return m_carried;
}

void TestStream::Spare(uintptr_t) noexcept {}
void TestStream::OnPinDisconnected(CTarnPin* pin) noexcept
{
    ++m_disconnections;
    m_base->OnPinDisconnected(pin);
}

}  // namespace krs::test
