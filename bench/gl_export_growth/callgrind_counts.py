#!/usr/bin/env python3
"""Instruction counts per layer of the GLSL growth shapes under callgrind,
one export each, collecting only the measured call (MeasuredExport), so a
loaded machine gives the same figures as a quiet one.

  bench/gl_export_growth/callgrind_counts.py build-bench/bin [--full] [SHAPE ...]

The chip is 32 unless ORV_BENCH_CHIP names another (it reaches the benchmark).

By default the big shapes run at sizes callgrind finishes in minutes;
--full takes the issue's sizes (an hour or more under callgrind).

Per shape and size: the whole export and its layers, from the inclusive
counts of the layers' entry functions: front end (parse and checks),
GL-to-IL (the rest of the program link around the front end and the
hardware compile: translation, link, back-end records), IL reader (CFG built
from the IL), optimiser (the rest of the hardware compile), VLIW
(scheduling, allocation, assembly); "other" is the export's own reading and
disassembly. Then each layer's ratio per doubling of the shape's size.
"""
import os
import re
import subprocess
import sys
import tempfile

SHAPES = [
    ("NestedLoops", [50, 100, 200]),
    ("TernaryChain", [100, 200, 400]),
    ("NestedIfs", [250, 500, 1000]),
    ("LocalArray", [1024, 2048, 4096]),
    ("Statements", [1000, 2000, 4000]),
    ("SequentialIfs", [1000, 2000, 4000]),
    ("SequentialLoops", [1000, 2000, 4000]),
    ("ClipDistance", [1 << 10, 1 << 20, 1 << 28]),
]
FULL = {"LocalArray": [1024, 4096, 65536], "Statements": [1000, 10000, 100000],
        "SequentialIfs": [1000, 10000, 100000], "SequentialLoops": [1000, 10000, 100000]}
# Layer -> entry functions (demangled name prefixes), inclusive counts summed.
LAYERS = [
    ("front end", ["orv::glsl::CompileShaderFrontEnd("]),
    ("IL reader", ["orv::sc::CfgBuildFromIl("]),
    ("VLIW", ["orv::sc::(anonymous namespace)::ScheduleInstructions(", "orv::sc::AssignRegistersBase(",
              "orv::sc::AssembleProgram("]),
]
COMPILE = "SCCompileShader"
LINK = "orv::SCL::LinkProgramStages("


def inclusive(out):
    """Inclusive instructions by function name."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out], capture_output=True,
                          text=True).stdout
    counts = {}
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+) \([^)]*\)\s+\S*?:(.*?)(?: \[.*\])?$", line) or re.match(
            r"\s*([\d,]+)\s+\S*?:(.*?)(?: \[.*\])?$", line)
        if m:
            counts[m.group(2)] = max(counts.get(m.group(2), 0), int(m.group(1).replace(",", "")))
    return counts


def layer(counts, prefixes):
    return sum(v for k, v in counts.items() if any(k.startswith(p) for p in prefixes))


def measure(bindir, shape, n):
    out = os.path.join(tempfile.mkdtemp(prefix="cg"), "cg.out")
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--toggle-collect=MeasuredExport",
           os.path.join(bindir, "gl_export_growth_bench"), f"--benchmark_filter=^BM_{shape}/{n}/"]
    r = subprocess.run(cmd, capture_output=True, text=True, check=True)
    total = int(re.search(r"Collected : (\d+)", r.stderr).group(1))
    answered = re.search(r"answered=(\d)", r.stdout)
    counts = inclusive(out)
    row = {"total": total, "answered": answered.group(1) if answered else "?"}
    for name, prefixes in LAYERS:
        row[name] = layer(counts, prefixes)
    compile_ = layer(counts, [COMPILE])
    row["optimiser"] = max(compile_ - row["IL reader"] - row["VLIW"], 0)
    # The translation to IL, the link and the back end's records: the link's work around the front end and the compile.
    row["GL-to-IL"] = max(layer(counts, [LINK]) - row["front end"] - compile_, 0)
    row["other"] = max(total - layer(counts, [LINK]), 0)
    return row


COLUMNS = ["total", "front end", "GL-to-IL", "IL reader", "optimiser", "VLIW", "other"]


def main():
    args = sys.argv[1:]
    full = "--full" in args
    args = [a for a in args if a != "--full"]
    bindir = args[0] if args else "build-bench/bin"
    wanted = set(args[1:])
    print(f"{'shape':16s} {'n':>9s} ans " + " ".join(f"{c:>13s}" for c in COLUMNS))
    for shape, sizes in SHAPES:
        if wanted and shape not in wanted:
            continue
        if full:
            sizes = FULL.get(shape, sizes)
        rows = []
        for n in sizes:
            row = measure(bindir, shape, n)
            rows.append(row)
            print(f"{shape:16s} {n:9d} {row['answered']:>3s} " + " ".join(f"{row[c]:13d}" for c in COLUMNS),
                  flush=True)
        for (a, ra), (b, rb) in zip(zip(sizes, rows), zip(sizes[1:], rows[1:])):
            # Work per doubling: the ratio taken to the power of the doublings between the sizes.
            doublings = max((b // a).bit_length() - 1, 1)
            ratios = " ".join(f"{(rb[c] / ra[c]) ** (1 / doublings) if ra[c] else 0:13.2f}" for c in COLUMNS)
            print(f"{'  per doubling':16s} {b:9d}     {ratios}")


if __name__ == "__main__":
    main()
