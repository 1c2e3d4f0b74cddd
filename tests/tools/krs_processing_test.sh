#!/usr/bin/env bash
# Runs the krs tool's processing commands as a user would: convert, clean,
# info, play and demo on WAVE files the tool itself generates, batches with
# failing files, resumption and shards, and the command-line errors.
# usage: krs_processing_test.sh PATH_TO_KRS CASE [FIXTURE_DIR]
set -uo pipefail
krs="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
case="$2"
fixtures="${3:-}"

fail() { echo "FAILED: $*"; exit 1; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# The tool keeps a person's settings; these runs use folders of their own.
export XDG_CONFIG_HOME="$tmp/config" XDG_CONFIG_DIRS="$tmp/machine" XDG_CACHE_HOME="$tmp/cache"

# A generated WAVE file: 2 s of 44.1 kHz 16-bit stereo with hum and clicks.
make_input() {
    "$krs" demo --quiet --seconds 2 --out "$tmp/gen" >/dev/null || fail "demo could not make an input"
    cp "$tmp/gen/demo-input.wav" "$1"
}
# The audio format line of krs info.
audio_of() { "$krs" info "$1" | sed -n 's/^audio *//p'; }
# Little-endian bytes of a number: le VALUE BYTES.
le() {
    local i
    for ((i = 0; i < $2; i++)); do printf "\\$(printf %03o $((($1 >> (8 * i)) & 255)))"; done
}
# A WAVE file of silence: make_wave FILE RATE CHANNELS BITS FRAMES [VALID];
# with VALID, an extensible record with that many valid bits.
make_wave() {
    local file=$1 rate=$2 channels=$3 bits=$4 frames=$5 valid=${6:-}
    local align=$((channels * bits / 8)) size=16 tag=1
    [[ -n "$valid" ]] && size=40 tag=65534
    local data=$((frames * align))
    {
        printf RIFF; le $((4 + 8 + size + 8 + data)) 4; printf 'WAVEfmt '; le $size 4
        le $tag 2; le "$channels" 2; le "$rate" 4; le $((rate * align)) 4; le $align 2; le "$bits" 2
        if [[ -n "$valid" ]]; then
            le 22 2; le "$valid" 2; le 3 4
            printf '\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71'
        fi
        printf data; le $data 4
        head -c $data /dev/zero
    } >"$file"
}
# An unsigned field of a file: field FILE OFFSET BYTES.
field() { od -An -t u"$3" -j "$2" -N "$3" "$1" | tr -d ' '; }
# The WAVE writer's header: RIFF, a 36-byte placeholder for RF64 sizes, a
# 16-byte "fmt " and "data" (80 bytes); with an extensible record and "fact",
# 116.
written_header=80
# The offset of a WAVE file's first audio byte: after the "data" chunk's header.
# The bytes of the data chunk (tags may follow it).
audio_bytes() { tail -c +$(($(data_offset "$1") + 1)) "$1" | head -c "$(field "$1" $(($(data_offset "$1") - 4)) 4)"; }
data_offset() {
    local at=12 id size
    while id="$(dd if="$1" bs=1 skip=$at count=4 2>/dev/null)" && [[ -n "$id" ]]; do
        size="$(field "$1" $((at + 4)) 4)"
        [[ "$id" == data ]] && { echo $((at + 8)); return; }
        at=$((at + 8 + size + size % 2))
    done
    echo 0
}
# The body of the first chunk of the form with this identifier: chunk_of FILE ID.
chunk_of() {
    local at=12 id size
    while id="$(dd if="$1" bs=1 skip=$at count=4 2>/dev/null)" && [[ -n "$id" ]]; do
        size="$(field "$1" $((at + 4)) 4)"
        [[ "$id" == "$2" ]] && { tail -c +$((at + 9)) "$1" | head -c "$size"; return; }
        at=$((at + 8 + size + size % 2))
    done
}
# The RMS level in dB of FILE from S seconds on, for D seconds (sox).
level_db() { sox "$1" -n trim "$2" "$3" stat 2>&1 | awk '/^RMS +amplitude/ { print 20 * log($3) / log(10) }'; }
# One line of krs tags: tag_line FILE LABEL.
tag_line() { "$krs" tags "$1" | sed -n "s/^$2: *//p"; }
# The readers and writers of the format plug-ins are built.
have_plugin() { grep -qE "^  \"$1 *\"" <<<"$("$krs" formats)"; }

# A name of 240 bytes, well within the file system's 255, is converted
# alone and in a batch, and no temporary is left beside it.
batch_long_names() {
    local long
    long="$(printf 'n%.0s' {1..236}).wav"
    mkdir -p "$tmp/long/in"
    cp "$tmp/one.wav" "$tmp/long/in/$long"
    "$krs" convert "$tmp/long/in/$long" "$tmp/long/$long" --rate 32000 --quiet ||
        fail "a long name alone exited $?"
    "$krs" convert "$tmp/long/in" --out "$tmp/long/out" --rate 32000 --quiet ||
        fail "a long name in a batch exited $?"
    [[ "$(ls -A "$tmp/long/out")" == "$long" ]] || fail "long-name outputs: $(ls -A "$tmp/long/out")"
    [[ "$(audio_of "$tmp/long/out/$long")" == '32000 Hz, 2 channels, 16 bits' ]] || fail "long-name output"
    [[ -z "$(ls -A "$tmp/long" | grep partial)" ]] || fail "a temporary was left: $(ls -A "$tmp/long")"
}

case "$case" in
usage-errors)
    make_input "$tmp/in.wav"
    # Each line: a command line that must be refused with exit 2 and one
    # line, then what that line must say: the option and the rule it broke.
    while IFS='|' read -r line said; do
        [[ -z "$line" ]] && continue
        eval "set -- $line"
        err="$("$krs" "$@" 2>&1 >/dev/null)"
        status=$?
        [[ $status == 2 ]] || fail "'$line' exited $status: $err"
        [[ "$(wc -l <<<"$err")" == 1 && "$err" == "krs: "* ]] || fail "'$line' said: $err"
        [[ "$err" == *"$said"* ]] || fail "'$line' said '$err', not '$said'"
    done <<EOF_CASES
