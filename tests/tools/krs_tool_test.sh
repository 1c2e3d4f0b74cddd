#!/usr/bin/env bash
# Runs the krs host tool as a user would and checks what it prints.
# usage: krs_tool_test.sh PATH_TO_KRS CASE [TEST_MODULE_DIR]
set -uo pipefail
krs="$1"
case="$2"
modules="${3:-}"

fail() { echo "FAILED: $*"; exit 1; }

# The top-level chunks of a RIFF file, one "ID SIZE OFFSET" line each (the
# offset of the chunk's data), walked as a RIFF reader walks them.
riff_chunks() {
    local file="$1" pos=12 total id size
    total="$(stat -c %s "$file")"
    while (( pos + 8 <= total )); do
        id="$(dd if="$file" bs=1 skip="$pos" count=4 status=none)"
        size="$(od -An -tu4 -j "$((pos + 4))" -N4 "$file" | tr -d ' ')"
        echo "$id $size $((pos + 8))"
        pos=$((pos + 8 + size + (size & 1)))
    done
}
# Four bytes of a little-endian number, for building files.
le32() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) \
                        $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }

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
    grep -q '(230)' <<<"$("$krs" --version)" || fail "--version"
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
        grep -qF -- "$text" <<<"$("$krs" help "$command")" || fail "krs help $command does not say '$text'"
    done <<'EOF_TEXTS'
