#!/usr/bin/env bash
# Runs the krs host tool as a user would and checks what it prints.
# usage: krs_tool_test.sh PATH_TO_KRS CASE [TEST_MODULE_DIR]
set -uo pipefail
krs="$1"
case="$2"
modules="${3:-}"

fail() { echo "FAILED: $*"; exit 1; }

# The tool keeps a person's settings and module cache; these runs use
# folders of their own.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME="$home/config" XDG_CONFIG_DIRS="$home/machine" XDG_CACHE_HOME="$home/cache"

case "$case" in
classes)
    want='TNMANG  |TNSTPN  |TNBSTM  |TNBSTM2 |TNRAFIL |TNRFFIL |TNPACA  |TNPCMC  |TNID3   |T WORK  |TNID3FR |TNWAVFR |TNSINF  |TNLSTIF |TNGEQ   |T ENMOB |T FUNC  |T WORK2 |TNNRHIS |TNNRHUM |TNNRCKL |T CAIS  |T CAOS  |T PICBAG|'
    out="$("$krs" classes --no-default-plugins)" || fail "krs classes exited $?"
    ids="$(tail -n +2 <<<"$out" | cut -c2-9 | tr '\n' '|')"
    [[ "$ids" == "$want" ]] || fail "class order: got '$ids'"
    grep -q '"T FUNC  "  "TNBASE  "    102  Tarnwave Functions' <<<"$out" || fail "T FUNC row"
    # The default plug-ins are listed after the library's own classes.
    out="$("$krs" classes)" || fail "krs classes exited $?"
    ids="$(tail -n +2 <<<"$out" | cut -c2-9 | tr '\n' '|')"
    [[ "$ids" == "$want"* ]] || fail "built-ins first: got '$ids'"
    for id in 'TNWAVRD ' 'TNWAVWR ' 'TNBUFO  '; do
        [[ "${ids#"$want"}" == *"$id|"* ]] || fail "default plug-in $id not listed: $ids"
    done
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
    out="$("$krs" --help)" || fail "--help exited $?"
    for command in help convert clean play info demo formats classes genres speakers tags; do
        grep -q "^  $command " <<<"$out" || fail "--help does not list $command: $out"
    done
    "$krs" --version | grep -q '(230)' || fail "--version"
    err="$("$krs" frobnicate 2>&1 >/dev/null)"
    [[ $? == 2 && "$err" == "krs: unknown command 'frobnicate' (see krs help)" ]] || fail "unknown command: $err"
    "$krs" >/dev/null 2>&1
    [[ $? == 2 ]] || fail "no command accepted"
    ;;
help)
    # Every command has its own help, the same through help and --help, and
    # no command's help is the whole tool's.
    whole="$("$krs" help)" || fail "krs help exited $?"
    for command in help convert clean play info demo formats classes genres speakers tags; do
        out="$("$krs" "$command" --help)" || fail "$command --help exited $?"
        [[ "$out" == "$("$krs" help "$command")" ]] || fail "krs help $command differs from $command --help"
        grep -q "^Usage: krs $command" <<<"$out" || fail "$command --help: $out"
        [[ "$out" != "$whole" ]] || fail "$command --help is the whole help"
    done
    # What the options mean is in the help of the command that takes them.
    while IFS='|' read -r command text; do
        "$krs" help "$command" | grep -qF -- "$text" || fail "krs help $command does not say '$text'"
    done <<'EOF_TEXTS'
clean|0 still
clean|repairs clicks: 'off' leaves the audio alone
clean|10 dB above the median level of the 20 Hz around it
clean|0 (and up to 5) the narrowest
clean|the samples clipped
convert|TPDF dither
convert|-r,--rate RATE
convert|L + 0.7071 C + 0.7071 Ls
info|"title_from_file_name"
demo|--keep
EOF_TEXTS
    "$krs" help frobnicate >/dev/null 2>&1
    [[ $? == 2 ]] || fail "help of an unknown command"
    ;;
