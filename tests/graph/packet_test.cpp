#include "support/library_session.h"
#include "support/test_streams.h"

#include <krs/krs.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace krs;
using krs::test::capacityIn;
using krs::test::freeLengthIn;
using krs::test::lengthIn;
using krs::test::LibrarySession;
using krs::test::newPacket;
using krs::test::TestFormat;

namespace {

constexpr uint32_t kUnknownUnit = 2;

class Packet : public testing::Test {
protected:
    LibrarySession m_session;
    TestFormat m_stereo16{2, 16, 44100};  // block alignment 4
};

TEST_F(Packet, NewPacketIsEmptyInEveryUnit)
{
    CTarnPacket2* packet = newPacket();
    for (uint32_t unit : {kUnitMilliseconds, kUnitFrames, kUnitBytes}) {
        SCOPED_TRACE(unit);
        EXPECT_EQ(capacityIn(packet, unit), 0);
        EXPECT_EQ(lengthIn(packet, unit), 0);
        EXPECT_EQ(freeLengthIn(packet, unit), 0);
    }
    // Units the queries do not convert leave the record alone.
    EXPECT_EQ(capacityIn(packet, kUnitHundredNanoseconds), -12345);
    EXPECT_EQ(packet->GetBuffer(), nullptr);
    EXPECT_EQ(packet->GetClassId(), Id8("TNPACA  ").value());
    const MediaType* type = packet->GetMediaType();
    EXPECT_EQ(type->majorType, 1u);
    EXPECT_EQ(type->fixedSize, 1u);
    EXPECT_EQ(type->formatSize, 40u);
    EXPECT_EQ(type->format->nSamplesPerSec, 0u);
    EXPECT_EQ(type->format->nBlockAlign, 0);
    // Lengths in bytes mean nothing yet: no frame size, no frames.
    const LengthRecord bytes{kUnitBytes, 4000};
    EXPECT_EQ(packet->SetLength(&bytes), kOk);
    EXPECT_EQ(lengthIn(packet, kUnitFrames), 0);
    packet->Release();
}

TEST_F(Packet, AnswersItsThreeIdentifiersWithOnePointer)
{
    CTarnPacket2* packet = newPacket();
    void* viaPack = nullptr;
    void* viaPack2 = nullptr;
    void* viaClass = nullptr;
    EXPECT_EQ(packet->QueryInterface(kIidPacket.first(), kIidPacket.second(), &viaPack), kOk);
    EXPECT_EQ(packet->QueryInterface(kIidPacket2.first(), kIidPacket2.second(), &viaPack2), kOk);
    const Id8 cls("TNPACA  ");
    EXPECT_EQ(packet->QueryInterface(cls.first(), cls.second(), &viaClass), kOk);
    EXPECT_EQ(viaPack, viaPack2);
    EXPECT_EQ(viaPack, viaClass);
    void* untouched = &untouched;
    EXPECT_EQ(packet->QueryInterface(kIidStream.first(), kIidStream.second(), &untouched),
              kNoInterface);
    EXPECT_EQ(untouched, &untouched);
    EXPECT_EQ(packet->Release(), 3u);
    packet->Release();
    packet->Release();
    EXPECT_EQ(packet->Release(), 0u);
}

TEST_F(Packet, FactoryRefusesOtherIdentifiers)
{
    const KRSClassInfo* info = m_session.system().FindClass(Id8("TNPACA  ").first(),
                                                            Id8("TNPACA  ").second());
    ASSERT_NE(info, nullptr);
    void* out = nullptr;
    EXPECT_EQ(info->factory(kIidPacket.first(), kIidPacket.second(), &out), kFail);
    EXPECT_EQ(out, nullptr);
}

TEST_F(Packet, AllocateWithoutRoomFails)
{
    CTarnPacket2* packet = newPacket();
    for (const LengthRecord& capacity : {LengthRecord{kUnitFrames, 0}, LengthRecord{kUnknownUnit, 100},
                                         LengthRecord{kUnitHundredNanoseconds, 10'000'000}}) {
        EXPECT_EQ(packet->Allocate(m_stereo16.type(), &capacity), kPacketStorageFailed);
        EXPECT_EQ(packet->GetBuffer(), nullptr);
        EXPECT_EQ(capacityIn(packet, kUnitFrames), 0);
        // The format is installed all the same.
        EXPECT_EQ(packet->GetMediaType()->format->nSamplesPerSec, 44100u);
    }
    // With its format installed, Resize gives the packet a buffer after all.
    const LengthRecord ten{kUnitFrames, 10};
    EXPECT_EQ(packet->Resize(&ten), kOk);
    ASSERT_NE(packet->GetBuffer(), nullptr);
    EXPECT_EQ(capacityIn(packet, kUnitBytes), 40);
    EXPECT_EQ(static_cast<unsigned char*>(packet->GetBuffer())[39], 0);
    packet->Release();
}

// A plug-in's format that no audio has gets no buffer, however small the
// capacity asked for.
TEST_F(Packet, AllocateRefusesAFormatNoAudioHas)
{
    const auto damage = std::initializer_list<void (*)(WAVEFORMATEX&)>{
        [](WAVEFORMATEX& f) { f.nSamplesPerSec = 0xFFFFFFFF; },
        [](WAVEFORMATEX& f) { f.nChannels = 0; },
        [](WAVEFORMATEX& f) { f.nBlockAlign = 3; },
    };
    for (auto damaged : damage) {
        TestFormat format(2, 16, 44100);
        damaged(format.format());
        CTarnPacket2* packet = newPacket();
        const LengthRecord capacity{kUnitFrames, 10};
        EXPECT_EQ(packet->Allocate(format.type(), &capacity), kPacketStorageFailed);
        EXPECT_EQ(packet->GetBuffer(), nullptr);
        EXPECT_EQ(capacityIn(packet, kUnitFrames), 0);
        packet->Release();
    }
}

TEST_F(Packet, AllocateBeyondTheAddressSpaceFails)
{
    if (sizeof(size_t) > 4)
        GTEST_SKIP() << "every block alignment times capacity fits a 64-bit size";
    CTarnPacket2* packet = newPacket();
    // 4 bytes a frame times 2^30 + 1 frames is 4 GiB and 4 bytes: it wraps
    // to a 4-byte buffer where the size is cut to 32 bits.
    const LengthRecord capacity{kUnitFrames, (int64_t{1} << 30) + 1};
    EXPECT_EQ(packet->Allocate(m_stereo16.type(), &capacity), kPacketStorageFailed);
    EXPECT_EQ(packet->GetBuffer(), nullptr);
    EXPECT_EQ(capacityIn(packet, kUnitFrames), 0);
    packet->Release();
}

TEST_F(Packet, MediaTypeIsAnOwnedCopy)
{
    CTarnPacket2* packet = newPacket(m_stereo16.type(), 10);
    const MediaType* copy = packet->GetMediaType();
    EXPECT_NE(copy, m_stereo16.type());
    EXPECT_NE(copy->format, &m_stereo16.format());
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(copy->format),
              reinterpret_cast<const unsigned char*>(copy + 1));
    EXPECT_EQ(std::memcmp(copy->format, &m_stereo16.format(), sizeof(WAVEFORMATEX)), 0);
    m_stereo16.format().nSamplesPerSec = 8000;
    EXPECT_EQ(copy->format->nSamplesPerSec, 44100u);
    packet->Release();
}