clean|0 still
clean|repairs clicks: 'off' leaves the audio alone
clean|10 dB above the median level of the 20 Hz around it
clean|0 (and up to 5) the narrowest
clean|the samples clipped
clean|--crackle-repair METHOD
clean|least-squares autoregressive interpolation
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
    plugins="$(dirname "$krs")/../lib/krsstrmu/plugins"
    for f in "$fixtures"/*.wav "$fixtures"/*.mp3 "$fixtures"/*.flac "$fixtures"/*.ogg "$fixtures"/*.opus \
             "$fixtures"/*.aiff; do
        "$krs" tags "$f" >/dev/null || fail "krs tags $(basename "$f") exited $?"
    done
    out="$("$krs" tags "$fixtures/info_sndfile.wav")" || fail "exit $?"
    grep -qx 'tags:      INFO list after the audio' <<<"$out" || fail "sndfile list: $out"
    grep -qx 'title:     After Data' <<<"$out" || fail "sndfile title: $out"
    grep -qx 'year:      2004-06-30' <<<"$out" || fail "sndfile year: $out"
    grep -qx 'copyright: Nobody' <<<"$out" || fail "sndfile copyright: $out"
    grep -qx 'data size: 160' <<<"$out" || fail "sndfile data size: $out"
    # ffmpeg puts its list before the audio, where the library's WAVE reader
    # does not look: the tool shows it all the same.
    out="$("$krs" tags "$fixtures/info_ffmpeg.wav")" || fail "exit $?"
    grep -qx 'tags:      INFO list before the audio' <<<"$out" || fail "ffmpeg list: $out"
    grep -qx 'title:     Before Data' <<<"$out" && grep -qx 'artist:    Ffmpeg Writer' <<<"$out" &&
        grep -qx 'comment:   first' <<<"$out" || fail "ffmpeg tags: $out"
    out="$("$krs" tags "$fixtures/id3v1.mp3")" || fail "exit $?"
    grep -qx 'genre:     Rock (17)' <<<"$out" || fail "mp3 genre: $out"
    grep -qx 'track:     7' <<<"$out" || fail "mp3 track: $out"
    out="$("$krs" tags "$fixtures/rmp3.wav")" || fail "exit $?"
    grep -q '^tags:      ID3v1 tag after the RIFF form' <<<"$out" && grep -qx 'title:     Riff Title' <<<"$out" ||
        fail "rmp3 tag: $out"
    grep -q '^format:    RIFF WAVE, format tag 0x0055' <<<"$("$krs" tags "$fixtures/mpeg_in_wave.wav")" ||
        fail "mpeg in wave format"
    # Tags of the reader plug-ins are shown, and said not to be edited.
    if [[ -f "$plugins/mp3_reader.so" && -f "$plugins/sndfile_reader.so" ]]; then
        out="$("$krs" tags "$fixtures/id3v2.mp3")" || fail "exit $?"
        grep -qx 'tags:      ID3v2 tag (shown, not edited)' <<<"$out" &&
            grep -qx 'title:     Version Two' <<<"$out" || fail "ID3v2: $out"
        out="$("$krs" tags "$fixtures/flac16_tags.flac")" || fail "exit $?"
        grep -qx 'tags:      FLAC tags (shown, not edited)' <<<"$out" &&
            grep -qx 'title:     Flac Sixteen' <<<"$out" || fail "FLAC: $out"
    else
        echo "skipped: ID3v2 and FLAC tags (the reader plug-ins are not built)"
    fi
    grep -q 'MP3 ID3v2, FLAC and Ogg tags are shown but not edited' <<<"$(tr -s ' \n' '  ' <<<"$("$krs" tags --help)")" ||
        fail "--help"
    ;;
tags-edit)
    fixtures="$(dirname "$0")/../fixtures"
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp" "$home"' EXIT
    cp "$fixtures/pcm16_stereo.wav" "$fixtures/id3v2.mp3" "$fixtures/chunks_after_data.wav" "$tmp/"
    cp "$fixtures/id3v2.mp3" "$tmp/untagged.mp3"
    "$krs" tags "$tmp/pcm16_stereo.wav" --set "title=Set Here" artist=Me year=1999 genre=17 track=1 ||
        fail "wav --set exited $?"
    out="$("$krs" tags "$tmp/pcm16_stereo.wav")"
    grep -qx 'title:     Set Here' <<<"$out" && grep -qx 'year:      1999' <<<"$out" &&
        grep -qx 'genre:     Rock (17)' <<<"$out" && grep -qx 'track:     1' <<<"$out" ||
        fail "wav after --set: $out"
    # An empty value removes the field.
    "$krs" tags "$tmp/pcm16_stereo.wav" --set artist= || fail "removing exited $?"
    grep -q '^artist:' <<<"$("$krs" tags "$tmp/pcm16_stereo.wav")" && fail "artist not removed"
    size="$(stat -c %s "$tmp/id3v2.mp3")"
    "$krs" tags "$tmp/id3v2.mp3" --set track=4 title=Added || fail "mp3 --set exited $?"
    grep -qx 'track:     4' <<<"$("$krs" tags "$tmp/id3v2.mp3")" || fail "mp3 track"
    [[ "$(stat -c %s "$tmp/id3v2.mp3")" == $((size + 128)) ]] || fail "tag not appended"
    "$krs" tags "$tmp/id3v2.mp3" --strip-id3 || fail "--strip-id3 exited $?"
    [[ "$(stat -c %s "$tmp/id3v2.mp3")" == "$size" ]] || fail "tag not stripped"
    # A strip with nothing to strip changes nothing.
    for f in untagged.mp3 pcm16_stereo.wav; do
        before="$(md5sum < "$tmp/$f")"
        "$krs" tags "$tmp/$f" --strip-id3 >/dev/null || fail "strip of nothing in $f exited $?"
        [[ "$(md5sum < "$tmp/$f")" == "$before" ]] || fail "strip of nothing changed $f"
    done
    # A list with chunks after it: the file is rewritten, every chunk kept.
    "$krs" tags "$tmp/chunks_after_data.wav" --set title=x || fail "list not last: exit $?"
    layout="$(riff_chunks "$tmp/chunks_after_data.wav" | sed 's/ [0-9]*$//' | tr '\n' '|')"
    [[ "$layout" == 'fmt  16|data 160|note 3|LIST 30|JUNK 4|' ]] || fail "list not last: $layout"
    grep -qx 'title:     x' <<<"$("$krs" tags "$tmp/chunks_after_data.wav")" || fail "list not last: title"
    # Errors: one line naming the file and the cause, and a failing exit.
    err="$("$krs" tags "$tmp/missing.wav" 2>&1 >/dev/null)" && fail "missing file accepted"
    [[ "$err" == "krs: $tmp/missing.wav: no such file" ]] || fail "missing: $err"
    # A file cut inside its data chunk: a list after its end would be read as audio.
    head -c 100 "$fixtures/pcm16_stereo.wav" > "$tmp/cut.wav"
    before="$(md5sum < "$tmp/cut.wav")"
    err="$("$krs" tags "$tmp/cut.wav" --set title=Hello 2>&1)" && fail "save into a cut file accepted"
    [[ "$(wc -l <<<"$err")" == 1 && "$err" == "krs: $tmp/cut.wav: "* ]] || fail "cut: $err"
    [[ "$(md5sum < "$tmp/cut.wav")" == "$before" ]] || fail "cut file changed"
    ;;
tags-rewrite)
    fixtures="$(dirname "$0")/../fixtures"
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp" "$home"' EXIT
    export LC_ALL=C.UTF-8
    # The data chunk's bytes.
    audio() {
        local id size offset
        read -r id size offset < <(riff_chunks "$1" | grep '^data ')
        tail -c +"$((offset + 1))" "$1" | head -c "$size" | md5sum
    }
    f="$tmp/ffmpeg.wav"
    cp "$fixtures/info_ffmpeg.wav" "$f"
    before="$(audio "$f")"
    "$krs" tags "$f" --set title=Björk artist=日本語 track=3 || fail "--set exited $?"
    [[ "$(audio "$f")" == "$before" ]] || fail "the audio bytes changed"
    out="$("$krs" tags "$f")"
    grep -qx 'tags:      INFO list before the audio' <<<"$out" && grep -qx 'title:     Björk' <<<"$out" &&
        grep -qx 'artist:    日本語' <<<"$out" && grep -qx 'comment:   first' <<<"$out" || fail "read back: $out"
    if command -v ffprobe >/dev/null; then
        probe="$(ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 "$f")"
        for want in 'TAG:title=Björk' 'TAG:artist=日本語' 'TAG:track=3' 'TAG:comment=first'; do
            grep -qxF "$want" <<<"$probe" || fail "ffprobe has no $want: $probe"
        done
    else
        echo "skipped: ffprobe is not installed, the ffprobe check of the edited file"
    fi
    # A chosen code page writes its own bytes.
    "$krs" tags "$f" --codepage 1252 --set title=Café || fail "--codepage exited $?"
    LC_ALL=C grep -q $'Caf\xE9' "$f" || fail "not written in code page 1252"
    grep -qx 'title:     Café' <<<"$("$krs" tags "$f" --codepage 1252)" || fail "1252 read back"

    # A rewrite killed half-way leaves the original (here the kernel stops
    # the process when the temporary file passes 64 KiB).
    big="$tmp/big.wav"
    {
        printf 'RIFF'; le32 $((4 + 24 + 30 + 8 + 1048576)); printf 'WAVEfmt '; le32 16
        printf '\x01\x00\x02\x00\x44\xac\x00\x00\x10\xb1\x02\x00\x04\x00\x10\x00'
        printf 'LIST'; le32 22; printf 'INFOINAM'; le32 9; printf 'Original\0\0'
        printf 'data'; le32 1048576; head -c 1048576 /dev/urandom
    } > "$big"
    before="$(md5sum < "$big")"
    { (ulimit -f 64; exec "$krs" tags "$big" --set title=Killed); status=$?; } 2>/dev/null
    (( status > 128 )) || fail "the rewrite was not killed (exit $status)"
    [[ "$(md5sum < "$big")" == "$before" ]] || fail "a killed rewrite changed the original"
    grep -qx 'title:     Original' <<<"$("$krs" tags "$big")" || fail "original title lost"
    "$krs" tags "$big" --set title=Finished || fail "the next rewrite exited $?"
    grep -qx 'title:     Finished' <<<"$("$krs" tags "$big")" || fail "the next rewrite"
    ;;
tags-errors)
    fixtures="$(dirname "$0")/../fixtures"
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp" "$home"' EXIT
    export LC_ALL=C.UTF-8
    cp "$fixtures/pcm16_stereo.wav" "$tmp/p.wav"
    cp "$fixtures/id3v1.mp3" "$tmp/s.mp3"
    cp "$fixtures/flac16_tags.flac" "$tmp/t.flac"
    # Every --set is checked before anything is written: each of these is a
    # usage error (exit 2) naming its limit, and leaves the file as it was.
    while IFS='|' read -r file args want; do
        before="$(md5sum < "$tmp/$file")"
        read -ra words <<<"$args"
        err="$("$krs" tags "$tmp/$file" "${words[@]}" 2>&1 >/dev/null)"
        status=$?
        [[ "$status" == 2 ]] || fail "$file $args: exit $status ($err)"
        [[ "$(wc -l <<<"$err")" == 1 && "$err" == *"$want"* ]] || fail "$file $args: '$err'"
        [[ "$(md5sum < "$tmp/$file")" == "$before" ]] || fail "$file $args changed the file"
    done <<'CASES'
p.wav|--set colour=red|unknown field 'colour'
p.wav|--set title=Partial colour=red|unknown field 'colour'
p.wav|--set title=Partial year=soon|a year is a whole number
p.wav|--set title|NAME=VALUE
p.wav|--set title=a title=b|title is given twice
p.wav|--codepage 1252 --set title=日本語|code page 1252, which cannot hold
p.wav|--codepage 99999 --set title=x|--codepage takes a code page number
p.wav|--codepage 12345 --set title=x|not a code page this system converts
s.mp3|--set title=Partial year=12345|a year of at most 4 digits
s.mp3|--set track=300|track numbers 1 to 255
s.mp3|--set genre=Nonesuch|only the genres of the genre table
s.mp3|--set title=日本語|Latin-1, which cannot hold
s.mp3|--set title=x --strip-id3|give one of them
t.flac|--set title=x|shown, not edited
CASES
    # What the formats hold goes in whole: a track on a WAVE file too.
    "$krs" tags "$tmp/p.wav" --set title=X track=1 || fail "title and track exited $?"
    out="$("$krs" tags "$tmp/p.wav")"
    grep -qx 'title:     X' <<<"$out" && grep -qx 'track:     1' <<<"$out" || fail "title and track: $out"
    "$krs" tags "$tmp/s.mp3" --set artist=Björk genre=jazz || fail "Latin-1 artist exited $?"
    tail -c 128 "$tmp/s.mp3" | LC_ALL=C grep -q $'Bj\xF6rk' || fail "ID3v1 text not in Latin-1"
    grep -qx 'genre:     Jazz (8)' <<<"$("$krs" tags "$tmp/s.mp3")" || fail "genre by name"
    ;;
*)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