convert|give IN OUT
convert $tmp/in.wav|give IN OUT
convert $tmp/in.wav $tmp/a.wav $tmp/b.wav|give IN OUT
convert $tmp/in.wav $tmp/out.wav --rate 12|--rate takes a sample rate of whole Hz from 1000 to 384000
convert $tmp/in.wav $tmp/out.wav -r 48000.5|--rate takes a sample rate
convert $tmp/in.wav $tmp/out.wav --rate|--rate needs a value
convert $tmp/in.wav $tmp/out.wav --bits 12|--bits takes 8, 16, 24 or 32, not '12'
convert $tmp/in.wav $tmp/out.wav -b 20|--bits takes 8, 16, 24 or 32
convert $tmp/in.wav $tmp/out.wav --channels 3|--channels takes a whole number from 1 to 2, not '3'
convert $tmp/in.wav $tmp/out.wav --float --bits 16|--float makes 32-bit samples
convert $tmp/in.wav $tmp/out.wav --quality 11|--quality takes a whole number from 0 to 10
convert $tmp/in.wav $tmp/out.wav --colour red|unknown option '--colour' (see krs help convert)
convert $tmp/in.wav $tmp/out.wav --shard 1/2|--shard splits a batch
convert $tmp/in.wav $tmp/out.wav --recursive|--recursive walks the folders of a batch
convert $tmp/in.wav --out $tmp/o --shard 3/2|--shard takes a whole number from 1 to 2
convert $tmp/in.wav --out $tmp/o --jobs 0|--jobs takes a whole number from 1 to 4096
convert --files-from $tmp/missing-list --out $tmp/o|--files-from: cannot read the list
convert $tmp $tmp/out.wav|is a folder: give --out DIR
convert $tmp/in.wav $tmp/../$(basename $tmp)/in.wav|would replace its own input
clean $tmp/in.wav $tmp/out.wav --hum 70|--hum takes auto, 50, 60
clean $tmp/in.wav $tmp/out.wav --hum 50:2000|--hum LEVEL takes a whole number from 0 to 1000
clean $tmp/in.wav $tmp/out.wav --crackle loud|--crackle takes a level from 0 to 1000 or off
clean $tmp/in.wav $tmp/out.wav --crackle-repair fast|--crackle-repair takes lsar or part, not 'fast'
clean $tmp/in.wav $tmp/out.wav --crackle off --crackle-repair part|leave it out with --crackle off
convert $tmp/in.wav $tmp/out.wav --resampler fast|--resampler takes hq or part, not 'fast'
clean $tmp/in.wav $tmp/out.wav --resampler hq --taps 16|--taps sets the length of the part resampler
clean $tmp/in.wav $tmp/out.wav --eq 1,2,3|--eq takes 10 numbers
clean $tmp/in.wav $tmp/out.wav --master 21|--master takes a number from -60 to 20
play|play takes one FILE
play $tmp/in.wav --effect echo|--effect takes hum, hiss or crackle
play $tmp/in.wav --level 10|--level sets the level of an --effect
info|info takes one or more FILES
demo --seconds 0|--seconds takes a number from 1 to 600
demo --hum 70|--hum takes 50 or 60, not '70'
demo --out $tmp/d --keep|--keep keeps the temporary folder
speakers|speakers takes one of --input and --output
help frobnicate|help takes the name of a command
--plugins|--plugins needs a value
frobnicate|unknown command 'frobnicate'
EOF_CASES
    [[ ! -e "$tmp/out.wav" && ! -e "$tmp/o" && ! -e "$tmp/d" ]] || fail "a refused command wrote something"
    ;;
options)
    make_input "$tmp/in.wav"
    # Both forms of a value, the short forms, and kilohertz.
    while IFS='|' read -r line audio; do
        eval "set -- $line"
        "$krs" convert "$tmp/in.wav" "$tmp/o.wav" "$@" --quiet || fail "'$line' exited $?"
        [[ "$(audio_of "$tmp/o.wav")" == "$audio" ]] || fail "'$line' gave $(audio_of "$tmp/o.wav")"
    done <<'EOF_FORMS'
--rate 48000|48000 Hz, 2 channels, 16 bits
--rate=48000|48000 Hz, 2 channels, 16 bits
-r 48k|48000 Hz, 2 channels, 16 bits
-r 22.05k -b 8|22050 Hz, 2 channels, 8 bits
--bits=24 -c 1|44100 Hz, 1 channel, 24 bits
--channels=1 --rate=32k|32000 Hz, 1 channel, 16 bits
EOF_FORMS
    # "--" ends the options: a file whose name starts with a dash.
    cp "$tmp/in.wav" "$tmp/-dash.wav"
    (cd "$tmp" && "$krs" convert --quiet -- -dash.wav -out.wav) || fail "-- did not end the options"
    [[ -f "$tmp/-out.wav" ]] || fail "no output after --"
    # The options every command takes stand before or after its name.
    [[ -z "$("$krs" --quiet convert "$tmp/in.wav" "$tmp/q1.wav")" ]] || fail "--quiet before the command"
    [[ -z "$("$krs" convert "$tmp/in.wav" "$tmp/q2.wav" --quiet)" ]] || fail "--quiet after the command"
    # A single output's folder is made, as a batch's is.
    "$krs" convert "$tmp/in.wav" "$tmp/new/folder/out.wav" --quiet || fail "a new folder exited $?"
    [[ -f "$tmp/new/folder/out.wav" ]] || fail "the single output's folder was not made"
    ;;
info)
    make_input "$tmp/in.wav"
    out="$("$krs" info "$tmp/in.wav")" || fail "info exited $?"
    grep -qx 'audio       44100 Hz, 2 channels, 16 bits' <<<"$out" || fail "audio: $out"
    grep -qx 'duration    2.000 s' <<<"$out" || fail "duration: $out"
    grep -qx 'title       in (from the file name)' <<<"$out" || fail "title from the file name: $out"
    grep -qx 'frames      88200' <<<"$out" || fail "frames: $out"
    # Several files at once, and JSON with stable keys, one object a line.
    cp "$tmp/in.wav" "$tmp/second.wav"
    out="$("$krs" info "$tmp/in.wav" "$tmp/second.wav")" || fail "two files exited $?"
    [[ "$(grep -c '^file ' <<<"$out")" == 2 ]] || fail "two files: $out"
    out="$("$krs" info --json "$tmp/in.wav" "$tmp/missing.wav" 2>/dev/null)"
    [[ $? == 1 ]] || fail "a missing file in a JSON listing did not fail"
    [[ "$(head -1 <<<"$out")" == "{\"file\": \"$tmp/in.wav\", \"ok\": true, \"format_type\": \"WAVE\", \"format_name\": \"PCM\", \"sample_rate\": 44100, \"channels\": 2, \"bits\": 16, \"frames\": 88200, \"duration_ms\": 2000, \"size_bytes\": 352844, \"title\": \"in\", \"title_from_file_name\": true, \"artist\": \"\", \"album\": \"\", \"comment\": \"\", \"year\": 0, \"track\": 0, \"genre\": null}" ]] ||
        fail "json: $(head -1 <<<"$out")"
    [[ "$(tail -1 <<<"$out")" == "{\"file\": \"$tmp/missing.wav\", \"ok\": false, \"error\": \"no such file\"}" ]] ||
        fail "json error: $(tail -1 <<<"$out")"
    if command -v python3 >/dev/null; then
        python3 -c 'import json, sys; [json.loads(l) for l in sys.stdin]' <<<"$out" || fail "not JSON: $out"
    fi
    # A file no reader takes, and a missing one: one line naming it, exit 1.
    echo "not audio at all" >"$tmp/notes.wav"
    echo "not audio at all" >"$tmp/notes.txt"
    for file in "$tmp/notes.wav" "$tmp/notes.txt" "$tmp/missing.wav"; do
        err="$("$krs" info "$file" 2>&1 >/dev/null)"
        status=$?
        [[ $status == 1 ]] || fail "info $file exited $status"
        [[ "$(wc -l <<<"$err")" == 1 && "$err" == "krs: $file: "* ]] || fail "info $file said: $err"
    done
    grep -q 'no reader takes this kind of file' <<<"$("$krs" info "$tmp/notes.txt" 2>&1)" ||
        fail "the cause is not in words"
    # Plug-ins from a folder named anywhere on the line; an empty one has no reader.
    mkdir "$tmp/none"
    "$krs" --no-default-plugins --plugins "$tmp/none" info "$tmp/in.wav" >/dev/null 2>&1 && fail "read without plug-ins"
    "$krs" --plugins "$tmp/none" info "$tmp/in.wav" >/dev/null || fail "--plugins replaced the default folder"
    ;;
