#!/usr/bin/env bash
# Builds the host tool (and the libraries and plug-ins it needs) when needed,
# then runs it with the given arguments (default: the demo, which makes a
# test signal, cleans it up and prints what changed). Its build folder
# is its own, with tests and benchmarks off, so that it needs nothing but a
# compiler and cmake.
set -euo pipefail

# Installs what this script needs and a fresh Debian machine lacks: with
# apt-get when run as root, otherwise it prints the one line to run and stops.
install_missing() {
    # The tool needs cmake, a compiler and the command-line parser; the
    # audio libraries give it the audio output and the MP3, FLAC and Ogg
    # plug-ins.
    local packages=(cmake ninja-build g++ libcli11-dev pkg-config libasound2-dev libmpg123-dev
                    libsndfile1-dev)
    command -v dpkg-query >/dev/null || return 0  # not Debian: the person knows their system
    local need=() pkg
    for pkg in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
    done
    [[ ${#need[@]} -eq 0 ]] && return 0
    if [[ "$(id -u)" != 0 ]]; then
        echo "$(basename "$0"): these packages are missing; install them with" >&2
        echo "    sudo sh -c 'apt-get update && apt-get install -y ${need[*]}'" >&2
        exit 1
    fi
    # Standard output is the tool's.
    echo "== installing ${need[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >&2
    apt-get install -y -qq "${need[@]}" >&2
}
install_missing

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KRS_BUILD_ROOT:-$root/build}/tool"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
# The build is quiet when it works; when it fails, what cmake and the
# compiler said is shown.
mkdir -p "$build"
log="$build/krs-build.log"
if [[ ! -f "$build/CMakeCache.txt" ]] &&
    ! cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKRS_BUILD_TESTS=OFF -DKRS_BUILD_BENCH=OFF -DKRS_BUILD_FUZZ=OFF >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$build/CMakeCache.txt"
    echo "krs.sh: configuring the build failed (above)" >&2
    exit 1
fi
if ! cmake --build "$build" --target krs -j "$(nproc 2>/dev/null || echo 2)" >"$log" 2>&1; then
    cat "$log" >&2
    echo "krs.sh: building the tool failed (above)" >&2
    exit 1
fi
if [[ $# -eq 0 ]]; then set -- demo; fi
exec "$build/bin/krs" "$@"
