#!/usr/bin/env bash
# The README's commands on a machine that lacks things: a missing package is
# named with the one line that installs it, and a build that fails shows why.
# Stand-ins for cmake, dpkg-query and id on the PATH play the machine.
# usage: scripts_test.sh SOURCE_DIR CASE
set -uo pipefail
root="$1"
case="$2"

fail() { echo "FAILED: $*"; exit 1; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
stub() { printf '#!/bin/sh\n%s\n' "$2" >"$tmp/bin/$1"; chmod +x "$tmp/bin/$1"; }

case "$case" in
build-errors)
    # Every package is there; the compiler fails.
    stub dpkg-query "echo 'install ok installed'"
    # Ninja prints the compiler's errors on standard output.
    stub cmake "echo 'FAILED: tools/krs.cpp.o'; echo 'tools/krs.cpp:12:3: error: expected ; before }'; exit 1"
    err="$(PATH="$tmp/bin:$PATH" KRS_BUILD_ROOT="$tmp/build" bash "$root/scripts/krs.sh" 2>&1 >/dev/null)"
    status=$?
    [[ $status == 1 ]] || fail "a failed build exited $status"
    grep -q "tools/krs.cpp:12:3: error: expected ; before }" <<<"$err" || fail "the compiler's error is not shown: $err"
    grep -q 'FAILED: tools/krs.cpp.o' <<<"$err" || fail "the build tool's output is not shown: $err"
    ;;
missing-packages)
    # Nothing is installed and the user is not root: one line to run, and a stop.
    stub dpkg-query "exit 1"
    stub dpkg "echo amd64"
    stub id "echo 1000"
    stub apt-get "echo apt-get was run >&2; exit 9"
    stub cmake "echo cmake was run >&2; exit 9"
    for script in krs.sh test.sh; do
        err="$(PATH="$tmp/bin:$PATH" KRS_BUILD_ROOT="$tmp/build" bash "$root/scripts/$script" 2>&1 >/dev/null)"
        status=$?
        [[ $status == 1 ]] || fail "$script exited $status: $err"
        grep -q 'was run' <<<"$err" && fail "$script went on: $err"
        line="$(grep 'apt-get' <<<"$err")"
        [[ "$(wc -l <<<"$line")" == 1 && "$line" == *"apt-get install -y "*cmake*g++* ]] ||
            fail "$script: no single install line: $err"
        [[ $script == krs.sh || "$line" == *"dpkg --add-architecture i386"*"libsndfile1-dev:i386"* ]] ||
            fail "$script: the i386 packages are not in the line: $line"
    done
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