convert)
    make_input "$tmp/in.wav"
    "$krs" convert "$tmp/in.wav" "$tmp/48.wav" --rate 48000 --bits 24 --quiet || fail "exit $?"
    [[ "$(audio_of "$tmp/48.wav")" == '48000 Hz, 2 channels, 24 bits' ]] || fail "48k: $(audio_of "$tmp/48.wav")"
    # Exactly the input's length at the new rate: 2 s, 6 bytes a frame, the writer's header.
    [[ "$(stat -c %s "$tmp/48.wav")" == $((written_header + 96000 * 6)) ]] || fail "48k size $(stat -c %s "$tmp/48.wav")"
    "$krs" convert "$tmp/48.wav" "$tmp/mono.wav" --channels 1 --float --quiet || fail "exit $?"
    [[ "$(audio_of "$tmp/mono.wav")" == '48000 Hz, 1 channel, 32 bits' ]] || fail "mono: $(audio_of "$tmp/mono.wav")"
    grep -q 'IEEE float' <<<"$("$krs" info "$tmp/mono.wav")" || fail "not float"
    "$krs" convert "$tmp/48.wav" "$tmp/back.wav" --rate 44100 --bits 16 --quiet || fail "exit $?"
    cmp -s <(tail -c +13 "$tmp/in.wav" | head -c 24) <(tail -c +49 "$tmp/back.wav" | head -c 24) ||
        fail "round trip format differs"
    if command -v sox >/dev/null; then
        # An independent reader agrees on what we wrote.
        [[ "$(sox --i -r "$tmp/48.wav") $(sox --i -b "$tmp/48.wav") $(sox --i -s "$tmp/48.wav")" == '48000 24 96000' ]] ||
            fail "sox reads $(sox --i "$tmp/48.wav")"
    fi
    # The summary names what was done; a writer is chosen by the extension.
    out="$("$krs" convert "$tmp/in.wav" "$tmp/again.wav")" || fail "exit $?"
    [[ "$out" == "converted $tmp/in.wav to $tmp/again.wav (44100 Hz, 2 channels, 16-bit PCM); "* ]] || fail "summary: $out"
    err="$("$krs" convert "$tmp/in.wav" "$tmp/out.mp3" 2>&1)" && fail "mp3 accepted"
    [[ "$err" == "krs: $tmp/in.wav: cannot write '"*"': no writer takes this kind of output file (0x83EA0013)" ]] ||
        fail "mp3: $err"
    [[ -z "$(ls -A "$tmp" | grep partial)" ]] || fail "a temporary file was left: $(ls -A "$tmp")"
    # Encoders take a quality; Opus takes only its own rates, so 44.1 kHz
    # goes to 48 kHz with a note. A writer without a quality says so.
    if grep -qE '^  "TNSFWR  ".* .*\bopus\b' <<<"$("$krs" formats)"; then
        "$krs" convert "$tmp/in.wav" "$tmp/q2.ogg" --quality 2 --quiet || fail "ogg quality 2 exited $?"
        "$krs" convert "$tmp/in.wav" "$tmp/q9.ogg" --quality 9 --quiet || fail "ogg quality 9 exited $?"
        [[ "$(stat -c %s "$tmp/q2.ogg")" -lt "$(stat -c %s "$tmp/q9.ogg")" ]] || fail "--quality made no difference"
        out="$("$krs" convert "$tmp/in.wav" "$tmp/o.opus")" || fail "opus exited $?"
        grep -q 'Opus takes 8, 12, 16, 24 or 48 kHz: the output is at 48 kHz' <<<"$out" || fail "opus: $out"
        grep -q '^frames *96000$' <<<"$("$krs" info "$tmp/o.opus")" || fail "opus frames: $("$krs" info "$tmp/o.opus")"
    fi
    out="$("$krs" convert "$tmp/in.wav" "$tmp/q.wav" --quality 3)" || fail "wav --quality exited $?"
    grep -q -- '--quality left out' <<<"$out" || fail "wav --quality: $out"
    # The widest filter the taps allow (twelve times the rate doubles it)
    # still gives every frame: the converter's tail comes out at the end.
    make_wave "$tmp/s8k.wav" 8000 1 16 8000
    "$krs" convert "$tmp/s8k.wav" "$tmp/s96k.wav" --rate 96000 --taps 1024 --quiet || fail "8k to 96k exited $?"
    [[ "$(stat -c %s "$tmp/s96k.wav")" == $((written_header + 96000 * 2)) ]] || fail "96k size $(stat -c %s "$tmp/s96k.wav")"
    # 20 valid bits in 24-bit containers stay an extensible record that
    # describes the converted data: rate, channels and both widths.
    make_wave "$tmp/e20.wav" 44100 2 24 4410 20
    for channels in 2 1; do
        "$krs" convert "$tmp/e20.wav" "$tmp/e20.$channels.wav" --rate 48000 --channels $channels --quiet ||
            fail "20-bit to $channels channels exited $?"
        out="$tmp/e20.$channels.wav"
        got="$(field "$out" 56 2) $(field "$out" 58 2) $(field "$out" 60 4) $(field "$out" 68 2) $(field "$out" 70 2) $(field "$out" 74 2)"
        [[ "$got" == "65534 $channels 48000 $((3 * channels)) 24 20" ]] || fail "20-bit header to $channels: $got"
        [[ "$(stat -c %s "$out")" == $((116 + 4800 * 3 * channels)) ]] || fail "20-bit size $(stat -c %s "$out")"
    done
    # Names whose bytes are not UTF-8 (a Latin-1 archive) reach their files:
    # read, converted, tagged and written under such a name.
    latin="$tmp/$(printf 'caf\xe9')"
    cp "$tmp/in.wav" "$latin.wav"
    [[ "$(audio_of "$latin.wav")" == '44100 Hz, 2 channels, 16 bits' ]] || fail "a Latin-1 name is not read"
    "$krs" convert "$latin.wav" "$latin.48.wav" -r 48k --quiet || fail "a Latin-1 name: exit $?"
    "$krs" tags "$latin.48.wav" --set title=Caf --quiet >/dev/null || fail "tags on a Latin-1 name: exit $?"
    grep -q '^title: *Caf$' <<<"$("$krs" tags "$latin.48.wav")" || fail "the title on a Latin-1 name"
    ;;
clean)
    make_input "$tmp/in.wav"
    "$krs" clean "$tmp/in.wav" "$tmp/clean.wav" --quiet || fail "exit $?"
    # Nothing lost at the end despite the click remover's block.
    [[ "$(stat -c %s "$tmp/clean.wav")" == $(($(stat -c %s "$tmp/in.wav") - 44 + written_header)) ]] ||
        fail "length changed"
    cmp -s <(tail -c +45 "$tmp/in.wav") <(tail -c +$((written_header + 1)) "$tmp/clean.wav") &&
        fail "nothing was cleaned"
    # The least-squares repair is the default, and finds each of the 24
    # clicks on both channels once; the click remover's own method, asked
    # for by name, repairs them otherwise. The report says which ran.
    out="$("$krs" clean "$tmp/in.wav" "$tmp/lsar.wav" --crackle-repair lsar -v)" || fail "lsar: exit $?"
    grep -q '^  clicks     48 repaired (counted per channel), level 500, lsar repair$' <<<"$out" || fail "lsar: $out"
    cmp -s "$tmp/clean.wav" "$tmp/lsar.wav" || fail "the default repair is not lsar"
    out="$("$krs" clean "$tmp/in.wav" "$tmp/part.wav" --crackle-repair part -v)" || fail "part: exit $?"
    grep -qE '^  clicks     (4[89]|5[0-9]|60) repaired \(counted per channel\), level 500, part repair$' <<<"$out" ||
        fail "part: $out"
    cmp -s "$tmp/clean.wav" "$tmp/part.wav" && fail "part repaired as lsar does"
    # Every stage at once, with a conversion at the end.
    "$krs" clean "$tmp/in.wav" "$tmp/all.wav" --hum 50:200 --crackle 800 --hiss 100 \
        --eq 0,0,0,0,0,0,0,0,0,-3 --master -1 --rate 22050 --quiet || fail "all stages: exit $?"
    [[ "$(stat -c %s "$tmp/all.wav")" == $((written_header + 44100 * 4)) ]] || fail "all stages size $(stat -c %s "$tmp/all.wav")"
    "$krs" clean "$tmp/in.wav" "$tmp/off.wav" --hum off --crackle off --quiet || fail "exit $?"
    cmp -s <(tail -c +45 "$tmp/in.wav") <(tail -c +$((written_header + 1)) "$tmp/off.wav") ||
        fail "with every stage off the audio changed"
    # Hum and hiss removal take at most 16 channels: the summary says when
    # they left a file as it was.
    make_wave "$tmp/wide.wav" 44100 18 16 4410
    out="$("$krs" clean "$tmp/wide.wav" "$tmp/wide.clean.wav" --hiss 100)" || fail "18 channels exited $?"
    grep -q '^cleaned .*; hum removal and hiss removal left the audio as it was: they take at most 16 channels, not 18$' <<<"$out" ||
        fail "18 channels: $out"
    out="$("$krs" clean "$tmp/in.wav" "$tmp/two.wav" --hiss 100)" || fail "exit $?"
    grep -q 'left the audio' <<<"$out" && fail "2 channels: $out"
    ;;
