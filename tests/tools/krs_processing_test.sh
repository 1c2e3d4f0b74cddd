#!/usr/bin/env bash
# Runs the krs tool's processing commands as a user would: convert, clean,
# info, play and demo on WAVE files the tool itself generates, batches with
# failing files, resumption and shards, and the command-line errors.
# usage: krs_processing_test.sh PATH_TO_KRS CASE [FIXTURE_DIR]
set -uo pipefail
krs="$1"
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
data_offset() {
    local at=12 id size
    while id="$(dd if="$1" bs=1 skip=$at count=4 2>/dev/null)" && [[ -n "$id" ]]; do
        size="$(field "$1" $((at + 4)) 4)"
        [[ "$id" == data ]] && { echo $((at + 8)); return; }
        at=$((at + 8 + size + size % 2))
    done
    echo 0
}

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
    # Each line: a command line that must be refused with exit 2 and one line.
    while IFS= read -r line; do
        [[ -z "$line" ]] && continue
        eval "set -- $line"
        err="$("$krs" "$@" 2>&1 >/dev/null)"
        status=$?
        [[ $status == 2 ]] || fail "'$line' exited $status: $err"
        [[ "$(wc -l <<<"$err")" == 1 && "$err" == "krs: "* ]] || fail "'$line' said: $err"
    done <<EOF_CASES
convert
convert $tmp/in.wav
convert $tmp/in.wav $tmp/a.wav $tmp/b.wav
convert $tmp/in.wav $tmp/out.wav --rate 12
convert $tmp/in.wav $tmp/out.wav --rate 48k
convert $tmp/in.wav $tmp/out.wav --bits 12
convert $tmp/in.wav $tmp/out.wav --channels 3
convert $tmp/in.wav $tmp/out.wav --float --bits 16
convert $tmp/in.wav $tmp/out.wav --colour red
convert $tmp/in.wav $tmp/out.wav --shard 1/2
convert $tmp/in.wav --out $tmp/o --shard 3/2
convert $tmp/in.wav --out $tmp/o --jobs 0
convert --files-from $tmp/missing-list --out $tmp/o
convert $tmp $tmp/out.wav
convert $tmp/in.wav $tmp/../$(basename $tmp)/in.wav
clean $tmp/in.wav $tmp/out.wav --hum 70
clean $tmp/in.wav $tmp/out.wav --crackle loud
clean $tmp/in.wav $tmp/out.wav --eq 1,2,3
play
play $tmp/in.wav --effect echo
play $tmp/in.wav --level 10
info
info $tmp/in.wav $tmp/in.wav
demo --seconds 0
--plugins
EOF_CASES
    [[ ! -e "$tmp/out.wav" && ! -e "$tmp/o" ]] || fail "a refused command wrote something"
    ;;
info)
    make_input "$tmp/in.wav"
    out="$("$krs" info "$tmp/in.wav")" || fail "info exited $?"
    grep -qx 'audio       44100 Hz, 2 channels, 16 bits' <<<"$out" || fail "audio: $out"
    grep -qx 'duration    2.000 s' <<<"$out" || fail "duration: $out"
    grep -qx 'title       in' <<<"$out" || fail "title from the file name: $out"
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
    "$krs" --plugins "$tmp/none" info "$tmp/in.wav" >/dev/null 2>&1 && fail "read without plug-ins"
    ;;
convert)
    make_input "$tmp/in.wav"
    "$krs" convert "$tmp/in.wav" "$tmp/48.wav" --rate 48000 --bits 24 --quiet || fail "exit $?"
    [[ "$(audio_of "$tmp/48.wav")" == '48000 Hz, 2 channels, 24 bits' ]] || fail "48k: $(audio_of "$tmp/48.wav")"
    # Exactly the input's length at the new rate: 2 s, 6 bytes a frame, the writer's header.
    [[ "$(stat -c %s "$tmp/48.wav")" == $((written_header + 96000 * 6)) ]] || fail "48k size $(stat -c %s "$tmp/48.wav")"
    "$krs" convert "$tmp/48.wav" "$tmp/mono.wav" --channels 1 --float --quiet || fail "exit $?"
    [[ "$(audio_of "$tmp/mono.wav")" == '48000 Hz, 1 channel, 32 bits' ]] || fail "mono: $(audio_of "$tmp/mono.wav")"
    "$krs" info "$tmp/mono.wav" | grep -q 'IEEE float' || fail "not float"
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
    ;;