modules)
    marker='(cached, not registered in this run)'
    out="$("$krs" classes --module "$modules/cache/cache_two.so" --category TCACHECT)" || fail "exit $?"
    grep -q '^"TCACHE A"  "TCACHECT"     60  Cache test class' <<<"$out" || fail "module class A: $out"
    grep -q '^"TCACHE B"' <<<"$out" || fail "module class B: $out"
    grep -qF "$marker" <<<"$out" && fail "a started module's class marked: $out"
    [[ -f "$XDG_CACHE_HOME/krsstrmu/krstrmmoduleW.che" ]] || fail "no module cache written"
    # The next run knows the classes from the cache alone.
    out="$("$krs" classes)" || fail "exit $?"
    [[ "$(grep -F "$marker" <<<"$out" | cut -c2-9 | tr '\n' '|')" == 'TCACHE A|TCACHE B|' ]] ||
        fail "cached classes: $out"
    [[ "$(grep -n '^"TCACHE A"' <<<"$out" | cut -d: -f1)" -lt "$(grep -n '^"TNMANG  "' <<<"$out" | cut -d: -f1)" ]] ||
        fail "cache first: $out"
    # --plugins takes every shared object of a folder, in name order.
    plugins="$home/plugins"
    mkdir -p "$plugins"
    ln -s "$modules/cache/cache_two.so" "$plugins/b.so"
    ln -s "$modules/cache/cache_one.so" "$plugins/a.so"
    touch "$plugins/notes.txt"
    out="$("$krs" classes --plugins "$plugins" --category TCACHECT)" || fail "exit $?"
    ids="$(tail -n +2 <<<"$out" | cut -c2-9 | tr '\n' '|')"
    [[ "$ids" == 'TCACHE1 |TCACHE A|TCACHE B|' ]] || fail "plugins: got '$ids'"
    # --plugins adds to the default folder, and so does KRS_PLUGIN_PATH;
    # --no-default-plugins leaves the default out.
    out="$("$krs" classes --plugins "$plugins")" || fail "exit $?"
    grep -q '^"TCACHE1 "' <<<"$out" && grep -q '^"TNWAVRD "' <<<"$out" || fail "--plugins replaced the default: $out"
    out="$(KRS_PLUGIN_PATH="/nonexistent::$plugins" "$krs" classes 2>/dev/null)"
    grep -q '^"TCACHE1 "' <<<"$out" && grep -q '^"TNWAVRD "' <<<"$out" || fail "KRS_PLUGIN_PATH: $out"
    out="$("$krs" --no-default-plugins classes --plugins "$plugins")" || fail "exit $?"
    grep -q '^"TNWAVRD ".*registered in this run' <<<"$out" || grep -q '^"TNWAVRD "' <<<"$out" &&
        ! grep -q '^"TNWAVRD ".*registered in this run' <<<"$out" && fail "--no-default-plugins: $out"
    # A module that does not start is reported, and the rest still listed.
    out="$("$krs" classes --module "$modules/cache/cache_negative.so" 2>&1)" && fail "a failed start gave 0"
    grep -q 'cache_negative.so did not start' <<<"$out" || fail "no report: $out"
    grep -q '"T FUNC  "' <<<"$out" || fail "no table after a failed start"
    # The cache folder is a person's setting.
    mkdir -p "$XDG_CONFIG_HOME/krsstrmu" "$home/chosen"
    printf 'KRSSTRMU hive 1\n[Software\\KRSSTRMU\\krs]\nsz:KRSTRMChahePath=%s\n' "$home/chosen" \
        >"$XDG_CONFIG_HOME/krsstrmu/registry.hive"
    "$krs" classes --module "$modules/cache/cache_one.so" >/dev/null || fail "exit $?"
    [[ -f "$home/chosen/krstrmmoduleW.che" ]] || fail "cache folder from the settings not used"
    # Damaged settings are reported and left alone.
    echo garbage >"$XDG_CONFIG_HOME/krsstrmu/registry.hive"
    err="$("$krs" classes 2>&1 >/dev/null)" || fail "exit $?"
    grep -q 'cannot be read and are ignored' <<<"$err" || fail "damaged settings not reported: $err"
    [[ "$(cat "$XDG_CONFIG_HOME/krsstrmu/registry.hive")" == garbage ]] || fail "damaged settings changed"
    ;;
formats)
    out="$("$krs" formats)" || fail "krs formats exited $?"
    grep -q '^readers' <<<"$out" && grep -q '^writers' <<<"$out" && grep -q '^information editors' <<<"$out" ||
        fail "sections: $out"
    grep -qE '^  "TNWAVRD "  wave_reader.so +Tarnwave WAVE Reader +wav$' <<<"$out" || fail "WAVE reader: $out"
    grep -qE '^  "TNWAVWR "  wave_writer.so +Tarnwave WAVE Writer +wav$' <<<"$out" || fail "WAVE writer: $out"
    out="$("$krs" formats --no-default-plugins)" || fail "exit $?"
    grep -q 'no plug-in takes a file: are the plug-ins there' <<<"$out" || fail "without plug-ins: $out"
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
    # A file cut inside its data chunk: a list after its end would be read as audio.
    head -c 100 "$fixtures/pcm16_stereo.wav" > "$tmp/cut.wav"
    before="$(md5sum < "$tmp/cut.wav")"
    err="$("$krs" tags "$tmp/cut.wav" --set title=Hello 2>&1)" && fail "save into a cut file accepted"
    [[ "$(wc -l <<<"$err")" == 1 && "$err" == "krs: $tmp/cut.wav: "* ]] || fail "cut: $err"
    [[ "$(md5sum < "$tmp/cut.wav")" == "$before" ]] || fail "cut file changed"
    "$krs" tags "$tmp/pcm16_stereo.wav" --set colour=red 2>/dev/null && fail "unknown field accepted"
    "$krs" tags "$tmp/pcm16_stereo.wav" --set year=soon 2>/dev/null && fail "bad year accepted"
    "$krs" tags "$tmp/pcm16_stereo.wav" --strip-id3 2>/dev/null && fail "strip of nothing accepted"
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