demo)
    out="$("$krs" demo --out "$tmp/d")" || fail "demo exited $?"
    grep -q '^krs demo: 6.0 s of music-like test signal with 50 Hz mains hum and 24 clicks$' <<<"$out" ||
        fail "heading: $out"
    read -r _ before after _ <<<"$(grep '^  clicks' <<<"$out")"
    [[ "$before" == 24 && "$after" == 0 ]] || fail "clicks $before -> $after: $out"
    read -r _ before _ after _ <<<"$(grep '^  hum' <<<"$out")"
    awk -v b="$before" -v a="$after" 'BEGIN { exit !(b > -34 && b < -30 && a < b - 20) }' ||
        fail "hum $before -> $after dB: $out"
    grep -q '^  output .*(44100 Hz, 2 channels, 16-bit PCM, 264600 frames)$' <<<"$out" || fail "output: $out"
    grep -q '^  speed      [0-9.]* × real time' <<<"$out" || fail "speed: $out"
    [[ -f "$tmp/d/demo-input.wav" && -f "$tmp/d/demo-cleaned.wav" ]] || fail "files"
    # Without plug-ins the chain cannot run: a failure, not a crash.
    mkdir "$tmp/none"
    "$krs" demo --out "$tmp/d2" --no-default-plugins --plugins "$tmp/none" >/dev/null 2>&1
    [[ $? == 1 ]] || fail "demo without plug-ins did not fail with 1"
    # --hum 50 with a space; --quiet says nothing; the temporary folder goes
    # unless kept, and a kept one is named.
    mkdir "$tmp/t"
    out="$(TMPDIR="$tmp/t" "$krs" demo --hum 60 --seconds 2)" || fail "demo --hum 60 exited $?"
    grep -q 'with 60 Hz mains hum' <<<"$out" || fail "--hum 60: $out"
    [[ -z "$(ls -A "$tmp/t")" ]] || fail "the demo left $(ls -A "$tmp/t")"
    [[ -z "$(TMPDIR="$tmp/t" "$krs" demo --quiet --seconds 1 2>&1)" ]] || fail "--quiet printed"
    out="$(TMPDIR="$tmp/t" "$krs" demo --keep --seconds 1)" || fail "demo --keep exited $?"
    kept="$(sed -n 's/^  files      kept in //p' <<<"$out")"
    [[ -n "$kept" && -f "$kept/demo-cleaned.wav" && "$kept" == "$tmp/t/"* ]] || fail "--keep: $out"
    ;;
batch)
    make_input "$tmp/one.wav"
    mkdir -p "$tmp/in" "$tmp/more"
    for name in a b c; do cp "$tmp/one.wav" "$tmp/in/$name.wav"; done
    echo "not audio" >"$tmp/in/broken.wav"
    cp "$tmp/one.wav" "$tmp/more/d.wav"
    echo "$tmp/more/d.wav" >"$tmp/list"
    err="$("$krs" convert "$tmp/in" --files-from "$tmp/list" --out "$tmp/out/new" --rate 32000 --jobs 3 2>&1 >"$tmp/summary")"
    status=$?
    [[ $status == 1 ]] || fail "a batch with a failing file exited $status"
    [[ "$(wc -l <<<"$err")" == 1 && "$err" == "krs: $tmp/in/broken.wav: cannot read it: "* ]] || fail "errors: $err"
    grep -qx 'converted 4 of 5 files, 1 failed; 3 workers; .*' "$tmp/summary" || fail "summary: $(cat "$tmp/summary")"
    [[ "$(ls -A "$tmp/out/new" | tr '\n' ' ')" == 'a.wav b.wav c.wav d.wav ' ]] ||
        fail "outputs: $(ls -A "$tmp/out/new")"
    [[ "$(audio_of "$tmp/out/new/d.wav")" == '32000 Hz, 2 channels, 16 bits' ]] || fail "d.wav"
    # Resuming leaves finished outputs alone.
    rm "$tmp/in/broken.wav" "$tmp/out/new/b.wav"
    touch -d '2001-01-01' "$tmp/out/new/a.wav"
    "$krs" convert "$tmp/in" --out "$tmp/out/new" --rate 32000 --skip-existing --quiet || fail "resume exited $?"
    [[ "$(stat -c %Y "$tmp/out/new/a.wav")" == "$(date -d 2001-01-01 +%s)" ]] || fail "a.wav rewritten"
    [[ -f "$tmp/out/new/b.wav" ]] || fail "b.wav not made again"
    # Two shards together make the whole batch, each file once.
    for k in 1 2; do
        "$krs" clean "$tmp/in" "$tmp/more/d.wav" --out "$tmp/shard$k" --shard "$k/2" --quiet || fail "shard $k exited $?"
    done
    [[ "$(ls "$tmp/shard1" | tr '\n' ' ')" == 'a.wav c.wav ' && "$(ls "$tmp/shard2" | tr '\n' ' ')" == 'b.wav d.wav ' ]] ||
        fail "shards: $(ls "$tmp/shard1") / $(ls "$tmp/shard2")"
    # Two inputs of one name in different shards: each shard refuses the
    # batch, as the whole batch would be refused.
    mkdir -p "$tmp/same/a" "$tmp/same/b"
    cp "$tmp/one.wav" "$tmp/same/a/x.wav"
    cp "$tmp/one.wav" "$tmp/same/b/x.wav"
    printf '%s\n' "$tmp/same/a/x.wav" "$tmp/same/b/x.wav" >"$tmp/same.list"
    for k in 1 2; do
        "$krs" convert --files-from "$tmp/same.list" --out "$tmp/same/out" --shard "$k/2" --quiet 2>/dev/null
        status=$?
        [[ $status == 2 ]] || fail "shard $k of a clashing list exited $status"
    done
    [[ ! -e "$tmp/same/out/x.wav" ]] || fail "a clashing shard wrote its output"
    batch_long_names
    # The default job count is the processors this process may run on.
    if command -v taskset >/dev/null && [[ "$(nproc)" -ge 2 ]]; then
        out="$(taskset -c 0,1 "$krs" convert "$tmp/in" "$tmp/more/d.wav" --out "$tmp/aff" --rate 32000)" ||
            fail "under taskset exited $?"
        grep -q '^converted 4 of 4 files; 2 workers;' <<<"$out" || fail "2 processors: $out"
    fi
    # Partials of a process of this host that is gone are removed by the next
    # run into the folder; those of other hosts and of live processes stay.
    host="$(hostname | cut -c1-32 | tr -c 'A-Za-z0-9\n' '_')"
    sleep 0 & dead=$!
    wait $dead
    mkdir -p "$tmp/stale"
    for name in ".krs-partial-$host-$dead-0.wav" ".krs-partial-otherhost-$dead-0.wav" ".krs-partial-$host-$$-3.wav"; do
        echo partial >"$tmp/stale/$name"
    done
    "$krs" convert "$tmp/more/d.wav" --out "$tmp/stale" --quiet || fail "run into the stale folder exited $?"
    [[ "$(ls -A "$tmp/stale" | LC_ALL=C sort)" == "$(printf '%s\n' ".krs-partial-$host-$$-3.wav" \
                                                      ".krs-partial-otherhost-$dead-0.wav" d.wav | LC_ALL=C sort)" ]] ||
        fail "after the run: $(ls -A "$tmp/stale")"
    # A list from standard input, with comments and empty lines.
    printf '# the list\n\n%s\n#%s\n' "$tmp/more/d.wav" "$tmp/in/a.wav" |
        "$krs" convert --files-from - --out "$tmp/stdin" --quiet || fail "--files-from - exited $?"
    [[ "$(ls -A "$tmp/stdin")" == d.wav ]] || fail "from standard input: $(ls -A "$tmp/stdin")"
    # Folders with their subfolders, mirrored under --out.
    mkdir -p "$tmp/tree/sub/deeper"
    cp "$tmp/one.wav" "$tmp/tree/top.wav"
    cp "$tmp/one.wav" "$tmp/tree/sub/deeper/low.wav"
    "$krs" convert "$tmp/tree" --out "$tmp/flat" --quiet || fail "a tree without --recursive exited $?"
    [[ "$(cd "$tmp/flat" && find . -type f | sort | tr '\n' ' ')" == './top.wav ' ]] || fail "flat: $(find "$tmp/flat")"
    "$krs" convert "$tmp/tree" --out "$tmp/mirror" --recursive --quiet || fail "--recursive exited $?"
    [[ "$(cd "$tmp/mirror" && find . -type f | sort | tr '\n' ' ')" == './sub/deeper/low.wav ./top.wav ' ]] ||
        fail "mirror: $(find "$tmp/mirror")"
    ;;