// Stereo 16-bit at 44,100 Hz, 1000 ms of room, 17,640 bytes of audio.
TEST_F(Packet, ArithmeticInEveryUnit)
{
    CTarnPacket2* packet = newPacket();
    const LengthRecord second{kUnitMilliseconds, 1000};
    ASSERT_EQ(packet->Allocate(m_stereo16.type(), &second), kOk);
    ASSERT_NE(packet->GetBuffer(), nullptr);
    const LengthRecord bytes{kUnitBytes, 17640};
    EXPECT_EQ(packet->SetLength(&bytes), kOk);

    struct Row {
        uint32_t unit;
        int64_t capacity, length, free;
    };
    const Row rows[] = {
        {kUnitFrames, 44100, 4410, 39690},
        {kUnitBytes, 176400, 17640, 158760},
        // 4,410 frames are 100 ms, not 0 whole seconds.
        {kUnitMilliseconds, 1000, 100, 900},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.unit);
        EXPECT_EQ(capacityIn(packet, row.unit), row.capacity);
        EXPECT_EQ(lengthIn(packet, row.unit), row.length);
        EXPECT_EQ(freeLengthIn(packet, row.unit), row.free);
    }

    const LengthRecord unknown{kUnknownUnit, 5};
    EXPECT_EQ(packet->SetLength(&unknown), kOk);
    EXPECT_EQ(lengthIn(packet, kUnitFrames), 4410);
    const LengthRecord ms{kUnitMilliseconds, 250};
    EXPECT_EQ(packet->SetLength(&ms), kOk);
    EXPECT_EQ(lengthIn(packet, kUnitFrames), 11025);
    packet->Release();
}

