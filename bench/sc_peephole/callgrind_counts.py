#!/usr/bin/env python3
"""Instruction counts of the peephole benchmarks under callgrind, one
iteration each, collecting only the measured call (the pass's Run, the
table's build, a Kivo compiler's creation and destruction), so a loaded
machine gives the same figures as a quiet one.

  bench/sc_peephole/callgrind_counts.py build-bench/bin

Prints per case the instructions, then the ratios the targets read: each
family's pass against the floor at the same size, per doubling, and the
table build against creating and destroying a Kivo compiler, and the pass's
share of a whole target-11 compile of the bundled lighting shader.
"""
import os
import re
import subprocess
import sys
import tempfile

RUN = "orv::sc::PeepholeOptimizer::Run()"
SIZES = [1024, 2048, 4096, 8192]
# (label, executable, benchmark, collected functions)
FAMILIES = [
    ("floor", "peephole_bench", "BM_PeepholeFloor", [RUN]),
    ("generated", "peephole_bench", "BM_PeepholePass", [RUN]),
    ("compare-select", "peephole_bench", "BM_PeepholeCompareSelect", [RUN]),
    ("compare-select floor", "peephole_bench", "BM_PeepholeCompareSelectFloor", [RUN]),
    ("memory", "peephole_bench", "BM_PeepholeMemoryFamilies", [RUN]),
    ("mixed roots", "peephole_bench", "BM_PeepholeMixedRoots", [RUN]),
    ("rule families", "rule_families_bench", "BM_RuleFamilies", [RUN]),
    ("rule families floor", "rule_families_bench", "BM_RuleFamiliesFloor", [RUN]),
]
SINGLE = [
    ("table build", "peephole_bench", "BM_BuildProductTable", ["orv::sc::PeepholeTableInit(orv::sc::PeepholePatternTable*)"]),
    ("kivo create+destroy", "peephole_bench", "BM_CreateDestroyKivo", ["SCCreateCompiler", "SCDestroyCompiler"]),
]


def calls(out, function):
    """How many times the profile entered function (summed over its callers)."""
    tree = subprocess.run(["callgrind_annotate", "--tree=caller", "--threshold=100", out], capture_output=True, text=True).stdout
    total, callers = 0, []
    for line in tree.splitlines():
        if "< " in line:
            callers.append(line)
            continue
        if "*  " in line and line.split("*  ", 1)[1].split(" [")[0].endswith(":" + function):
            for c in callers:
                m = re.search(r"\(([\d,]+)x\)", c)
                total += int(m.group(1).replace(",", "")) if m else 0
        callers = []
    return total


def count(bindir, exe, bench, functions, min_time="0"):
    """Instructions per call of the collected functions: one iteration for
    the pass (its program is made outside), many for the short single cases
    (the first call's one-time work is then spread out)."""
    out = os.path.join(tempfile.mkdtemp(prefix="cg"), "cg.out")
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"]
    cmd += [f"--toggle-collect={f}" for f in functions]
    cmd += [os.path.join(bindir, exe), f"--benchmark_filter=^{bench}$", f"--benchmark_min_time={min_time}"]
    r = subprocess.run(cmd, capture_output=True, text=True, check=True)
    m = re.search(r"Collected : (\d+)", r.stderr)
    n = calls(out, functions[0]) or 1
    return int(m.group(1)) / n


def lighting_share(bindir):
    """The pass's inclusive instructions as a share of the whole target-11
    compile of the lighting shader, both from one profile."""
    out = os.path.join(tempfile.mkdtemp(prefix="cg"), "cg.out")
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--toggle-collect=SCCompileShader",
           os.path.join(bindir, "peephole_bench"), "--benchmark_filter=^BM_LightingCompileTarget11$",
           "--benchmark_min_time=0"]
    r = subprocess.run(cmd, capture_output=True, text=True, check=True)
    total = int(re.search(r"Collected : (\d+)", r.stderr).group(1))
    tree = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out], capture_output=True,
                          text=True).stdout
    for line in tree.splitlines():
        # The product's step (table, optimizer and its run) as the driver calls it.
        if ":orv::sc::RunPeepholePass(" in line:
            return int(line.split()[0].replace(",", "")) / total
    return 0.0


def main():
    bindir = sys.argv[1] if len(sys.argv) > 1 else "build-bench/bin"
    ir = {}
    for label, exe, bench, fns in FAMILIES:
        for n in SIZES:
            ir[(label, n)] = count(bindir, exe, f"{bench}/{n}", fns)
            print(f"{label:22s} {n:5d} {ir[(label, n)]:14.0f}", flush=True)
    for label, exe, bench, fns in SINGLE:
        ir[label] = count(bindir, exe, bench, fns, min_time="1")
        print(f"{label:22s} {ir[label]:20.0f}", flush=True)
    print()
    for label, _, _, _ in FAMILIES:
        doubling = " ".join(f"{ir[(label, b)] / ir[(label, a)]:.2f}" for a, b in zip(SIZES, SIZES[1:]))
        floor = " ".join(f"{ir[(label, n)] / ir[('floor', n)]:.1f}" for n in SIZES)
        print(f"{label:22s} per doubling {doubling}   x floor {floor}")
    for label, own in (("compare-select", "compare-select floor"), ("rule families", "rule families floor")):
        own_floor = " ".join(f"{ir[(label, n)] / ir[(own, n)]:.1f}" for n in SIZES)
        print(f"{label:22s} x its own programs' floor {own_floor}")
    print(f"table build / kivo create+destroy {ir['table build'] / ir['kivo create+destroy']:.2f}")
    print(f"peephole share of the lighting compile (target 11) {100 * lighting_share(bindir):.1f} %")


if __name__ == "__main__":
    main()
