#!/usr/bin/env bash
# Builds the host tool (and the libraries and plug-ins it needs) when needed,
# then runs it with the given arguments (default: the demo, which makes a
# test signal, cleans it up and prints what changed). Its build folder
# is its own, with tests and benchmarks off, so that it needs nothing but a
# compiler and cmake.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KRS_BUILD_ROOT:-$root/build}/tool"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKRS_BUILD_TESTS=OFF -DKRS_BUILD_BENCH=OFF -DKRS_BUILD_FUZZ=OFF >/dev/null
fi
cmake --build "$build" --target krs -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
if [[ $# -eq 0 ]]; then set -- demo; fi
exec "$build/bin/krs" "$@"