clean)
    make_input "$tmp/in.wav"
    "$krs" clean "$tmp/in.wav" "$tmp/clean.wav" --quiet || fail "exit $?"
    # Nothing lost at the end despite the click remover's block.
    [[ "$(stat -c %s "$tmp/clean.wav")" == $(($(stat -c %s "$tmp/in.wav") - 44 + written_header)) ]] ||
        fail "length changed"
    cmp -s <(tail -c +45 "$tmp/in.wav") <(tail -c +$((written_header + 1)) "$tmp/clean.wav") &&
        fail "nothing was cleaned"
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
    "$krs" demo --out "$tmp/d2" --plugins "$tmp/none" >/dev/null 2>&1
    [[ $? == 1 ]] || fail "demo without plug-ins did not fail with 1"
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
    grep -qx 'converted 4 of 5 files, 1 failed; .*' "$tmp/summary" || fail "summary: $(cat "$tmp/summary")"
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
    # Files made by public tools: each PCM one goes to 48 kHz 24-bit and back,
    # and an independent reader (sox) agrees with what we wrote.
    command -v sox >/dev/null || { echo "skipped: no sox"; exit 77; }
    for name in chunks_after_data extensible float32 info_ffmpeg info_sndfile odd_data pcm16_stereo \
                pcm24 pcm8_mono; do
        src="$fixtures/$name.wav"
        frames="$(sox --i -s "$src")" rate="$(sox --i -r "$src")" bits="$(sox --i -b "$src")"
        "$krs" convert "$src" "$tmp/$name.48.wav" --rate 48000 --bits 24 --quiet || fail "$name: to 48 kHz exited $?"
        [[ "$(sox --i -r "$tmp/$name.48.wav") $(sox --i -b "$tmp/$name.48.wav") $(sox --i -s "$tmp/$name.48.wav")" == \
           "48000 24 $((frames * 48000 / rate))" ]] || fail "$name: sox reads $(sox --i "$tmp/$name.48.wav")"
        # sox decodes our samples to exactly the bytes of our data chunk.
        cmp -s <(tail -c +$(($(data_offset "$tmp/$name.48.wav") + 1)) "$tmp/$name.48.wav") \
               <(sox "$tmp/$name.48.wav" -t raw -) ||
            fail "$name: sox reads other samples than we wrote"
        back=(--rate "$rate" --bits "$bits")
        [[ "$(sox --i -e "$src")" == *Floating* ]] && back=(--rate "$rate" --float)
        "$krs" convert "$tmp/$name.48.wav" "$tmp/$name.back.wav" "${back[@]}" --quiet || fail "$name: back exited $?"
        [[ "$(sox --i -s "$tmp/$name.back.wav")" == "$frames" ]] || fail "$name: $(sox --i -s "$tmp/$name.back.wav") frames back"
        # Away from the ends (the filter reaches about ten frames in) the
        # round trip is within the resampler's error: 55 dB down, or 30 dB
        # for the 8-bit files, whose own steps are 42 dB down.
        sox -m -v 1 "$src" -v -1 "$tmp/$name.back.wav" "$tmp/$name.diff.wav" 2>/dev/null
        edge=$((frames >= 40 ? 10 : 8))
        peak="$(sox "$tmp/$name.diff.wav" -n trim ${edge}s $((frames - 2 * edge))s stats 2>&1 |
                awk '/^Pk lev dB/ { m = -999; for (i = 4; i <= NF; i++) if ($i > m) m = $i; print m }')"
        limit=-55
        [[ "$bits" == 8 ]] && limit=-30
        awk -v p="$peak" -v l="$limit" 'BEGIN { exit !(p != "" && p < l) }' ||
            fail "$name: round trip error peaks at $peak dB (limit $limit dB)"
    done
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
