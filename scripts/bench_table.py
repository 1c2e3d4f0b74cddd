#!/usr/bin/env python3
"""Prints one table from Google Benchmark JSON files.

A benchmark named GROUP@IMPL[/ARGS] is one implementation of a job: IMPL
"krs" is ours, any other is a peer doing the same job on the same input.
Rows of one GROUP and ARGS are printed together; each peer's row gives the
ratio peer time / our time (above 1: we are faster). Counters a benchmark
sets (allocations per packet, SNR, x real time) are printed as they are.
Benchmarks without '@' are printed alone. Aggregates (median, p99) that a
benchmark reports with repetitions keep their own names. A peer's row with
the counter target_ratio says, after its ratio, whether ours met that target
(ratio at least target_ratio) or missed it.
"""
import json
import sys
from collections import OrderedDict

SKIP = {"name", "run_name", "run_type", "repetitions", "repetition_index",
        "threads", "iterations", "real_time", "cpu_time", "time_unit",
        "family_index", "per_family_instance_index", "aggregate_name",
        "aggregate_unit", "error_occurred", "error_message"}

def key_of(name):
    if "@" not in name:
        return name, "", ""
    group, rest = name.split("@", 1)
    impl, _, args = rest.partition("/")
    return group, impl, args

def fmt_time(value, unit):
    return f"{value:,.1f} {unit}"

def main(paths):
    rows = OrderedDict()
    for path in paths:
        try:
            with open(path) as handle:
                text = handle.read()
            if not text.strip():
                continue  # a benchmark whose cases the filter left out writes nothing
            data = json.loads(text)
        except (OSError, ValueError) as error:
            print(f"bench_table: {path}: {error}", file=sys.stderr)
            continue
        for bench in data.get("benchmarks", []):
            if bench.get("error_occurred"):
                print(f"bench_table: {bench['name']}: {bench.get('error_message')}", file=sys.stderr)
                continue
            group, impl, args = key_of(bench["name"])
            rows.setdefault((group, args), []).append((impl, bench))
    print(f"{'benchmark':<58} {'impl':<14} {'time':>16} {'ratio':>8}  counters")
    print("-" * 110)
    for (group, args), impls in rows.items():
        ours = next((b for i, b in impls if i == "krs"), None)
        for impl, bench in sorted(impls, key=lambda x: (x[0] != "krs", x[0])):
            label = group + ("/" + args if args else "")
            ratio = ""
            verdict = ""
            if ours is not None and impl != "krs" and ours["real_time"] > 0 \
                    and ours.get("time_unit") == bench.get("time_unit"):
                value = bench['real_time'] / ours['real_time']
                ratio = f"{value:.2f}"
                target = bench.get("target_ratio")
                if isinstance(target, (int, float)):
                    verdict = f"{'met' if value >= target else 'missed'} (target {target:g}), "
            counters = verdict + ", ".join(
                f"{k}={v:.4g}" for k, v in bench.items()
                if k not in SKIP and isinstance(v, (int, float)))
            print(f"{label:<58} {impl or '-':<14} "
                  f"{fmt_time(bench['real_time'], bench.get('time_unit', 'ns')):>16} "
                  f"{ratio:>8}  {counters}")
    print_targets(rows)
    return 0


def print_targets(rows):
    """The performance targets, each beside the figure that decides it.

    Dehum: ours at least target_ratio (6) x as fast as sox's notch chain net
    of a copy. Declick (the new repair, one thread each): at least 3 x as
    fast as adeclick net of a copy, an SNR after repair 2 dB above its, and
    95 % of the clicks cut by 20 dB or more. HqResample: faster than soxr HQ
    with the quality figures at least as good (pass-band deviation, stop
    band, SNR of a 1 kHz sine). Width kernels: at least half the speed of a
    memcpy of the same output bytes. Decode: krs at least as fast as the
    faster of sox and ffmpeg, whole processes. ConvertBatch: the batch's
    speed-up at least 0.9 of plain parallel copies'.
    """
    lines = []

    def say(name, ok, text):
        lines.append(f"{'met   ' if ok else 'MISSED'}  {name:<44} {text}")

    for (group, args), impls in rows.items():
        by = {impl: bench for impl, bench in impls}
        ours = by.get("krs")
        if ours is None:
            continue
        label = group + ("/" + args if args else "")
        for impl, bench in by.items():
            target = bench.get("target_ratio")
            if impl != "krs" and isinstance(target, (int, float)) and ours["real_time"] > 0:
                ratio = bench["real_time"] / ours["real_time"]
                say(label, ratio >= target, f"{ratio:.2f} x {impl} (target {target:g} x)")
        if group == "Declick" and "adeclick" in by:
            peer = by["adeclick"]
            speed = peer["real_time"] / ours["real_time"] if ours["real_time"] > 0 else 0
            gain = ours.get("snr_after_db", 0) - peer.get("snr_after_db", 0)
            cut = ours.get("cut20_pct", 0)
            say(label + " speed", speed >= 3, f"{speed:.2f} x adeclick (target 3 x)")
            say(label + " SNR", gain >= 2, f"{gain:+.1f} dB over adeclick (target +2 dB)")
            say(label + " clicks cut by 20 dB", cut >= 95, f"{cut:.1f} % (target 95 %, adeclick {peer.get('cut20_pct', 0):.1f} %)")
        if group.startswith("HqResample") and "soxr_hq" in by:
            peer = by["soxr_hq"]
            speed = ours.get("out_frames_per_s", 0) / peer["out_frames_per_s"] if peer.get("out_frames_per_s") else 0
            quality = (ours.get("pass_dev_dB", 9) <= max(peer.get("pass_dev_dB", 0), 0.1) and
                       ours.get("stop_dB", 0) <= min(peer.get("stop_dB", 0), -120) and
                       ours.get("snr_1k_dB", 0) >= max(peer.get("snr_1k_dB", 0), 120))
            say(label, speed >= 1 and quality,
                f"{speed:.2f} x soxr HQ, quality {'as good or better' if quality else 'below'} "
                f"(ours {ours.get('stop_dB', 0):.1f} dB stop, {ours.get('snr_1k_dB', 0):.1f} dB SNR)")
        if group.startswith("Width_") and "x_memcpy" in ours:
            x = ours["x_memcpy"]
            say(label, x >= 0.5, f"{x:.2f} x memcpy of the output bytes (target 0.5)")
        if group.startswith("Decode") and ours["real_time"] > 0:
            peers = [b["real_time"] for i, b in by.items() if i in ("sox", "ffmpeg")]
            if peers:
                ratio = min(peers) / ours["real_time"]
                say(label, ratio >= 1, f"{ratio:.2f} x the faster of sox and ffmpeg (target 1 x)")
        if group == "ConvertBatch" and "of_copy" in ours:
            say(label, ours["of_copy"] >= 0.9,
                f"speed-up {ours.get('speedup', 0):.2f} x, copies {ours.get('copy_speedup', 0):.2f} x: "
                f"{ours['of_copy']:.2f} of it (target 0.9)")
    if lines:
        print()
        print("targets")
        print("-" * 110)
        for line in lines:
            print(line)

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
