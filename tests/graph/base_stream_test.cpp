#include "support/library_session.h"
#include "support/test_streams.h"

#include <krs/krs.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace krs;
using krs::test::LibrarySession;
using krs::test::newPacket;
using krs::test::refCountOf;
using krs::test::TestFormat;
using krs::test::TestStream;

namespace {

CTarnBaseStream2* newBaseStream(Id8 id)
{
    void* out = nullptr;
    EXPECT_EQ(KRSGetInstanceW()->CreateObject(id.first(), id.second(), &out), kOk);
    return static_cast<CTarnBaseStream2*>(out);
}

bool isZeroType(const MediaType* type)
{
    const MediaType zero{};
    return type && std::memcmp(type, &zero, sizeof zero) == 0;
}

class BaseStream : public testing::Test {
protected:
    LibrarySession m_session;
};

TEST_F(BaseStream, IdentityAndPinLists)
{
    CTarnBaseStream2* stream = newBaseStream(Id8("TNBSTM  "));
    EXPECT_EQ(stream->GetClassId(), Id8("TNBSTM2 ").value());
    for (Id8 id : {kIidStream, kIidBaseStream, kIidBaseStream2}) {
        void* out = nullptr;
        EXPECT_EQ(stream->QueryInterface(id.first(), id.second(), &out), kOk);
        EXPECT_EQ(out, stream);
        stream->Release();
    }
    void* untouched = &untouched;
    EXPECT_EQ(stream->QueryInterface(kIidPin.first(), kIidPin.second(), &untouched), kNoInterface);

    EXPECT_EQ(stream->AddPin(kPinInput), 0);
    EXPECT_EQ(stream->AddPin(kPinOutput), 0);
    EXPECT_EQ(stream->AddPin(7), 1);  // any other value makes an output pin
    EXPECT_EQ(stream->GetInputPinCount(), 1);
    EXPECT_EQ(stream->GetOutputPinCount(), 2);
    CTarnPin* extra = stream->GetOutputPin(1);
    EXPECT_EQ(extra->GetDirection(), kPinOutput);
    for (int32_t index : {-1, 2, 1000}) {
        EXPECT_EQ(stream->GetOutputPin(index), nullptr) << index;
        EXPECT_EQ(stream->GetInputPin(index), nullptr) << index;
    }

    CTarnPin* input = stream->GetInputPin(0);
    CTarnPin* output = stream->GetOutputPin(0);
    EXPECT_EQ(stream->GetPairedPin(input), output);
    EXPECT_EQ(stream->GetPairedPin(output), input);
    EXPECT_EQ(stream->GetPairedPin(nullptr), input);
    EXPECT_EQ(stream->GetPairedPin(extra), nullptr);  // there is no input pin 1
    extra->Release();

    EXPECT_EQ(stream->RemovePin(kPinInput, 1), kFail);
    EXPECT_EQ(stream->RemovePin(kPinInput, 0), kOk);
    EXPECT_EQ(stream->GetInputPinCount(), 0);
    EXPECT_EQ(stream->GetPairedPin(output), nullptr);
    EXPECT_EQ(refCountOf(input), 1u);  // only this test's reference is left
    input->Release();
    output->Release();
    EXPECT_EQ(stream->Release(), 0u);
}

TEST_F(BaseStream, InsertedPinsKeepTheirOwnSettings)
{
    CTarnBaseStream2* stream = newBaseStream(Id8("TNBSTM2 "));
    void* out = nullptr;
    ASSERT_EQ(m_session.system().CreateObject(kIidStdPin.first(), kIidStdPin.second(), &out), kOk);
    auto* pin = static_cast<CTarnPin*>(out);
    pin->SetDirection(kPinOutput);
    EXPECT_EQ(stream->InsertPin(kPinInput, pin), 0);
    EXPECT_EQ(refCountOf(pin), 2u);
    EXPECT_EQ(pin->GetDirection(), kPinOutput);
    EXPECT_EQ(pin->GetOwner(), nullptr);
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(pin->Release(), 0u);
}

TEST_F(BaseStream, LoneStreamsAnswerTheirDefaults)
{
    TestFormat format(2, 16, 44100);
    CTarnPacket2* packet = newPacket(format.type(), 16);

    TestStream* through = TestStream::create("through", 1, 1);
    CTarnStream* s = through;
    EXPECT_TRUE(isZeroType(s->GetMediaType(through->outputPin(0))));
    LengthRecord duration{kUnitMilliseconds, 5};
    // Asked on the output pin, it goes out through the unconnected input pin.
    EXPECT_EQ(s->GetDuration(through->outputPin(0), &duration), kFail);
    // Delivered on the input pin, it leaves through the unconnected output.
    EXPECT_EQ(s->Deliver(through->inputPin(0), packet), kOk);
    EXPECT_TRUE(s->GetStreamInfo(through->outputPin(0))->id.isBlank());
    through->Release();

    // No paired pin at all: the stream's own defaults.
    CTarnBaseStream2* sink = newBaseStream(Id8("TNBSTM  "));
    sink->AddPin(kPinInput);
    CTarnPin* input = sink->GetInputPin(0);
    EXPECT_EQ(sink->Deliver(input, packet), kFail);
    duration.value = 5;
    EXPECT_EQ(sink->GetDuration(input, &duration), kOk);
    EXPECT_EQ(int64_t{duration.value}, 0);
    LengthRecord position{kUnitMilliseconds, 9};
    EXPECT_EQ(sink->SetPosition(input, &position), kOk);
    EXPECT_EQ(int64_t{position.value}, 0);
    EXPECT_EQ(sink->SetState(input, 3), kOk);
    EXPECT_EQ(sink->GetState(nullptr), 3u);
    input->Release();
    sink->Release();
    packet->Release();
}

// A reader offering a type, a pass-through effecter and a renderer that
// chooses with a callback.
class Chain : public BaseStream {
protected:
    void SetUp() override
    {
        m_reader = TestStream::create("reader", 0, 1);
        m_effecter = TestStream::create("effecter", 1, 1);
        m_renderer = TestStream::create("renderer", 1, 0);
        m_reader->offer(m_format.type());
        m_renderer->useCallback(0);
    }
    void TearDown() override
    {
        for (TestStream* s : {m_reader, m_effecter, m_renderer})
            EXPECT_EQ(s->Release(), 0u) << s->name();
    }

