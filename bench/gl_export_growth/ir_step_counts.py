#!/usr/bin/env python3
"""Live IR instructions (and phis among them) after each compile step of the
nested-loops shape, at doubling depths, with each step's ratio per doubling:
the step whose count grows faster than the depth is the one that multiplies
the IR, every later pass pays for it.

  bench/gl_export_growth/ir_step_counts.py build-dev/bin [DEPTH ...]

Uses orvane-analyze --il for the shape's IL and scc --print-ir on chip 32
for the IR after every step (one instruction a line, indented).
"""
import os
import subprocess
import sys
import tempfile


def nested_loops(n):
    s = "void main() {\n  float a = 0.0;\n"
    for i in range(n):
        s += f"for (int i{i} = 0; i{i} < 2; i{i}++) {{\n"
    s += "a += 1.0;\n" + "}\n" * n
    return s + "  gl_FragColor = vec4(a);\n}\n"


def step_counts(bindir, n, tmp):
    frag = os.path.join(tmp, f"loops{n}.frag")
    il = os.path.join(tmp, f"loops{n}.il")
    with open(frag, "w") as f:
        f.write(nested_loops(n))
    with open(il, "w") as f:
        subprocess.run([os.path.join(bindir, "orvane-analyze"), "--il", frag], stdout=f, check=True)
    listing = subprocess.run([os.path.join(bindir, "scc"), "--chip", "32", "--print-ir", il],
                             capture_output=True, text=True).stdout
    steps = []
    for line in listing.splitlines():
        if line.startswith("== "):
            steps.append([line[3:], 0, 0])
        elif steps and line.startswith("  "):
            steps[-1][1] += 1
            steps[-1][2] += "IrPhi" in line
    return steps


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    depths = [int(a) for a in sys.argv[2:]] or [16, 32, 64]
    with tempfile.TemporaryDirectory() as tmp:
        runs = [step_counts(sys.argv[1], n, tmp) for n in depths]
    print(f"{'step':30s}" + "".join(f"{'insts/phis ' + str(n):>20s}" for n in depths) + "  ratio")
    for i, (name, _, _) in enumerate(runs[0]):
        row = [r[i] if i < len(r) else [name, 0, 0] for r in runs]
        cells = "".join(f"{f'{c[1]}/{c[2]}':>20s}" for c in row)
        ratio = row[-1][1] / row[-2][1] if len(row) > 1 and row[-2][1] else 0.0
        print(f"{name:30s}{cells}  {ratio:.2f}")


if __name__ == "__main__":
    main()
