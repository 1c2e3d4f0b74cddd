/*
 * Exercises the pins of two small test streams, one with a single output and one with a single
 * input, through connecting, refusing, disconnecting, default answers and interface queries. The
 * fixture builds a fresh pair for each test and releases only the streams, so the pin pointers are
 * borrowed. A test must give back every reference it obtains, because teardown expects the last
 * release of both streams to return zero. Reference counts are compared as differences around a
 * call, never as absolute numbers.
 */
#include "support/library_session.h"
#include "support/test_streams.h"

#include <krs/krs.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace krs;
using krs::test::LibrarySession;
using krs::test::refCountOf;
using krs::test::TestStream;

namespace {

class Pin : public testing::Test {
protected:
    void SetUp() override
    {
        m_reader = TestStream::create("reader", 0, 1);
        m_renderer = TestStream::create("renderer", 1, 0);
        m_out = m_reader->outputPin(0);
        m_in = m_renderer->inputPin(0);
    }
    void TearDown() override
    {
        // Some tests end with their pins still connected, so zero here also shows that a
        // connection does not keep either stream alive.
        EXPECT_EQ(m_reader->Release(), 0u);
        EXPECT_EQ(m_renderer->Release(), 0u);
    }

    LibrarySession m_session;
    TestStream* m_reader = nullptr;
    TestStream* m_renderer = nullptr;
    CTarnPin* m_out = nullptr;
    CTarnPin* m_in = nullptr;
};

TEST_F(Pin, ConnectsBothWaysAndDisconnectDropsBothReferences)
{
    // Baselines from before the connection; each side then gains exactly one reference, the one
    // held through its peer.
    const uint32_t outRefs = refCountOf(m_out);
    const uint32_t inRefs = refCountOf(m_in);
    EXPECT_EQ(m_out->GetDirection(), kPinOutput);
    EXPECT_EQ(m_in->GetDirection(), kPinInput);

    ASSERT_EQ(m_out->Connect(m_in), kOk);
    EXPECT_EQ(m_reader->peerOf(m_out), m_in);
    EXPECT_EQ(m_renderer->peerOf(m_in), m_out);
    EXPECT_EQ(refCountOf(m_out), outRefs + 1);
    EXPECT_EQ(refCountOf(m_in), inRefs + 1);

    // Connecting to the current peer again changes nothing and tells nobody.
    EXPECT_EQ(m_out->Connect(m_in), kOk);
    EXPECT_EQ(m_in->Connect(m_out), kOk);
    EXPECT_EQ(m_reader->pinConnections(), 1);
    EXPECT_EQ(m_renderer->pinConnections(), 1);

    // The connection was made from the output, yet dropping it from the input clears both ends and
    // tells each stream once.
    m_in->Disconnect();
    EXPECT_EQ(m_reader->peerOf(m_out), nullptr);
    EXPECT_EQ(m_renderer->peerOf(m_in), nullptr);
    EXPECT_EQ(m_reader->disconnections(), 1);
    EXPECT_EQ(m_renderer->disconnections(), 1);
    EXPECT_EQ(refCountOf(m_out), outRefs);
    EXPECT_EQ(refCountOf(m_in), inRefs);
    m_in->Disconnect();  // nothing left to do
    EXPECT_EQ(m_renderer->disconnections(), 1);
}

TEST_F(Pin, ABusyPinTakesNoSecondPeer)
{
    ASSERT_EQ(m_out->Connect(m_in), kOk);
    TestStream* other = TestStream::create("other", 1, 0);
    CTarnPin* otherIn = other->inputPin(0);
    // Taken after connecting, so it already includes the peer's reference; an unchanged count
    // shows that the refused attempt left the existing connection alone.
    const uint32_t inRefs = refCountOf(m_in);
    // Called on the free pin, so the refusal is caused by the argument being busy, not the callee.
    EXPECT_EQ(otherIn->Connect(m_out), kFail);
    EXPECT_EQ(other->peerOf(otherIn), nullptr);
    EXPECT_EQ(m_renderer->peerOf(m_in), m_out);
    EXPECT_EQ(refCountOf(m_in), inRefs);
    other->Release();
}

TEST_F(Pin, UnconnectedPinAnswersItsDefaults)
{
    CTarnStream* owner = m_reader;
    const MediaType* type = m_out->GetMediaType(owner);
    ASSERT_NE(type, nullptr);
    const MediaType zero{};
    EXPECT_EQ(std::memcmp(type, &zero, sizeof zero), 0);
    const StreamInfo* info = m_out->GetStreamInfo(owner);
    EXPECT_TRUE(info->id.isBlank());
    for (uint8_t byte : info->data)
        EXPECT_EQ(byte, 0);

    // 77 is a marker: the two failing getters must leave the caller's record as it was.
    LengthRecord position{kUnitMilliseconds, 77};
    EXPECT_EQ(m_out->GetDuration(owner, &position), kFail);
    EXPECT_EQ(m_out->GetPosition(owner, &position), kFail);
    EXPECT_EQ(int64_t{position.value}, 77);
    EXPECT_EQ(m_out->SetPosition(owner, &position), kOk);
    EXPECT_EQ(m_out->Deliver(owner, nullptr), kOk);
    EXPECT_EQ(m_out->SetState(owner, 1), kOk);
    EXPECT_EQ(m_out->RelayRequest(owner, 1, 2, 3, 4), kOk);
    EXPECT_EQ(m_out->Reconnect(owner), kOk);
    // Connecting back with no peer to connect to.
    EXPECT_EQ(m_out->Connect(owner), kFail);
    EXPECT_EQ(m_out->GetPeer(), nullptr);
}

TEST_F(Pin, AnswersForItsStreamAndCountsWhatItHandsOut)
{
    void* stream = nullptr;
    EXPECT_EQ(m_out->QueryInterface(kIidStream.first(), kIidStream.second(), &stream), kOk);
    EXPECT_EQ(stream, static_cast<CTarnStream*>(m_reader));
    // The query added its reference to the stream, not to the pin, so it is released through the
    // returned pointer.
    static_cast<CTarnStream*>(stream)->Release();

    void* pin = nullptr;
    EXPECT_EQ(m_out->QueryInterface(kIidPin.first(), kIidPin.second(), &pin), kOk);
    EXPECT_EQ(pin, m_out);
    m_out->Release();
    EXPECT_EQ(m_out->QueryInterface(kIidStdPin.first(), kIidStdPin.second(), &pin), kOk);
    m_out->Release();
    // Its own address serves as a recognisable non-null value, showing that a failed query does
    // not write the out pointer.
    void* untouched = &untouched;
    EXPECT_EQ(m_out->QueryInterface(kIidPacket.first(), kIidPacket.second(), &untouched),
              kNoInterface);
    EXPECT_EQ(untouched, &untouched);
    EXPECT_EQ(m_out->GetClassId(), Id8("TNSTPN  ").value());

    const uint32_t ownerRefs = refCountOf(m_reader);
    CTarnStream* owner = m_out->GetOwner();
    EXPECT_EQ(owner, m_reader);
    EXPECT_EQ(refCountOf(m_reader), ownerRefs + 1);
    owner->Release();

    ASSERT_EQ(m_out->Connect(m_in), kOk);
    const uint32_t inRefs = refCountOf(m_in);
    CTarnPin* peer = m_out->GetPeer();
    EXPECT_EQ(peer, m_in);
    EXPECT_EQ(refCountOf(m_in), inRefs + 1);
    peer->Release();
}

TEST_F(Pin, FreePinWithoutOwner)
{
    void* out = nullptr;
    const KRSClassInfo* info = m_session.system().FindClass(kIidStdPin.first(), kIidStdPin.second());
    ASSERT_NE(info, nullptr);
    // The factory refuses the general pin interface, although a finished pin answers a query for
    // it.
    EXPECT_EQ(info->factory(kIidPin.first(), kIidPin.second(), &out), kFail);
    ASSERT_EQ(info->factory(kIidStdPin.first(), kIidStdPin.second(), &out), kOk);
    auto* pin = static_cast<CTarnPin*>(out);
    EXPECT_EQ(pin->GetDirection(), 0u);
    EXPECT_EQ(pin->GetOwner(), nullptr);
    void* stream = &stream;
    EXPECT_EQ(pin->QueryInterface(kIidStream.first(), kIidStream.second(), &stream), kNoInterface);
    // Zero confirms that the failed stream query and the null owner left no reference behind.
    EXPECT_EQ(pin->Release(), 0u);
}

}  // namespace
