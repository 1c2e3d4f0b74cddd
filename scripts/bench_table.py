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
    return 0

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