    void expectAllIdle()
    {
        for (TestStream* s : {m_reader, m_effecter, m_renderer})
            EXPECT_FALSE(s->midConnection()) << s->name();
    }
    bool linked(TestStream* up, TestStream* down)
    {
        return up->peerOf(up->outputPin(0)) == down->inputPin(0) &&
               down->peerOf(down->inputPin(0)) == up->outputPin(0);
    }

    TestFormat m_format{2, 16, 44100};
    TestStream* m_reader = nullptr;
    TestStream* m_effecter = nullptr;
    TestStream* m_renderer = nullptr;
};

TEST_F(Chain, NegotiatesFromTheReaderInEitherOrder)
{
    for (bool readerFirst : {true, false}) {
        SCOPED_TRACE(readerFirst ? "reader first" : "renderer first");
        TearDown();
        SetUp();
        if (readerFirst) {
            ASSERT_EQ(m_reader->connectTo(*m_effecter), kOk);
            ASSERT_EQ(m_effecter->connectTo(*m_renderer), kOk);
        } else {
            ASSERT_EQ(m_effecter->connectTo(*m_renderer), kOk);
            ASSERT_EQ(m_reader->connectTo(*m_effecter), kOk);
        }
        EXPECT_TRUE(linked(m_reader, m_effecter));
        EXPECT_TRUE(linked(m_effecter, m_renderer));
        expectAllIdle();
        // The last negotiation the renderer took part in came from the
        // reader, through the effecter, with the reader's offer.
        const auto& log = m_renderer->callbackLog();
        ASSERT_FALSE(log.chosenFrom.empty());
        EXPECT_EQ(log.chosenFrom.back(), m_format.type());
        EXPECT_EQ(log.chooseCounts.back(), 1);
        EXPECT_EQ(log.ends.back(), 0);
        // Connected the other way round, the effecter had nothing to offer
        // yet: the renderer's first negotiation got its empty proposal.
        EXPECT_EQ(log.chosenFrom.size(), readerFirst ? 1u : 2u);
        if (!readerFirst) {
            EXPECT_EQ(log.chosenFrom.front(), nullptr);
        }
        // The media type question walks up to the reader.
        EXPECT_EQ(m_renderer->GetMediaType(nullptr), m_format.type());
    }
}

TEST_F(Chain, RefusalCancelsAlongTheChain)
{
    const uint32_t outRefs = refCountOf(m_reader->outputPin(0));
    const uint32_t inRefs = refCountOf(m_renderer->inputPin(0));
    m_renderer->useCallback(-1);
    EXPECT_EQ(m_reader->connectTo(*m_renderer), kFail);
    EXPECT_EQ(m_reader->peerOf(m_reader->outputPin(0)), nullptr);
    EXPECT_EQ(m_renderer->peerOf(m_renderer->inputPin(0)), nullptr);
    EXPECT_EQ(refCountOf(m_reader->outputPin(0)), outRefs);
    EXPECT_EQ(refCountOf(m_renderer->inputPin(0)), inRefs);
    EXPECT_EQ(m_renderer->callbackLog().ends, std::vector<int32_t>{-1});
    expectAllIdle();
}

TEST_F(Chain, RefusalThroughAForwardedConnectionDropsOnlyTheNewLink)
{
    ASSERT_EQ(m_reader->connectTo(*m_effecter), kOk);
    m_renderer->useCallback(-1);
    EXPECT_EQ(m_effecter->connectTo(*m_renderer), kFail);
    EXPECT_TRUE(linked(m_reader, m_effecter));
    EXPECT_EQ(m_effecter->peerOf(m_effecter->outputPin(0)), nullptr);
    EXPECT_EQ(m_renderer->peerOf(m_renderer->inputPin(0)), nullptr);
    expectAllIdle();

    // And the other way round: the reader's connection is the one refused.
    TearDown();
    SetUp();
    m_renderer->useCallback(-1);
    EXPECT_EQ(m_effecter->connectTo(*m_renderer), kFail);  // nothing offered: refused too
    m_renderer->useCallback(0);
    ASSERT_EQ(m_effecter->connectTo(*m_renderer), kOk);
    m_renderer->useCallback(-1);
    EXPECT_EQ(m_reader->connectTo(*m_effecter), kFail);
    EXPECT_EQ(m_reader->peerOf(m_reader->outputPin(0)), nullptr);
    EXPECT_TRUE(linked(m_effecter, m_renderer));
    expectAllIdle();
}

TEST_F(Chain, FarEndWithAnOfferOfItsOwnRefusesWithoutACallback)
{
    TestStream* picky = TestStream::create("picky", 1, 0);
    TestFormat other(1, 8, 8000);
    picky->base()->SetOfferedMediaType(other.type());
    EXPECT_EQ(m_reader->connectTo(*picky), kFail);
    EXPECT_EQ(picky->peerOf(picky->inputPin(0)), nullptr);
    EXPECT_FALSE(picky->midConnection());
    picky->Release();

    TestStream* easy = TestStream::create("easy", 1, 0);
    EXPECT_EQ(m_reader->connectTo(*easy), kOk);
    easy->Release();
}

TEST_F(Chain, CallbacksTranslateAndChoose)
{
    // The effecter turns the reader's one type into two of its own.
    TestFormat a(2, 16, 48000);
    TestFormat b(2, 24, 48000);
    MediaType translated[2] = {*a.type(), *b.type()};
    m_effecter->useCallback(0, translated, 2);
    m_reader->useCallback(0);
    m_renderer->useCallback(1);
    ASSERT_EQ(m_reader->connectTo(*m_effecter), kOk);
    ASSERT_EQ(m_effecter->connectTo(*m_renderer), kOk);

    const auto& renderer = m_renderer->callbackLog();
    EXPECT_EQ(renderer.chosenFrom.back(), translated);
    EXPECT_EQ(renderer.chooseCounts.back(), 2);
    EXPECT_EQ(renderer.ends.back(), 1);
    // Passing through, the effecter reports the count it produced.
    EXPECT_EQ(m_effecter->callbackLog().translateCounts.back(), 1);
    EXPECT_EQ(m_effecter->callbackLog().ends.back(), 2);
    // The reader, starting the negotiation, translates nothing into its
    // own offer and learns the renderer's choice.
    EXPECT_EQ(m_reader->callbackLog().translateCounts.back(), 0);
    EXPECT_EQ(m_reader->callbackLog().ends.back(), 1);
    EXPECT_EQ(static_cast<size_t>(m_reader->callbackLog().begins),
              m_reader->callbackLog().ends.size());
    expectAllIdle();
}

TEST_F(Chain, StateChangesRunThroughAndAreUndoneOnRefusal)
{
    ASSERT_EQ(m_reader->connectTo(*m_effecter), kOk);
    ASSERT_EQ(m_effecter->connectTo(*m_renderer), kOk);
    // Given to the reader with no pin, the change goes out through its
    // output to the end of the chain.
    EXPECT_EQ(m_reader->SetState(nullptr, 1), kOk);
    for (TestStream* s : {m_reader, m_effecter, m_renderer})
        EXPECT_EQ(s->GetState(nullptr), 1u) << s->name();

    constexpr int32_t kRefused = static_cast<int32_t>(0x80004321);
    m_renderer->refuseStatesWith(kRefused);
    EXPECT_EQ(m_reader->SetState(nullptr, 2), kRefused);
    for (TestStream* s : {m_reader, m_effecter, m_renderer})
        EXPECT_EQ(s->GetState(nullptr), 1u) << s->name();
    EXPECT_EQ(m_renderer->statesAsked().back(), 2u);
}

TEST_F(Chain, PacketsAndQueriesTravelTheChain)
{
    ASSERT_EQ(m_reader->connectTo(*m_effecter), kOk);
    ASSERT_EQ(m_effecter->connectTo(*m_renderer), kOk);
    CTarnPacket2* packet = newPacket(m_format.type(), 32);
    EXPECT_EQ(m_reader->Deliver(nullptr, packet), kOk);
    EXPECT_EQ(m_effecter->delivered(), 1);
    EXPECT_EQ(m_renderer->delivered(), 1);
    EXPECT_EQ(m_renderer->lastPacket(), packet);
    EXPECT_EQ(refCountOf(packet), 1u);  // lent, not kept
    packet->Release();

    // Asked from the renderer, the duration reaches the reader, which has
    // nothing upstream: value 0.
    LengthRecord duration{kUnitMilliseconds, 99};
    EXPECT_EQ(m_renderer->GetDuration(nullptr, &duration), kOk);
    EXPECT_EQ(int64_t{duration.value}, 0);
    // Removing the effecter's output pin cuts the chain and frees the renderer's pin.
    EXPECT_EQ(m_effecter->base()->RemovePin(kPinOutput, 0), kOk);
    EXPECT_EQ(m_renderer->peerOf(m_renderer->inputPin(0)), nullptr);
    EXPECT_EQ(refCountOf(m_renderer->inputPin(0)), 1u);
}

}  // namespace
