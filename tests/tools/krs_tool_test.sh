#!/usr/bin/env bash
# Runs the krs host tool as a user would and checks what it prints.
# usage: krs_tool_test.sh PATH_TO_KRS CASE
set -uo pipefail
krs="$1"
case="$2"

fail() { echo "FAILED: $*"; exit 1; }

case "$case" in
classes)
    out="$("$krs" classes)" || fail "krs classes exited $?"
    ids="$(tail -n +2 <<<"$out" | cut -c2-9 | tr '\n' '|')"
    want='TNMANG  |TNSTPN  |TNBSTM  |TNBSTM2 |TNRAFIL |TNRFFIL |TNPACA  |TNPCMC  |TNID3   |T WORK  |TNID3FR |TNWAVFR |TNSINF  |TNLSTIF |TNGEQ   |T ENMOB |T FUNC  |T WORK2 |TNNRHIS |TNNRHUM |TNNRCKL |T CAIS  |T CAOS  |T PICBAG|'
    [[ "$ids" == "$want" ]] || fail "class order: got '$ids'"
    grep -q '"T FUNC  "  "TNBASE  "    102  Tarnwave Functions' <<<"$out" || fail "T FUNC row"
    ;;
category)
    out="$("$krs" classes --category TNEFCT)" || fail "exit $?"
    ids="$(tail -n +2 <<<"$out" | cut -c2-9 | tr '\n' '|')"
    [[ "$ids" == 'TNPCMC  |TNGEQ   |TNNRHIS |TNNRHUM |TNNRCKL |' ]] || fail "effects: got '$ids'"
    out="$("$krs" classes --category 'T ENUM')" || fail "exit $?"
    [[ "$(tail -n +2 <<<"$out" | wc -l)" == 1 ]] || fail "T ENUM: $out"
    "$krs" classes --category TOOLONGID >/dev/null 2>&1 && fail "a 9-character category was taken"
    ;;
genres)
    out="$("$krs" genres)" || fail "exit $?"
    [[ "$(wc -l <<<"$out")" == 148 ]] || fail "genre count"
    grep -qx ' 17  Rock' <<<"$out" || fail "code 17"
    grep -qx '147  Synthpop' <<<"$out" || fail "code 147"
    ;;
usage)
    "$krs" --help | grep -q 'classes \[--category ID\]' || fail "--help"
    "$krs" --version | grep -q '(230)' || fail "--version"
    "$krs" frobnicate >/dev/null 2>&1 && fail "unknown command accepted"
    "$krs" >/dev/null 2>&1 && fail "no command accepted"
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
