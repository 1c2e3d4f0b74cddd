#!/usr/bin/env bash
# Installs the peers the benchmarks compare against when they are missing,
# builds the benchmarks in a Release folder of their own, runs every one and
# prints one table: our figures beside the peers', with ratios.
#
#   scripts/bench.sh [--quick] [FILTER]
#
# FILTER is a Google Benchmark regular expression; --quick runs each case
# briefly (the figures are then rough).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KRS_BUILD_ROOT:-$root/build}/bench"
min_time=0.5
if [[ "${1:-}" == "--quick" ]]; then min_time=0.05; shift; fi
filter="${1:-.}"

peers=(libsamplerate0-dev libsoxr-dev libspeexdsp-dev pkg-config sox libsox-fmt-mp3 ffmpeg lame flac)
need=()
for pkg in "${peers[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
done
if [[ ${#need[@]} -gt 0 ]]; then
    if [[ $(id -u) -eq 0 ]]; then
        echo "== installing ${need[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null
    else
        echo "bench.sh: not root, so the peers ${need[*]} stay missing; their rows are left out" >&2
    fi
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DKRS_BUILD_TESTS=OFF -DKRS_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target krs_benchmarks -j "$(nproc 2>/dev/null || echo 2)"

results=()
for bench in "$build"/bin/*_bench; do
    [[ -x "$bench" ]] || continue
    out="$build/$(basename "$bench").json"
    echo "== $(basename "$bench")" >&2
    (cd "$build" && "$bench" --benchmark_filter="$filter" --benchmark_min_time="$min_time" \
        --benchmark_format=json --benchmark_out="$out" >/dev/null)
    results+=("$out")
done
python3 "$root/scripts/bench_table.py" "${results[@]}"

# Whole processes on the same 60 s stereo 44.1 kHz 16-bit file: krs convert
# against sox and ffmpeg doing the same conversion, and krs batches of 32
# such files on 1, 2, 4 and all cores. Each figure is the best of a few runs
# of the whole command, start-up and file writing included.
echo "== whole processes: krs convert, sox, ffmpeg, krs batches" >&2
cmake --build "$build" --target krs -j "$(( $(nproc 2>/dev/null || echo 2) < 8 ? $(nproc 2>/dev/null || echo 2) : 8 ))" >/dev/null
work="$build/process_bench"
rm -rf "$work" && mkdir -p "$work"
repeats=3
if [[ "$min_time" != 0.5 ]]; then repeats=1; fi
XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
    "$build/bin/krs" demo --quiet --seconds 60 --out "$work/source" >/dev/null
python3 - "$build/bin/krs" "$work" "$repeats" "$filter" <<'PY'
import json, os, re, shutil, subprocess, sys, tempfile, time
krs, work, repeats, pattern = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
source = os.path.join(work, "source", "demo-input.wav")
seconds = 60.0
env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"),
           XDG_CACHE_HOME=os.path.join(work, "cache"))
rows = []

def best(command, clean=None):
    times = []
    for _ in range(repeats):
        if clean:
            clean()
        start = time.perf_counter()
        subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)

def row(name, elapsed, **counters):
    rows.append(dict(name=name, run_name=name, run_type="iteration", iterations=repeats,
                     real_time=elapsed * 1000, cpu_time=elapsed * 1000, time_unit="ms",
                     **counters))

def wanted(name):
    return pattern == "." or re.search(pattern, name)

out = os.path.join(work, "out.wav")
single = [("krs", [krs, "convert", source, out, "--rate", "48000", "--bits", "24", "--quiet"]),
          ("sox", ["sox", source, "-b", "24", out, "rate", "48000"]),
          ("ffmpeg", ["ffmpeg", "-v", "quiet", "-y", "-i", source, "-ar", "48000",
                      "-c:a", "pcm_s24le", out])]
for impl, command in single:
    name = f"Convert44to48x24@{impl}/60s"
    if not wanted(name) or not shutil.which(command[0]):
        continue
    elapsed = best(command, clean=lambda: os.path.exists(out) and os.remove(out))
    row(name, elapsed, x_realtime=seconds / elapsed)

# Decoding to WAVE through the format plug-ins: an MP3 (LAME, 192 kbit/s)
# and a FLAC of the same 60 s, each to a 16-bit WAVE file, as the tool, sox
# and ffmpeg do it.
coded = {}
if shutil.which("lame"):
    coded["Mp3"] = os.path.join(work, "song.mp3")
    subprocess.run(["lame", "--quiet", "-b", "192", source, coded["Mp3"]], check=True)
if shutil.which("flac"):
    coded["Flac"] = os.path.join(work, "take.flac")
    subprocess.run(["flac", "--silent", "--force", "-o", coded["Flac"], source], check=True)
for kind, file in coded.items():
    for impl, command in [("krs", [krs, "convert", file, out, "--quiet"]),
                          ("sox", ["sox", file, "-b", "16", out]),
                          ("ffmpeg", ["ffmpeg", "-v", "quiet", "-y", "-i", file, "-c:a", "pcm_s16le", out])]:
        name = f"Decode{kind}ToWave@{impl}/60s"
        if not wanted(name) or not shutil.which(command[0]):
            continue
        try:
            elapsed = best(command, clean=lambda: os.path.exists(out) and os.remove(out))
        except subprocess.CalledProcessError:
            continue  # a peer built without this format
        row(name, elapsed, x_realtime=seconds / elapsed)

# Batches: the same conversion over many files at 1, 2, 4 … all cores, set
# beside plain parallel copies of the same files at the same counts. A copy
# does no work but moving bytes, so its speed-up is what the machine's memory
# and scheduler allow; the batch should reach at least 0.9 of it at every
# count. Ten times the work of a 30-file batch per run (300 files of 60 s;
# KRS_BENCH_BATCH_FILES sets another count), so that start-up does not decide
# the ratio. Outputs go to a memory file system where there is one: the
# figure is about the tool's scaling, not the disk's.
files = int(os.environ.get("KRS_BENCH_BATCH_FILES", "300" if repeats > 1 else "30"))
scratch = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else work
batch_in = os.path.join(work, "batch_in")
shutil.rmtree(batch_in, ignore_errors=True)
os.makedirs(batch_in)
for i in range(files):
    os.symlink(source, os.path.join(batch_in, f"f{i:03d}.wav"))
inputs = sorted(os.path.join(batch_in, f) for f in os.listdir(batch_in))
batch_out = tempfile.mkdtemp(prefix="krs-bench-batch-", dir=scratch)

def empty_out():
    shutil.rmtree(batch_out, ignore_errors=True)
    os.makedirs(batch_out)

def copies(jobs):
    # jobs processes at once, each copying its share of the files.
    start = time.perf_counter()
    running = [subprocess.Popen(["cp", "-L", "-t", batch_out] + inputs[k::jobs])
               for k in range(jobs)]
    for process in running:
        if process.wait() != 0:
            raise subprocess.CalledProcessError(process.returncode, "cp")
    return time.perf_counter() - start

def best_copies(jobs):
    times = []
    for _ in range(repeats):
        empty_out()
        times.append(copies(jobs))
    return min(times)

try:
    cores = len(os.sched_getaffinity(0))
except AttributeError:
    cores = os.cpu_count() or 1
base = {}
for jobs in sorted({1, 2, 4, cores}):
    if jobs > cores:
        continue
    name = f"ConvertBatch@krs/files:{files}/jobs:{jobs}"
    if not wanted(name):
        continue
    elapsed = best([krs, "convert", batch_in, "--out", batch_out, "--rate", "48000", "--bits", "24",
                    "--jobs", str(jobs), "--quiet"], clean=empty_out)
    copied = best_copies(jobs)
    base.setdefault("krs", elapsed)
    base.setdefault("copy", copied)
    speedup = base["krs"] / elapsed
    copy_speedup = base["copy"] / copied
    share = speedup / copy_speedup
    row(name, elapsed, x_realtime=files * seconds / elapsed, speedup=speedup,
        copy_speedup=copy_speedup, of_copy=share, met=1 if share >= 0.9 else 0)
    row(f"ConvertBatch@copy/files:{files}/jobs:{jobs}", copied, speedup=copy_speedup)
    print(f"batch of {files} at {jobs} jobs: speed-up {speedup:.2f} x, plain copies {copy_speedup:.2f} x, "
          f"{share:.2f} of it: {'met' if share >= 0.9 else 'missed'} (0.9 asked)", file=sys.stderr)
shutil.rmtree(batch_out, ignore_errors=True)
with open(os.path.join(work, "processes.json"), "w") as handle:
    json.dump({"benchmarks": rows}, handle)
PY
python3 "$root/scripts/bench_table.py" "$work/processes.json"