clean-report)
    command -v sox >/dev/null || { echo "skipped: no sox"; exit 77; }
    make_input "$tmp/in.wav"
    # Mains hum at 50 Hz with clicks: found, filtered, counted.
    out="$("$krs" clean "$tmp/in.wav" "$tmp/c.wav")" || fail "clean exited $?"
    read -r before after clicks <<<"$(sed -nE 's/.*; hum 50 Hz \(found\) (-?[0-9.]+) dB -> (-?[0-9.]+) dB, ([0-9]+) clicks repaired, hiss off, 0 clipped$/\1 \2 \3/p' <<<"$out")"
    [[ -n "$clicks" ]] || fail "report: $out"
    awk -v b="$before" -v a="$after" 'BEGIN { exit !(b > -34 && b < -30 && a < b - 10) }' || fail "hum $before -> $after: $out"
    # 24 clicks on both channels: counted per channel.
    [[ $clicks -ge 48 && $clicks -le 60 ]] || fail "clicks: $out"
    out="$("$krs" clean "$tmp/in.wav" "$tmp/c.wav" --crackle off -v)" || fail "exit $?"
    grep -q '^  clicks     off$' <<<"$out" || fail "crackle off: $out"
    grep -q '^  hum level  -3[0-9.]* dB before, -[4-9][0-9.]* dB after' <<<"$out" || fail "verbose hum: $out"
    grep -q '^  hum        50 Hz, found in the first 2.0 s of sound: 50/100/150 Hz stand' <<<"$out" || fail "verbose: $out"
    # The same after 0.2 s of digital silence: the silence does not decide.
    sox "$tmp/in.wav" "$tmp/lead.wav" pad 0.2
    out="$("$krs" clean "$tmp/lead.wav" "$tmp/c.wav")" || fail "exit $?"
    grep -q '; hum 50 Hz (found) ' <<<"$out" || fail "silent lead-in: $out"
    # A genuine 100 Hz tone with no hum: the filter stays off and the tone
    # keeps its level.
    sox -n -r 44100 -b 16 -c 1 "$tmp/tone.wav" synth 3 sine 100 gain -10
    out="$("$krs" clean "$tmp/tone.wav" "$tmp/tone.c.wav")" || fail "exit $?"
    grep -q '; no hum found, hum filter off' <<<"$out" || fail "tone: $out"
    rms() { sox "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'; }
    awk -v a="$(rms "$tmp/tone.wav")" -v b="$(rms "$tmp/tone.c.wav")" 'BEGIN { exit !(b > 0.99 * a && b < 1.01 * a) }' ||
        fail "the tone's level changed: $(rms "$tmp/tone.wav") -> $(rms "$tmp/tone.c.wav")"
    # Clipping is counted and warned, and the work still succeeds.
    err="$("$krs" clean "$tmp/in.wav" "$tmp/loud.wav" --master 20 2>&1 >"$tmp/loud.out")" || fail "--master 20 exited $?"
    clipped="$(sed -nE 's/.*, ([0-9]+) clipped$/\1/p' "$tmp/loud.out")"
    [[ "$clipped" -gt 1000 ]] || fail "clipping not counted: $(cat "$tmp/loud.out")"
    [[ "$err" == "krs: $tmp/in.wav: warning: $clipped samples clipped at full scale"* ]] || fail "clipping: $err"
    # A cut file: a warning, the audio that is there kept, exit 0.
    head -c 200044 "$tmp/in.wav" >"$tmp/cut.wav"
    err="$("$krs" clean "$tmp/cut.wav" "$tmp/cut.c.wav" 2>&1 >/dev/null)" || fail "a cut input exited $?"
    [[ "$err" == "krs: $tmp/cut.wav: warning: the audio data claims 352800 bytes and the file holds 200000 (cut short?)"* ]] ||
        fail "cut: $err"
    [[ "$(($(stat -c %s "$tmp/cut.c.wav") - $(data_offset "$tmp/cut.c.wav")))" == 200000 ]] ||
        fail "cut output: $(stat -c %s "$tmp/cut.c.wav") bytes, audio from byte $(data_offset "$tmp/cut.c.wav")"
    ;;
precision)
    # A constant three quarters of a 16-bit step above and below zero, in
    # 24 bits: narrowing to 16 keeps the mean (truncation gives 0 and -1).
    for value in 192 -192; do
        bytes="$(printf '\\x%02x\\x%02x\\x%02x' $((value & 255)) $(((value >> 8) & 255)) $(((value >> 16) & 255)))"
        make_wave "$tmp/c24.wav" 44100 1 24 0
        printf "$bytes%.0s" $(seq 20000) >>"$tmp/c24.wav"
        { head -c 4 "$tmp/c24.wav"; le $((36 + 60000)) 4; tail -c +9 "$tmp/c24.wav" | head -c 32; le 60000 4; tail -c +45 "$tmp/c24.wav"; } >"$tmp/c24b.wav"
        "$krs" convert "$tmp/c24b.wav" "$tmp/c16.wav" -b 16 --quiet || fail "24 to 16 exited $?"
        mean="$(audio_bytes "$tmp/c16.wav" | od -An -v -t d2 | awk '{ for (i = 1; i <= NF; i++) { s += $i; n++ } } END { print s / n }')"
        awk -v m="$mean" -v v="$value" 'BEGIN { e = m - v / 256; exit !(e > -0.03 && e < 0.03) }' ||
            fail "$value/256 of a step narrows to a mean of $mean"
    done
    make_input "$tmp/in.wav"
    # An 8-bit source resampled to 16 bits has more than 8 bits of content.
    "$krs" convert "$tmp/in.wav" "$tmp/in8.wav" -b 8 --quiet || fail "to 8 bits exited $?"
    "$krs" convert "$tmp/in8.wav" "$tmp/up.wav" -b 16 -r 48k --no-dither --quiet || fail "8 to 16 exited $?"
    fine="$(audio_bytes "$tmp/up.wav" | od -An -v -t d2 | awk '{ for (i = 1; i <= NF; i++) { n++; if ($i % 256) f++ } } END { print int(100 * f / n) }')"
    [[ $fine -gt 50 ]] || fail "only $fine % of the 16-bit samples are off the 8-bit grid"
    # Widening is exact: 16 to 24 bits and back (rounding alone) is the input.
    "$krs" convert "$tmp/in.wav" "$tmp/w24.wav" -b 24 --quiet || fail "16 to 24 exited $?"
    "$krs" convert "$tmp/w24.wav" "$tmp/w16.wav" -b 16 --no-dither --quiet || fail "24 to 16 exited $?"
    cmp -s <(audio_bytes "$tmp/in.wav") <(audio_bytes "$tmp/w16.wav") || fail "16 to 24 to 16 is not exact"
    # Dither is for rounding error: 16-bit content in 24 bits narrows back
    # exactly with it too, while content between the 16-bit steps gets it.
    "$krs" convert "$tmp/w24.wav" "$tmp/d16.wav" -b 16 --quiet || fail "with dither exited $?"
    cmp -s "$tmp/w16.wav" "$tmp/d16.wav" || fail "dither changed samples that were on the 16-bit steps"
    "$krs" convert "$tmp/in.wav" "$tmp/r24.wav" -b 24 -r 48k --quiet || fail "to 24 bits at 48 kHz exited $?"
    "$krs" convert "$tmp/r24.wav" "$tmp/n16.wav" -b 16 --no-dither --quiet || fail "24 to 16 exited $?"
    "$krs" convert "$tmp/r24.wav" "$tmp/t16.wav" -b 16 --quiet || fail "24 to 16 with dither exited $?"
    cmp -s "$tmp/n16.wav" "$tmp/t16.wav" && fail "--no-dither made no difference"
    # More than two channels mix down to two.
    make_wave "$tmp/six.wav" 44100 6 16 4410
    "$krs" convert "$tmp/six.wav" "$tmp/two.wav" -c 2 --quiet || fail "6 to 2 channels exited $?"
    [[ "$(audio_of "$tmp/two.wav")" == '44100 Hz, 2 channels, 16 bits' ]] || fail "6 to 2: $(audio_of "$tmp/two.wav")"
    ;;
