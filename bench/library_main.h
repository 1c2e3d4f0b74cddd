#pragma once

// The main of a benchmark program whose cases need the library started, as
// a host starts it before it creates anything. Used in place of
// BENCHMARK_MAIN(), once per program.

#include <krs/krs.h>

#include <benchmark/benchmark.h>

#define KRS_BENCHMARK_MAIN()                                    \
    int main(int argc, char** argv)                             \
    {                                                           \
        if (KRSInitializeW(0, nullptr, 0, 0, nullptr) < 0)      \
            return 1;                                           \
        benchmark::Initialize(&argc, argv);                     \
        benchmark::RunSpecifiedBenchmarks();                    \
        benchmark::Shutdown();                                  \
        KRSUninitializeW();                                     \
        return 0;                                               \
    }
