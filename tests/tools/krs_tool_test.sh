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
tags)
    fixtures="$(dirname "$0")/../fixtures"
    for f in "$fixtures"/*.wav "$fixtures"/*.mp3; do
        "$krs" tags "$f" >/dev/null || fail "krs tags $(basename "$f") exited $?"
    done
    out="$("$krs" tags "$fixtures/info_sndfile.wav")" || fail "exit $?"
    grep -qx 'title:     After Data' <<<"$out" || fail "sndfile title: $out"
    grep -qx 'year:      2004' <<<"$out" || fail "sndfile year: $out"
    grep -qx 'data size: 160' <<<"$out" || fail "sndfile data size: $out"
    out="$("$krs" tags "$fixtures/id3v1.mp3")" || fail "exit $?"
    grep -qx 'genre:     Rock (17)' <<<"$out" || fail "mp3 genre: $out"
    grep -qx 'track:     7' <<<"$out" || fail "mp3 track: $out"
    grep -q '^format:    RIFF WAVE, format tag 0x0055' <<<"$("$krs" tags "$fixtures/mpeg_in_wave.wav")" ||
        fail "mpeg in wave format"
    ;;
tags-edit)
    fixtures="$(dirname "$0")/../fixtures"
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp"' EXIT
    cp "$fixtures/pcm16_stereo.wav" "$fixtures/id3v2.mp3" "$fixtures/chunks_after_data.wav" "$tmp/"
    "$krs" tags "$tmp/pcm16_stereo.wav" --set "title=Set Here" artist=Me year=1999 genre=17 ||
        fail "wav --set exited $?"
    out="$("$krs" tags "$tmp/pcm16_stereo.wav")"
    grep -qx 'title:     Set Here' <<<"$out" && grep -qx 'year:      1999' <<<"$out" &&
        grep -qx 'genre:     Rock (17)' <<<"$out" || fail "wav after --set: $out"
    size="$(stat -c %s "$tmp/id3v2.mp3")"
    "$krs" tags "$tmp/id3v2.mp3" --set track=4 title=Added || fail "mp3 --set exited $?"
    grep -qx 'track:     4' <<<"$("$krs" tags "$tmp/id3v2.mp3")" || fail "mp3 track"
    [[ "$(stat -c %s "$tmp/id3v2.mp3")" == $((size + 128)) ]] || fail "tag not appended"
    "$krs" tags "$tmp/id3v2.mp3" --strip-id3 || fail "--strip-id3 exited $?"
    [[ "$(stat -c %s "$tmp/id3v2.mp3")" == "$size" ]] || fail "tag not stripped"
    # Errors: one line naming the file and the cause, and a failing exit.
    err="$("$krs" tags "$tmp/missing.wav" 2>&1 >/dev/null)" && fail "missing file accepted"
    [[ "$err" == "krs: $tmp/missing.wav: no such file" ]] || fail "missing: $err"
    before="$(md5sum < "$tmp/chunks_after_data.wav")"
    err="$("$krs" tags "$tmp/chunks_after_data.wav" --set title=x 2>&1)" && fail "unsaved edit accepted"
    [[ "$(wc -l <<<"$err")" == 1 && "$err" == "krs: $tmp/chunks_after_data.wav: "* ]] ||
        fail "not last: $err"
    [[ "$(md5sum < "$tmp/chunks_after_data.wav")" == "$before" ]] || fail "file changed"
    "$krs" tags "$tmp/pcm16_stereo.wav" --set colour=red 2>/dev/null && fail "unknown field accepted"
    "$krs" tags "$tmp/pcm16_stereo.wav" --set year=soon 2>/dev/null && fail "bad year accepted"
    "$krs" tags "$tmp/pcm16_stereo.wav" --strip-id3 2>/dev/null && fail "strip of nothing accepted"
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