progress)
    command -v script >/dev/null || { echo "skipped: no script"; exit 77; }
    "$krs" demo --quiet --seconds 150 --out "$tmp/gen" || fail "demo exited $?"
    # In a pseudo-terminal 40 columns wide: every drawing of the bar fits.
    script -qfec "stty cols 40 rows 10; '$krs' convert '$tmp/gen/demo-input.wav' '$tmp/o.wav' -r 48k --taps 1024" \
        "$tmp/typescript" >/dev/null || fail "convert in a terminal exited $?"
    grep -q '%' "$tmp/typescript" || fail "no bar was drawn: $(cat -v "$tmp/typescript")"
    # The bar's drawings, each after a return and an erase; the summary
    # line on standard output is the program's own.
    widest="$(sed 's/\x1b\[K//g' "$tmp/typescript" | tr '\r' '\n' |
              awk '/^\[[#.]/ { if (length($0) > m) m = length($0) } END { print m + 0 }')"
    [[ $widest -gt 0 ]] || fail "no bar in $(cat -v "$tmp/typescript")"
    [[ $widest -le 39 ]] || fail "a line of $widest columns: $(cat -v "$tmp/typescript")"
    ;;
play)
    make_input "$tmp/in.wav"
    # ALSA's null device needs no sound card; the command ends with the
    # output's finished notification.
    "$krs" play "$tmp/in.wav" --device null --eq 3,2,1,0,0,0,0,1,2,3 --master -6 --quiet || fail "play exited $?"
    "$krs" play "$tmp/in.wav" --device null --effect hum --level 100 --quiet || fail "play hum exited $?"
    err="$("$krs" play "$tmp/in.wav" --device no-such-device 2>/dev/null)"
    [[ $? == 1 ]] || fail "a missing device did not fail"
    ;;
