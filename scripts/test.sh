#!/usr/bin/env bash
# Configures, builds and tests every build the project supports: x86-64,
# i386, AddressSanitizer+UndefinedBehaviorSanitizer, ThreadSanitizer
# (x86-64 only: there is no i386 runtime for it) and the Windows DLL
# (MinGW-w64, tested under Wine), then fuzzes briefly. Build
# folders go under build/ (or $KRS_BUILD_ROOT). Prints one closing line with
# the totals.
set -euo pipefail

# Installs what this script needs and a fresh Debian machine lacks: with
# apt-get when run as root, otherwise it prints the one line to run and stops.
install_missing() {
    local packages=(cmake ninja-build g++ g++-multilib clang libclang-rt-dev libclang-rt-14-dev
                    googletest libbenchmark-dev libasound2-dev sox pkg-config libmpg123-dev
                    libsndfile1-dev libcli11-dev
                    libmpg123-dev:i386 libsndfile1-dev:i386 libasound2-dev:i386)
    # The Windows build: MinGW-w64 (the -posix compilers, windres) and Wine
    # with its 32-bit half; their recommendations are a desktop's worth.
    local windows=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine64 wine32:i386)
    command -v dpkg-query >/dev/null || return 0  # not Debian: the person knows their system
    local need=() need_windows=() pkg
    for pkg in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
    done
    for pkg in "${windows[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need_windows+=("$pkg")
    done
    [[ ${#need[@]} -eq 0 && ${#need_windows[@]} -eq 0 ]] && return 0
    local arch=""
    if [[ " ${need[*]} ${need_windows[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        arch="dpkg --add-architecture i386 && "
    fi
    if [[ "$(id -u)" != 0 ]]; then
        local line="${arch}apt-get update"
        [[ ${#need[@]} -gt 0 ]] && line+=" && apt-get install -y ${need[*]}"
        [[ ${#need_windows[@]} -gt 0 ]] && line+=" && apt-get install -y --no-install-recommends ${need_windows[*]}"
        echo "$(basename "$0"): these packages are missing; install them with" >&2
        echo "    sudo sh -c '$line'" >&2
        exit 1
    fi
    echo "== installing ${need[*]} ${need_windows[*]}"
    [[ -n "$arch" ]] && dpkg --add-architecture i386
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    [[ ${#need[@]} -gt 0 ]] && apt-get install -y -qq "${need[@]}"
    [[ ${#need_windows[@]} -gt 0 ]] && apt-get install -y -qq --no-install-recommends "${need_windows[@]}"
    return 0
}
install_missing


root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
builds="${KRS_BUILD_ROOT:-$root/build}"
jobs="$(nproc 2>/dev/null || echo 2)"
generator=()
generator_name="Unix Makefiles"
if command -v ninja >/dev/null; then
    generator=(-G Ninja)
    generator_name="Ninja"
fi

passed=0
failed=0

# run_suite NAME CTEST_ARGS... : runs ctest in build NAME and adds its counts.
run_suite() {
    local name="$1"; shift
    local log="$builds/$name/ctest.log"
    local status=0
    (cd "$builds/$name" && ctest --output-on-failure -j "$jobs" "$@") 2>&1 | tee "$log" || status=1
    local line total fails
    line="$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)"
    if [[ -z "$line" ]]; then
        echo "test.sh: $name: ctest gave no summary" >&2
        failed=$((failed + 1))
        return
    fi
    total="$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")"
    fails="$(sed -E 's/.*, ([0-9]+) tests failed.*/\1/' <<<"$line")"
    passed=$((passed + total - fails))
    failed=$((failed + fails))
    if [[ $status -ne 0 && $fails -eq 0 ]]; then failed=$((failed + 1)); fi
}

# build NAME CMAKE_ARGS... : configures and builds one build folder.
build() {
    local name="$1"; shift
    echo "== configuring $name"
    # A folder configured earlier with another generator cannot be
    # configured again with this one: start it afresh.
    local cache="$builds/$name/CMakeCache.txt"
    if [[ -f "$cache" ]] && ! grep -qx "CMAKE_GENERATOR:INTERNAL=$generator_name" "$cache"; then
        echo "== $name was configured with another generator: configuring afresh"
        rm -rf "$cache" "$builds/$name/CMakeFiles"
    fi
    cmake -S "$root" -B "$builds/$name" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    echo "== building $name"
    cmake --build "$builds/$name" -j "$jobs"
}

build x86-64
run_suite x86-64

# The benchmarks are measured by scripts/bench.sh; here each runs once,
# briefly, so that one that breaks or crashes fails the run.
for bench in "$builds"/x86-64/bin/*_bench; do
    [[ -x "$bench" ]] || continue
    echo "== running $(basename "$bench") once"
    if (cd "$builds/x86-64" && "$bench" --benchmark_min_time=0.001 \
            >"$builds/x86-64/$(basename "$bench").log" 2>&1); then
        passed=$((passed + 1))
    else
        tail -40 "$builds/x86-64/$(basename "$bench").log"
        failed=$((failed + 1))
    fi
done

# The installed SDK: install the x86-64 build into a temporary prefix, build
# the out-of-tree host and plug-in of examples/ against it, and copy a file
# made by the example plug-in through the installed WAVE writer.
examples() {
    local prefix work
    prefix="$(mktemp -d)"; work="$builds/examples"
    rm -rf "$work" && mkdir -p "$work"
    cmake --install "$builds/x86-64" --prefix "$prefix" >/dev/null &&
    cmake -S "$root/examples/host" -B "$work/host" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null &&
    cmake --build "$work/host" &&
    PKG_CONFIG_PATH="$prefix/lib/pkgconfig" cmake -S "$root/examples/plugin" -B "$work/plugin" "${generator[@]}" >/dev/null &&
    cmake --build "$work/plugin" &&
    echo 440 >"$work/a.tone" &&
    XDG_CONFIG_HOME="$work" XDG_CACHE_HOME="$work" \
        "$work/host/example_host" "$work/a.tone" "$work/a.wav" "$work/plugin/example_plugin.so" |
        tee "$work/run.log" && grep -q 'a.wav: 8000 Hz, 1 channels, 16 bits, 1000 ms' "$work/run.log"
    local status=$?
    rm -rf "$prefix"
    return $status
}
echo "== building and running the examples against the installed SDK"
if examples; then passed=$((passed + 1)); else echo "test.sh: examples failed"; failed=$((failed + 1)); fi

build i386 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake"
run_suite i386

build asan -DKRS_SANITIZE=address -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite asan

build tsan -DKRS_SANITIZE=thread -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
TSAN_OPTIONS=halt_on_error=1 run_suite tsan

# The Windows DLL and its tests under Wine. The prefix and its server are
# started first (the build lists each test program's cases by running it),
# with nothing of the build's or ctest's pipes, or every run waits on Wine's
# helper processes. Tests wait on Wine more than on the processor, so more of
# them run at once.
sh "$root/cmake/wine-prefix.sh"
build mingw-i686 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
run_suite mingw-i686 --no-tests=error -j "$((jobs * 3))"
sh "$root/cmake/wine-prefix.sh" --stop

# A short fuzzing run of every fuzz target: a crash or sanitizer finding on
# outside input fails the run.
build fuzz -DKRS_SANITIZE=address -DKRS_BUILD_FUZZ=ON -DKRS_BUILD_TESTS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
# As many targets at once as there are processors: each fuzzes on one.
fuzzers=("$builds"/fuzz/bin/*_fuzz)
for ((first = 0; first < ${#fuzzers[@]}; first += jobs)); do
    running=()
    for fuzzer in "${fuzzers[@]:first:jobs}"; do
        echo "== fuzzing $(basename "$fuzzer") for ${KRS_FUZZ_SECONDS:-15} s"
        (cd "$builds/fuzz" && "$fuzzer" -max_total_time="${KRS_FUZZ_SECONDS:-15}" -max_len=2048 \
            >"$builds/fuzz/$(basename "$fuzzer").log" 2>&1) &
        running+=("$!:$fuzzer")
    done
    for entry in "${running[@]}"; do
        if wait "${entry%%:*}"; then
            passed=$((passed + 1))
        else
            tail -40 "$builds/fuzz/$(basename "${entry#*:}").log"
            failed=$((failed + 1))
        fi
    done
done

echo
echo "total: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