TEST_F(Packet, LongCapacityInMillisecondsDoesNotWrap)
{
    TestFormat mono8(1, 8, 8000);
    // 5,000,000 frames times 1000 passes 2^32.
    CTarnPacket2* packet = newPacket(mono8.type(), 5'000'000);
    EXPECT_EQ(capacityIn(packet, kUnitMilliseconds), 625'000);
    const LengthRecord all{kUnitFrames, 5'000'000};
    packet->SetLength(&all);
    EXPECT_EQ(lengthIn(packet, kUnitMilliseconds), 625'000);
    packet->Release();
}

TEST_F(Packet, TimeStampConvertsFromItsOwnUnit)
{
    CTarnPacket2* packet = newPacket(m_stereo16.type(), 100);
    const LengthRecord stamp{kUnitFrames, 44100};
    EXPECT_EQ(packet->SetTimeStamp(&stamp), kOk);
    struct Row {
        uint32_t unit;
        uint32_t unitOut;
        int64_t value;
    };
    const Row rows[] = {
        {kUnitHundredNanoseconds, kUnitHundredNanoseconds, 10'000'000},
        {kUnitAsGiven, kUnitFrames, 44100},
        {kUnitMilliseconds, kUnitMilliseconds, 1000},
        {kUnitBytes, kUnitBytes, 176400},
    };
    for (const Row& row : rows) {
        LengthRecord asked{row.unit, -1};
        EXPECT_EQ(packet->GetTimeStamp(&asked), kOk);
        EXPECT_EQ(asked.unit, row.unitOut);
        EXPECT_EQ(int64_t{asked.value}, int64_t{row.value});
    }
    LengthRecord unknown{kUnknownUnit, -1};
    EXPECT_EQ(packet->GetTimeStamp(&unknown), kFail);
    EXPECT_EQ(int64_t{unknown.value}, -1);
    packet->Release();

    // Without a format there is nothing to convert with.
    CTarnPacket2* fresh = newPacket();
    fresh->SetTimeStamp(&stamp);
    LengthRecord ms{kUnitMilliseconds, -1};
    EXPECT_EQ(fresh->GetTimeStamp(&ms), kFail);
    EXPECT_EQ(int64_t{ms.value}, -1);
    fresh->Release();
}

TEST_F(Packet, ResizeKeepsContentsAndClampsTheLength)
{
    CTarnPacket2* packet = newPacket(m_stereo16.type(), 100);
    auto* bytes = static_cast<unsigned char*>(packet->GetBuffer());
    for (int i = 0; i < 400; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    const LengthRecord twenty{kUnitFrames, 20};
    packet->SetLength(&twenty);

    const LengthRecord same{kUnitFrames, 100};
    EXPECT_EQ(packet->Resize(&same), kOk);
    EXPECT_EQ(packet->GetBuffer(), bytes);
    EXPECT_EQ(lengthIn(packet, kUnitFrames), 20);

    const LengthRecord ten{kUnitFrames, 10};
    EXPECT_EQ(packet->Resize(&ten), kOk);
    EXPECT_EQ(capacityIn(packet, kUnitFrames), 10);
    EXPECT_EQ(lengthIn(packet, kUnitFrames), 10);

    const LengthRecord grown{kUnitBytes, 4000};
    EXPECT_EQ(packet->Resize(&grown), kOk);
    EXPECT_EQ(capacityIn(packet, kUnitFrames), 1000);
    bytes = static_cast<unsigned char*>(packet->GetBuffer());
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(bytes[i], i) << i;
    for (int i = 40; i < 4000; ++i)
        ASSERT_EQ(bytes[i], 0) << i;  // grown bytes come zero-filled

    // Shrinking to nothing would leave no lockable block: refused, kept.
    const LengthRecord none{kUnitFrames, 0};
    EXPECT_EQ(packet->Resize(&none), kFail);
    EXPECT_EQ(capacityIn(packet, kUnitFrames), 1000);
    EXPECT_EQ(packet->GetBuffer(), bytes);
    const LengthRecord unknown{kUnknownUnit, 1};
    EXPECT_EQ(packet->Resize(&unknown), kOk);
    EXPECT_EQ(capacityIn(packet, kUnitFrames), 1000);
    packet->Release();
}

TEST_F(Packet, AttachedBufferStaysTheCallers)
{
    std::vector<unsigned char> memory(1000, 0xAB);
    CTarnPacket2* packet = newPacket(m_stereo16.type(), 100);
    EXPECT_EQ(packet->AttachBuffer(memory.data(), 1000), kOk);
    EXPECT_EQ(packet->GetBuffer(), memory.data());
    EXPECT_EQ(capacityIn(packet, kUnitFrames), 250);
    EXPECT_EQ(lengthIn(packet, kUnitFrames), 0);
    const LengthRecord ten{kUnitFrames, 10};
    EXPECT_EQ(packet->Resize(&ten), kFail);
    EXPECT_EQ(capacityIn(packet, kUnitFrames), 250);

    // A negative size attaches nothing usable.
    EXPECT_EQ(packet->AttachBuffer(memory.data(), -8), kOk);
    EXPECT_EQ(capacityIn(packet, kUnitFrames), 0);

    // Allocate goes back to an owned buffer and leaves the caller's alone.
    EXPECT_EQ(packet->Allocate(m_stereo16.type(), &ten), kOk);
    EXPECT_NE(packet->GetBuffer(), memory.data());
    EXPECT_EQ(packet->Resize(&ten), kOk);
    EXPECT_EQ(packet->AttachBuffer(memory.data(), 1000), kOk);
    // Releasing must not free the caller's memory (the sanitizer build
    // would catch a free of it).
    EXPECT_EQ(packet->Release(), 0u);
    EXPECT_EQ(memory[999], 0xAB);
}

TEST_F(Packet, CloneCopiesTheWholeCapacityNotTheFlags)
{
    CTarnPacket2* packet = newPacket(m_stereo16.type(), 100);
    auto* bytes = static_cast<unsigned char*>(packet->GetBuffer());
    for (int i = 0; i < 400; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    const LengthRecord forty{kUnitFrames, 40};
    packet->SetLength(&forty);
    const LengthRecord stamp{kUnitMilliseconds, 1234};
    packet->SetTimeStamp(&stamp);
    EXPECT_EQ(packet->SetFlags(7), 7u);
    EXPECT_EQ(packet->SetUserValue(9), 9u);

    CTarnPacket* copy = nullptr;
    ASSERT_EQ(packet->Clone(&copy), kOk);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->GetBuffer(), packet->GetBuffer());
    EXPECT_EQ(capacityIn(copy, kUnitFrames), 100);
    EXPECT_EQ(lengthIn(copy, kUnitFrames), 40);
    EXPECT_EQ(std::memcmp(copy->GetBuffer(), bytes, 400), 0);
    LengthRecord asked{kUnitAsGiven, 0};
    EXPECT_EQ(copy->GetTimeStamp(&asked), kOk);
    EXPECT_EQ(asked.unit, kUnitMilliseconds);
    EXPECT_EQ(int64_t{asked.value}, 1234);
    auto* copy2 = static_cast<CTarnPacket2*>(copy);
    EXPECT_EQ(copy2->GetFlags(), 0u);
    EXPECT_EQ(copy2->GetUserValue(), 0u);
    EXPECT_EQ(copy->Release(), 0u);

    // Nothing to copy: the allocation's failure, out untouched.
    CTarnPacket2* fresh = newPacket();
    CTarnPacket* none = nullptr;
    EXPECT_EQ(fresh->Clone(&none), kPacketStorageFailed);
    EXPECT_EQ(none, nullptr);
    fresh->Release();
    packet->Release();
}

}  // namespace
