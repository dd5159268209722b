#!/usr/bin/env python3
"""Instruction counts of the nested-constructs assembly benchmark under
callgrind, one iteration each, collecting only the assembly driver, so a
loaded machine gives the same figures as a quiet one.

  bench/vliw_asm/callgrind_counts.py build-bench/bin

Prints per size the instructions with and without constructs, then the
ratios the targets read: per doubling of the shader, and constructs against
the same instructions in plain blocks.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sc_peephole"))
from callgrind_counts import count  # noqa: E402

ASSEMBLE = "orv::sc::AssembleProgram(orv::sc::CFG*, int*, int, orv::sc::AfterAssemblyCheck*)"
SIZES = [500, 1000, 2000, 4000]


def main():
    bindir = sys.argv[1] if len(sys.argv) > 1 else "build-bench/bin"
    ir = {}
    for n in SIZES:
        for constructs in (0, 1):
            ir[(n, constructs)] = count(bindir, "vliw_asm_bench", f"BM_AssembleNestedConstructs/{n}/{constructs}",
                                        [ASSEMBLE])
        print(f"{n:5d} plain {ir[(n, 0)]:12.0f} constructs {ir[(n, 1)]:12.0f}", flush=True)
    for constructs, label in ((0, "plain"), (1, "constructs")):
        doubling = " ".join(f"{ir[(b, constructs)] / ir[(a, constructs)]:.2f}" for a, b in zip(SIZES, SIZES[1:]))
        print(f"{label:10s} per doubling {doubling}")
    print("constructs / plain " + " ".join(f"{ir[(n, 1)] / ir[(n, 0)]:.2f}" for n in SIZES))


if __name__ == "__main__":
    main()
