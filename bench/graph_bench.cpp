// Packets through the stream graph: the cost of one Deliver through a chain
// of base streams, and the heap allocations a steady-state producer makes
// per packet (counted by replacing the global operator new).

#include "graph/base_stream.h"
#include "graph/packet.h"

#include "library_main.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// The replacements below pair malloc and free on purpose; GCC cannot see
// that operator new here is the counting one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace krs;

struct Stereo16 {
    WAVEFORMATEX format{kWaveFormatPcm, 2, 44100, 176400, 4, 16, 0};
    MediaType type{1, 1, 1, 0, sizeof(WAVEFORMATEX), &format};
};

CTarnBaseStream2* newStream()
{
    void* out = nullptr;
    KRSGetInstanceW()->CreateObject(kClassBaseStream.first(), kClassBaseStream.second(), &out);
    auto* stream = static_cast<CTarnBaseStream2*>(out);
    stream->AddPin(kPinInput);
    stream->AddPin(kPinOutput);
    return stream;
}

CTarnPin* pinOf(CTarnBaseStream2* stream, bool input)
{
    CTarnPin* pin = input ? stream->GetInputPin(0) : stream->GetOutputPin(0);
    pin->Release();  // the stream keeps its own reference
    return pin;
}

// One packet of 1024 frames through three connected base streams: it enters
// at the first one's input pin and leaves the third one's unconnected output.
void BM_Deliver(benchmark::State& state)
{
    CTarnBaseStream2* streams[3] = {newStream(), newStream(), newStream()};
    for (int i = 0; i < 2; ++i)
        pinOf(streams[i], false)->Connect(pinOf(streams[i + 1], true));
    Stereo16 pcm;
    auto packet = Ref<CTarnAudioPacket>::adopt(new CTarnAudioPacket);
    const LengthRecord capacity{kUnitFrames, 1024};
    packet->Allocate(&pcm.type, &capacity);
    CTarnPin* entry = pinOf(streams[0], true);

    const LengthRecord length{kUnitFrames, 1024};
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        packet->SetLength(&length);
        benchmark::DoNotOptimize(streams[0]->Deliver(entry, packet.get()));
    }
    const uint64_t allocations = g_allocations.load() - before;
    state.counters["allocs_per_packet"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    for (CTarnBaseStream2* s : streams)
        s->Release();
}
BENCHMARK(BM_Deliver)->Name("Deliver@krs/3streams");

// A producer's steady state with one reused packet: fill, stamp, measure
// and deliver through the chain, as a reader does for every packet.
void BM_PacketReuse(benchmark::State& state)
{
    CTarnBaseStream2* streams[3] = {newStream(), newStream(), newStream()};
    for (int i = 0; i < 2; ++i)
        pinOf(streams[i], false)->Connect(pinOf(streams[i + 1], true));
    CTarnPin* entry = pinOf(streams[0], true);
    Stereo16 pcm;
    void* out = nullptr;
    KRSGetInstanceW()->CreateObject(kClassAudioPacket.first(), kClassAudioPacket.second(), &out);
    auto* packet = static_cast<CTarnPacket2*>(out);
    const LengthRecord capacity{kUnitMilliseconds, 20};
    packet->Allocate(&pcm.type, &capacity);

    int64_t frame = 0;
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        auto* samples = static_cast<int16_t*>(packet->GetBuffer());
        LengthRecord room{kUnitFrames, 0};
        packet->GetCapacity(&room);
        for (int64_t i = 0; i < room.value * 2; i += 64)
            samples[i] = static_cast<int16_t>(frame + i);
        packet->SetLength(&room);
        const LengthRecord stamp{kUnitFrames, frame};
        packet->SetTimeStamp(&stamp);
        LengthRecord at{kUnitHundredNanoseconds, 0};
        packet->GetTimeStamp(&at);
        benchmark::DoNotOptimize(at.value);
        benchmark::DoNotOptimize(streams[0]->Deliver(entry, packet));
        frame += room.value;
    }
    const uint64_t allocations = g_allocations.load() - before;
    state.counters["allocs_per_packet"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    packet->Release();
    for (CTarnBaseStream2* s : streams)
        s->Release();
}
BENCHMARK(BM_PacketReuse)->Name("PacketReuse@krs/20ms");

}  // namespace

KRS_BENCHMARK_MAIN()
