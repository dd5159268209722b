#!/usr/bin/env python3
"""Old-against-new benchmark runs on a shared, noisy machine.

Runs each case once per variant per round, alternating the variants' order
from round to round, pinned to one core, and prints per benchmark the median
CPU time (process CPU time: time waiting for the core is not counted, kernel
work such as page faults is), its range, the ratio to the first variant, and
per executable the minor page faults and system time. --time real takes
the wall time instead (for work spread over several cores).

  bench/common/ab_runs.py --rounds 7 --cpu 7 \\
      old=/tmp/base-rel/bin new=build-rel/bin new-thp=build-rel/bin:GLIBC_TUNABLES=glibc.malloc.hugetlb=1 \\
      --case 'sc_opt_vn_bench:BM_NumberShader/1000$' --case 'il_translate_bench:BM_Translate/100000$'

A variant is LABEL=BINDIR, optionally followed by :NAME=VALUE,... for its
environment.
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import tempfile
import time


def parse_variant(text):
    label, rest = text.split("=", 1)
    bindir, _, envs = rest.partition(":")
    env = dict(e.split("=", 1) for e in envs.split(",") if e)
    return label, bindir, env


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("variants", nargs="+", help="LABEL=BINDIR[:NAME=VALUE,...]")
    ap.add_argument("--case", action="append", required=True, help="EXECUTABLE:BENCHMARK_FILTER")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--cpu", default="7", help="core to pin to")
    ap.add_argument("--json", help="also write every sample here")
    ap.add_argument("--time", choices=["cpu", "real"], default="cpu",
                    help="the time taken from each benchmark: process CPU time or wall time")
    args = ap.parse_args()
    variants = [parse_variant(v) for v in args.variants]
    cases = [c.split(":", 1) for c in args.case]
    samples = {}  # (name, label) -> [value]
    units = {}
    out = os.path.join(tempfile.mkdtemp(prefix="ab_runs"), "out.json")
    for r in range(args.rounds):
        order = variants if r % 2 == 0 else variants[::-1]
        for exe, flt in cases:
            for label, bindir, extra in order:
                env = dict(os.environ, **extra)
                cmd = ["taskset", "-c", args.cpu, os.path.join(bindir, exe), f"--benchmark_filter={flt}",
                       f"--benchmark_out={out}", "--benchmark_out_format=json"]
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                with open(out) as f:
                    for b in json.load(f)["benchmarks"]:
                        if "cpu_time" not in b:  # complexity fits (BigO, RMS)
                            continue
                        samples.setdefault((b["name"], label), []).append(b[args.time + "_time"])
                        units[b["name"]] = b["time_unit"]
                samples.setdefault((exe + " minor faults", label), []).append(after.ru_minflt - before.ru_minflt)
                samples.setdefault((exe + " system s", label), []).append(after.ru_stime - before.ru_stime)
        print(f"round {r + 1}/{args.rounds} {time.strftime('%H:%M:%S')} load {os.getloadavg()[0]:.1f}", flush=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({f"{n}|{l}": v for (n, l), v in samples.items()}, f)
    labels = [v[0] for v in variants]
    for name in sorted({n for n, _ in samples}):
        cells, medians = [name.ljust(44)], []
        for label in labels:
            v = samples.get((name, label))
            if not v:
                continue
            m = statistics.median(v)
            medians.append(m)
            cells.append(f"{label} {m:.4g} [{min(v):.4g}-{max(v):.4g}]{' ' + units.get(name, '')}")
        if len(medians) > 1 and medians[0]:
            cells.append("ratio " + " ".join(f"{m / medians[0]:.3f}" for m in medians[1:]))
        print("  ".join(cells))


if __name__ == "__main__":
    main()
