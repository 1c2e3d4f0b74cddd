#!/usr/bin/env bash
# Every binary of the build tree and of an installation made from it has a
# run path whose entries are absolute folders or start at $ORIGIN: an empty
# or relative entry makes the loader search the current folder, so a library
# planted there would be loaded into the tool.
# usage: runpath_test.sh BUILD_DIR CMAKE_COMMAND
set -uo pipefail
build="$1"
cmake="$2"

fail() { echo "FAILED: $*"; exit 1; }
command -v readelf >/dev/null || { echo "skipped: no readelf"; exit 77; }

prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install exited $?"

checked=0
bad=()
while IFS= read -r -d '' file; do
    head -c 4 "$file" 2>/dev/null | grep -q $'\x7fELF' || continue
    checked=$((checked + 1))
    path="$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')"
    [[ -z "$path" ]] && ! readelf -d "$file" | grep -qE '\((RUNPATH|RPATH)\)' && continue
    # A path of one empty entry, or a ':' at either end or twice, is an
    # empty entry too.
    IFS=: read -r -a entries <<<"$path:"
    [[ "$path" == *:: || "$path" == *::* || "$path" == :* || "$path" == *: || -z "$path" ]] &&
        bad+=("$file: empty entry in '$path'")
    for entry in "${entries[@]}"; do
        [[ -z "$entry" || "$entry" == /* || "$entry" == '$ORIGIN' || "$entry" == '$ORIGIN/'* ]] ||
            bad+=("$file: relative entry '$entry'")
    done
done < <(find "$build/bin" "$build/lib" "$build/testmodules" "$prefix" -type f -print0 2>/dev/null)

[[ $checked -ge 3 ]] || fail "only $checked binaries found under $build and the installation"
[[ ${#bad[@]} -eq 0 ]] || fail "$(printf '%s\n' "${bad[@]}")"
echo "ok: $checked binaries"
