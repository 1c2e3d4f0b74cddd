#!/usr/bin/env bash
# Installs the peers the benchmarks compare against when they are missing,
# builds the benchmarks in a Release folder of their own, runs every one and
# prints one table: our figures beside the peers', with ratios.
#
#   scripts/bench.sh [--quick] [FILTER]
#
# FILTER is a Google Benchmark regular expression; --quick runs each case
# briefly (the figures are then rough).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KRS_BUILD_ROOT:-$root/build}/bench"
min_time=0.5
if [[ "${1:-}" == "--quick" ]]; then min_time=0.05; shift; fi
filter="${1:-.}"

peers=(libsamplerate0-dev libsoxr-dev libspeexdsp-dev pkg-config sox ffmpeg)
need=()
for pkg in "${peers[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
done
if [[ ${#need[@]} -gt 0 ]]; then
    if [[ $(id -u) -eq 0 ]]; then
        echo "== installing ${need[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null
    else
        echo "bench.sh: not root, so the peers ${need[*]} stay missing; their rows are left out" >&2
    fi
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DKRS_BUILD_TESTS=OFF -DKRS_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target krs_benchmarks -j "$(nproc 2>/dev/null || echo 2)"

results=()
for bench in "$build"/bin/*_bench; do
    [[ -x "$bench" ]] || continue
    out="$build/$(basename "$bench").json"
    echo "== $(basename "$bench")" >&2
    (cd "$build" && "$bench" --benchmark_filter="$filter" --benchmark_min_time="$min_time" \
        --benchmark_format=json --benchmark_out="$out" >/dev/null)
    results+=("$out")
done
python3 "$root/scripts/bench_table.py" "${results[@]}"
