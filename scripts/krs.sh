#!/usr/bin/env bash
# Builds the library and the host tool when needed, then runs the tool with
# the given arguments (default: list the class table).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KRS_BUILD_ROOT:-$root/build}/x86-64"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target krs -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
if [[ $# -eq 0 ]]; then set -- classes; fi
exec "$build/bin/krs" "$@"
