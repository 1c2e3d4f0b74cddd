// Worker threads: how long a posted command waits before its Dispatch
// starts, and the round trip of a sent command. Both report the median and
// the 99th percentile of single commands as counters (microseconds).

#include "graph/worker.h"

#include "library_main.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace {

using namespace krs;
using Clock = std::chrono::steady_clock;

// Steady clock, so differences between two calls cannot go negative when the system time is
// adjusted, and stamps from different threads are comparable.
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Stamps the time each command reaches it.
class StampingDispatcher final : public Implements<CTarnCommandDispatcher> {
public:
    int32_t Dispatch(uint32_t message, uint32_t, uint32_t) noexcept override
    {
        if (message == 5)
            m_reached.store(nowNs(), std::memory_order_release);
        return 0;
    }
    std::atomic<int64_t> m_reached{0};
};

// Sorts the caller's samples in place and picks by truncated index: with 1000 samples the median
// is index 499 and the 99th percentile index 989. Nanoseconds become microseconds.
void reportPercentiles(benchmark::State& state, std::vector<int64_t>& samples)
{
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return static_cast<double>(samples[static_cast<size_t>(q * (samples.size() - 1))]) / 1000.0;
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
}

void BM_PostToDispatch(benchmark::State& state)
{
    StampingDispatcher dispatcher;
    CTarnWorkerImpl worker;
    worker.SetDispatcher(&dispatcher);
    worker.Start(0, 0);
    std::vector<int64_t> samples;
    // Reserved up front so that no reallocation disturbs a measurement. Once full, further
    // iterations still run but are not recorded.
    samples.reserve(1 << 20);
    for (auto _ : state) {
        // The reset must come before the post, or it could wipe out the stamp being waited for.
        dispatcher.m_reached.store(0, std::memory_order_relaxed);
        const int64_t posted = nowNs();
        worker.PostCommand(5, 0, 0);
        int64_t reached;
        // Spins instead of sleeping, so the next post follows promptly. The latency itself comes
        // from the dispatcher's stamp, not from when this loop notices it.
        while ((reached = dispatcher.m_reached.load(std::memory_order_acquire)) == 0) {
        }
        if (samples.size() < samples.capacity())
            samples.push_back(reached - posted);
    }
    reportPercentiles(state, samples);
    worker.Stop();
}
BENCHMARK(BM_PostToDispatch)->Name("PostToDispatch@krs")->UseRealTime();

void BM_SendRoundTrip(benchmark::State& state)
{
    StampingDispatcher dispatcher;
    CTarnWorkerImpl worker;
    worker.SetDispatcher(&dispatcher);
    worker.Start(0, 0);
    std::vector<int64_t> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        const int64_t sent = nowNs();
        // Timed entirely on the calling thread, from before the send to after its return; the
        // dispatcher's stamp is not read here.
        benchmark::DoNotOptimize(worker.SendCommand(5, 0, 0));
        if (samples.size() < samples.capacity())
            samples.push_back(nowNs() - sent);
    }
    reportPercentiles(state, samples);
    worker.Stop();
}
// Wall time, because work done on the worker thread does not show in the caller's CPU time.
BENCHMARK(BM_SendRoundTrip)->Name("SendRoundTrip@krs")->UseRealTime();

}  // namespace

KRS_BENCHMARK_MAIN()