fixtures)
    # Every file made by public tools is read, converted and cleaned (and
    # played on the null device where the audio output is built) without a
    # failure or a warning; the format plug-ins' files where those are built.
    sound_files="$("$krs" formats)"
    for src in "$fixtures"/*.wav "$fixtures"/*.mp3 "$fixtures"/*.flac "$fixtures"/*.ogg "$fixtures"/*.opus \
               "$fixtures"/*.aiff; do
        case "$src" in
            *.wav) [[ "$(basename "$src")" != alaw.wav ]] || grep -q '"TNSFRD  "' <<<"$sound_files" || continue ;;
            *.mp3) grep -q '"TNMP3RD "' <<<"$sound_files" || continue ;;
            *) grep -q '"TNSFRD  "' <<<"$sound_files" || continue ;;
        esac
        name="$(basename "$src")"
        err="$("$krs" info "$src" 2>&1 >/dev/null)" || fail "info $name: $err"
        for command in convert clean; do
            err="$("$krs" "$command" "$src" "$tmp/any.wav" --quiet 2>&1)" || fail "$command $name: $err"
            [[ -z "$err" ]] || fail "$command $name warned: $err"
        done
        if [[ -n "${KRS_TEST_PLAY:-}" ]]; then
            err="$("$krs" play "$src" --device null --quiet 2>&1)" || fail "play $name: $err"
        fi
    done
    # Each PCM one goes to 48 kHz 24-bit and back, and an independent reader
    # (sox) agrees with what we wrote.
    command -v sox >/dev/null || { echo "skipped: no sox"; exit 77; }
    for name in chunks_after_data extensible float32 info_ffmpeg info_sndfile odd_data pcm16_stereo \
                pcm24 pcm8_mono; do
        src="$fixtures/$name.wav"
        frames="$(sox --i -s "$src")" rate="$(sox --i -r "$src")" bits="$(sox --i -b "$src")"
        "$krs" convert "$src" "$tmp/$name.48.wav" --rate 48000 --bits 24 --quiet || fail "$name: to 48 kHz exited $?"
        [[ "$(sox --i -r "$tmp/$name.48.wav") $(sox --i -b "$tmp/$name.48.wav") $(sox --i -s "$tmp/$name.48.wav")" == \
           "48000 24 $((frames * 48000 / rate))" ]] || fail "$name: sox reads $(sox --i "$tmp/$name.48.wav")"
        # sox decodes our samples to exactly the bytes of our data chunk.
        cmp -s <(audio_bytes "$tmp/$name.48.wav") <(sox "$tmp/$name.48.wav" -t raw -) ||
            fail "$name: sox reads other samples than we wrote"
        back=(--rate "$rate" --bits "$bits")
        [[ "$(sox --i -e "$src")" == *Floating* ]] && back=(--rate "$rate" --float)
        "$krs" convert "$tmp/$name.48.wav" "$tmp/$name.back.wav" "${back[@]}" --quiet || fail "$name: back exited $?"
        [[ "$(sox --i -s "$tmp/$name.back.wav")" == "$frames" ]] || fail "$name: $(sox --i -s "$tmp/$name.back.wav") frames back"
        # Away from the ends (the filter reaches about ten frames in) the
        # round trip is within the resampler's error: 55 dB down, or 30 dB
        # for the 8-bit files, whose own steps are 42 dB down. These files
        # are 40 to 81 frames long, every frame within reach of the ends of
        # the high-quality filter, so the part resampler's round trip is
        # measured (the other's level on a long tone in the resampler case).
        "$krs" convert "$src" "$tmp/$name.p48.wav" --rate 48000 --bits 24 --resampler part --quiet ||
            fail "$name: part to 48 kHz exited $?"
        "$krs" convert "$tmp/$name.p48.wav" "$tmp/$name.back.wav" "${back[@]}" --resampler part --quiet ||
            fail "$name: part back exited $?"
        sox -m -v 1 "$src" -v -1 "$tmp/$name.back.wav" "$tmp/$name.diff.wav" 2>/dev/null
        edge=$((frames >= 40 ? 10 : 8))
        peak="$(sox "$tmp/$name.diff.wav" -n trim ${edge}s $((frames - 2 * edge))s stats 2>&1 |
                awk '/^Pk lev dB/ { m = -999; for (i = 4; i <= NF; i++) if ($i > m) m = $i; print m }')"
        limit=-55
        [[ "$bits" == 8 ]] && limit=-30
        awk -v p="$peak" -v l="$limit" 'BEGIN { exit !(p != "" && p < l) }' ||
            fail "$name: round trip error peaks at $peak dB (limit $limit dB)"
    done
    # The kind of the samples: --bits 32 is integer, --float is float, a
    # 64-bit float source keeps its 64 bits in a plain copy, and the summary
    # says what the file holds.
    while IFS='|' read -r src options expected summary; do
        out="$("$krs" convert "$fixtures/$src" "$tmp/kind.wav" $options)" || fail "$src $options: exit $?"
        [[ "$(sox --i -e "$tmp/kind.wav") $(sox --i -b "$tmp/kind.wav")" == "$expected" ]] ||
            fail "$src $options: $(sox --i -e "$tmp/kind.wav") $(sox --i -b "$tmp/kind.wav")"
        grep -q "$summary" <<<"$out" || fail "$src $options: $out"
    done <<'CASES'
pcm16_stereo.wav|-b 32|Signed Integer PCM 32|, 32-bit PCM)
pcm16_stereo.wav|--float|Floating Point PCM 32|, 32-bit float)
float64.wav||Floating Point PCM 64|, 64-bit float)
float64.wav|-r 48k|Floating Point PCM 32|, 32-bit float)
CASES
    ;;
resampler)
    command -v sox >/dev/null || { echo "skipped: no sox"; exit 77; }
    # A 19 kHz tone lies within the high-quality filter's flat band at 44.1
    # to 48 kHz, which is the default; the part resampler's cut-off takes
    # much of it away. The summary names the one that ran.
    sox -n -r 44100 -b 16 -c 1 "$tmp/t19.wav" synth 1 sine 19000 gain -6
    out="$("$krs" convert "$tmp/t19.wav" "$tmp/hq.wav" --rate 48000)" || fail "hq exited $?"
    [[ "$out" == *"; resampled 44100 Hz to 48000 Hz (hq)" ]] || fail "hq summary: $out"
    out="$("$krs" convert "$tmp/t19.wav" "$tmp/part.wav" --rate 48000 --resampler part)" || fail "part exited $?"
    [[ "$out" == *"; resampled 44100 Hz to 48000 Hz (part, 8 taps)" ]] || fail "part summary: $out"
    read -r in hq part <<<"$(level_db "$tmp/t19.wav" 0.1 0.8) $(level_db "$tmp/hq.wav" 0.1 0.8) $(level_db "$tmp/part.wav" 0.1 0.8)"
    awk -v i="$in" -v h="$hq" -v p="$part" 'BEGIN { d = h - i; exit !(d > -0.1 && d < 0.1 && p < i - 5) }' ||
        fail "19 kHz at $in dB: hq $hq dB, part $part dB"
    # --taps sets the part resampler's length, and alone chooses it.
    out="$("$krs" convert "$tmp/t19.wav" "$tmp/p16.wav" --rate 48000 --resampler part --taps 16)" ||
        fail "--taps 16 exited $?"
    [[ "$out" == *"(part, 16 taps)" ]] || fail "--taps 16 summary: $out"
    "$krs" convert "$tmp/t19.wav" "$tmp/t16.wav" --rate 48000 --taps 16 --quiet || fail "--taps alone exited $?"
    cmp -s "$tmp/p16.wav" "$tmp/t16.wav" || fail "--taps alone is not the part resampler"
    cmp -s "$tmp/p16.wav" "$tmp/part.wav" && fail "--taps 16 made no difference"
    [[ "$(sox --i -s "$tmp/p16.wav") $(sox --i -s "$tmp/hq.wav")" == '48000 48000' ]] ||
        fail "frames: $(sox --i -s "$tmp/p16.wav") $(sox --i -s "$tmp/hq.wav")"
    # In float, 44.1 to 48 kHz and back keeps a 1 kHz tone to within the
    # filter's own error, away from the ends, and the same number of frames.
    sox -n -r 44100 -b 32 -e floating-point -c 1 "$tmp/k1.wav" synth 2 sine 1000 gain -6
    "$krs" convert "$tmp/k1.wav" "$tmp/k48.wav" --rate 48000 --quiet || fail "to 48 kHz exited $?"
    "$krs" convert "$tmp/k48.wav" "$tmp/kb.wav" --rate 44100 --quiet || fail "back exited $?"
    [[ "$(sox --i -s "$tmp/kb.wav")" == 88200 ]] || fail "round trip frames $(sox --i -s "$tmp/kb.wav")"
    sox -m -v 1 "$tmp/k1.wav" -v -1 "$tmp/kb.wav" "$tmp/kd.wav"
    peak="$(sox "$tmp/kd.wav" -n trim 0.25 1.5 stats 2>&1 | awk '/^Pk lev dB/ { print $4 }')"
    awk -v p="$peak" 'BEGIN { exit !(p != "" && p < -110) }' || fail "hq round trip error peaks at $peak dB"
    # clean resamples alike and its detailed report names the resampler.
    out="$("$krs" clean "$tmp/t19.wav" "$tmp/c.wav" --rate 48000 --crackle off -v)" || fail "clean exited $?"
    grep -qx '  resampler  hq, 44100 Hz to 48000 Hz' <<<"$out" || fail "clean -v: $out"
    # Downsampling by 384 times is beyond the high-quality filter: the part
    # resampler makes it with a note, or, with hq named, the file fails.
    sox -n -r 384000 -b 16 -c 1 "$tmp/hi.wav" synth 0.1 sine 100
    out="$("$krs" convert "$tmp/hi.wav" "$tmp/lo.wav" --rate 1000)" || fail "384 kHz to 1 kHz exited $?"
    grep -q '(part, 8 taps); the high-quality resampler does not take 384000 Hz to 1000 Hz .*: the part resampler ran$' <<<"$out" ||
        fail "fall-back: $out"
    [[ "$(sox --i -s "$tmp/lo.wav")" == 100 ]] || fail "fall-back frames $(sox --i -s "$tmp/lo.wav")"
    err="$("$krs" convert "$tmp/hi.wav" "$tmp/lo2.wav" --rate 1000 --resampler hq 2>&1 >/dev/null)"
    status=$?
    [[ $status == 1 && "$(wc -l <<<"$err")" == 1 ]] || fail "hq named: exit $status: $err"
    [[ "$err" == "krs: $tmp/hi.wav: the high-quality resampler does not take 384000 Hz to 1000 Hz"*": --resampler part does" ]] ||
        fail "hq named: $err"
    [[ ! -e "$tmp/lo2.wav" ]] || fail "a failed conversion left its output"
    for command in convert clean; do
        grep -q -- '--resampler NAME *hq (default) or part' <<<"$("$krs" help $command)" || fail "help $command"
    done
    ;;
tags)
    # An ffmpeg-made list before the audio, and a broadcast chunk: both go
    # to a WAVE output byte for byte (the chunk's time reference scaled to
    # the new rate), the list after the audio where the writer puts it.
    "$krs" convert "$fixtures/info_ffmpeg.wav" "$tmp/ff.wav" --rate 48000 --quiet || fail "info_ffmpeg exited $?"
    cmp -s <(chunk_of "$fixtures/info_ffmpeg.wav" LIST) <(chunk_of "$tmp/ff.wav" LIST) || fail "info_ffmpeg: list changed"
    [[ "$(tag_line "$tmp/ff.wav" tags)" == 'INFO list after the audio' && "$(tag_line "$tmp/ff.wav" title)" == 'Before Data' ]] ||
        fail "info_ffmpeg: $("$krs" tags "$tmp/ff.wav")"
    "$krs" convert "$fixtures/bext.wav" "$tmp/bx.wav" --rate 16000 --bits 24 --quiet || fail "bext exited $?"
    cmp -s <(chunk_of "$fixtures/bext.wav" LIST) <(chunk_of "$tmp/bx.wav" LIST) || fail "bext: list changed"
    cmp -s <(chunk_of "$fixtures/bext.wav" bext | head -c 338) <(chunk_of "$tmp/bx.wav" bext | head -c 338) &&
        cmp -s <(chunk_of "$fixtures/bext.wav" bext | tail -c +347) <(chunk_of "$tmp/bx.wav" bext | tail -c +347) ||
        fail "bext: chunk changed"
    [[ "$(chunk_of "$tmp/bx.wav" bext | od -An -t u8 -j 338 -N 8 | tr -d ' ')" == 192000 ]] ||
        fail "bext: time reference $(chunk_of "$tmp/bx.wav" bext | od -An -t u8 -j 338 -N 8)"
    if command -v ffprobe >/dev/null; then
        probe() { ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 "$1" | LC_ALL=C sort; }
        diff <(probe "$fixtures/bext.wav" | grep -v time_reference) <(probe "$tmp/bx.wav" | grep -v time_reference) >&2 ||
            fail "bext: ffprobe reads other tags"
        grep -qx 'TAG:time_reference=192000' <<<"$(probe "$tmp/bx.wav")" || fail "bext: ffprobe: $(probe "$tmp/bx.wav")"
    fi
    # --no-tags: neither list nor chunk.
    "$krs" convert "$fixtures/bext.wav" "$tmp/none.wav" --no-tags --quiet || fail "--no-tags exited $?"
    [[ -z "$(chunk_of "$tmp/none.wav" LIST | head -c 1)" && -z "$(chunk_of "$tmp/none.wav" bext | head -c 1)" ]] ||
        fail "--no-tags kept tags"
    grep -q '^tags: *no INFO list' <<<"$("$krs" tags "$tmp/none.wav")" || fail "--no-tags: $("$krs" tags "$tmp/none.wav")"
    # A batch carries each file's own tags; clean carries them too.
    mkdir "$tmp/in"
    cp "$fixtures/info_ffmpeg.wav" "$fixtures/bext.wav" "$tmp/in/"
    "$krs" clean "$tmp/in" --out "$tmp/out" --rate 44100 --quiet || fail "batch exited $?"
    [[ "$(tag_line "$tmp/out/info_ffmpeg.wav" title)|$(tag_line "$tmp/out/bext.wav" title)" == 'Before Data|With Bext' ]] ||
        fail "batch titles: $(tag_line "$tmp/out/info_ffmpeg.wav" title)|$(tag_line "$tmp/out/bext.wav" title)"
    [[ -n "$(chunk_of "$tmp/out/bext.wav" bext | head -c 1)" && -z "$(chunk_of "$tmp/out/info_ffmpeg.wav" bext | head -c 1)" ]] ||
        fail "batch: the bext chunk went to the wrong file"
    if ! have_plugin TNMP3RD || ! have_plugin TNSFRD || ! have_plugin TNSFWR; then
        echo "skipped: MP3 and FLAC tags (the format plug-ins are not built)"
        echo "ok: $case"
        exit 0
    fi
    # Tags that readers answer become the INFO list that krs tags shows:
    # ID3v1, ID3v2 (UTF-8 text, in a UTF-8 locale), ID3v1 after MPEG in RIFF,
    # FLAC comments.
    while IFS='|' read -r src title artist track year genre; do
        LC_ALL=C.UTF-8 "$krs" convert "$fixtures/$src" "$tmp/$src.wav" --quiet || fail "$src exited $?"
        got="$(tag_line "$tmp/$src.wav" title)|$(tag_line "$tmp/$src.wav" artist)|$(tag_line "$tmp/$src.wav" track)|$(tag_line "$tmp/$src.wav" year)|$(tag_line "$tmp/$src.wav" genre)"
        [[ "$got" == "$title|$artist|$track|$year|$genre" ]] || fail "$src: $got"
        if command -v ffprobe >/dev/null; then
            [[ "$(ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 "$tmp/$src.wav")" == "$title" ]] ||
                fail "$src: ffprobe reads the title $(ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 "$tmp/$src.wav")"
        fi
    done <<'CASES'
id3v1.mp3|Version One|Old Artist|7|1999|Rock (17)
id3v2.mp3|Version Two|New Artist||||
id3v24_utf8.mp3|Jökulsárlón|日本語|4|2012|Jazz (8)
rmp3.wav|Riff Title|Riff Artist|5|2001|Rock (17)
flac16_tags.flac|Flac Sixteen|Lossless|2|2004|Rock (17)
CASES
    "$krs" convert "$fixtures/flac16_tags.flac" "$tmp/bare.wav" --no-tags --quiet || fail "flac --no-tags exited $?"
    grep -q '^tags: *no INFO list' <<<"$("$krs" tags "$tmp/bare.wav")" || fail "flac --no-tags: $("$krs" tags "$tmp/bare.wav")"
    # WAVE to FLAC: the list's fields become the FLAC file's comments; the
    # broadcast chunk has no place there, and the summary says so.
    "$krs" convert "$fixtures/info_sndfile.wav" "$tmp/s.flac" --quiet || fail "to flac exited $?"
    [[ "$(tag_line "$tmp/s.flac" title)|$(tag_line "$tmp/s.flac" artist)|$(tag_line "$tmp/s.flac" year)" == 'After Data|Sndfile Writer|2004' ]] ||
        fail "to flac: $("$krs" tags "$tmp/s.flac")"
    if command -v ffprobe >/dev/null; then
        grep -qx 'TAG:date=2004-06-30' <<<"$(ffprobe -v error -show_entries format_tags -of default=nw=1 "$tmp/s.flac")" ||
            fail "to flac: ffprobe: $(ffprobe -v error -show_entries format_tags -of default=nw=1 "$tmp/s.flac")"
    fi
    out="$("$krs" convert "$fixtures/bext.wav" "$tmp/b.flac")" || fail "bext to flac exited $?"
    [[ "$out" == *"; the bext chunk is left out: only a WAVE output holds it" ]] || fail "bext to flac: $out"
    [[ "$(tag_line "$tmp/b.flac" title)" == 'With Bext' ]] || fail "bext to flac: $("$krs" tags "$tmp/b.flac")"
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
