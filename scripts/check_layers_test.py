#!/usr/bin/env python3
"""The layer check against the project's layer list, on scratch trees: one
include per case, which the check must accept or reject."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_layers.py")
RULES = os.path.join(HERE, "layers.txt")


def run_check(files):
    """Writes {path: text} into a scratch tree and runs the check on it."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, "--rules", RULES, root], capture_output=True, text=True)
        return done.returncode, done.stdout


# (including file, included header, accepted)
CASES = [
    ("sc/core/ir.cpp", "sc/core/arena.h", True),
    ("sc/core/ir.cpp", "analysis/util/hash.h", True),
    ("sc/opt/gvn.cpp", "sc/core/ir.h", True),
    ("sc/target/kivo/model.cpp", "sc/vliw/emit.h", True),
    ("sc/driver/passes.cpp", "sc/target/kivo/model.h", True),
    ("sc/core/ir.cpp", "sc/target/kivo/model.h", False),
    ("sc/core/ir.cpp", "sc/ilreader/reader.h", False),
    ("sc/opt/gvn.cpp", "sc/vliw/emit.h", False),
    ("sc/vliw/emit.cpp", "sc/driver/passes.h", False),
    ("sc/core/ir.cpp", "glsl/tree/types.h", False),
    ("sc/core/ir.cpp", "gl/compiler/translate.h", False),
    ("sc/opt/gvn.cpp", "analysis/vliw/checks.h", False),
    ("glsl/parse/parser.cpp", "sc/core/ir.h", False),
    ("glsl/tree/tree.cpp", "gl/compiler/translate.h", False),
    ("glsl/tree/tree.cpp", "glsl/parse/lexer.h", False),
    ("gl/compiler/translate.cpp", "glsl/tree/types.h", True),
    ("gl/compiler/translate.cpp", "gl/program/link.h", False),
    ("gl/compiler/translate.cpp", "arb/arb_compiler.h", False),
    ("gl/program/link.cpp", "gl/compiler/translate.h", True),
    ("gl/backend/backend.cpp", "sc/core/sc_interface.h", True),
    ("gl/backend/backend.cpp", "sc/core/cfg/cfg.h", False),
    ("gl/backend/backend.cpp", "gl/program/link.h", False),
    ("analysis/vliw/walk.cpp", "analysis/api/exports.h", False),
    ("analysis/stats/final_stats.cpp", "analysis/api/stats_seam.h", False),
    ("analysis/companion/kind.cpp", "analysis/api/front_end_driver.h", False),
    ("analysis/stats/final_stats.cpp", "analysis/api.h", True),
    ("ilasm/run.cpp", "analysis/il/il_tokens.h", False),
    ("ilasm/tests/run_test.cpp", "analysis/il/il_tokens.h", True),
    # Test headers: only for test code.
    ("sc/core/ir.cpp", "sc/core/tests/test_chip.h", False),
    ("sc/core/tests/ir_test.cpp", "sc/core/tests/test_chip.h", True),
    ("sc/opt/tests/gvn_test.cpp", "sc/core/tests/test_chip.h", True),
    ("sc/core/tests/ir_test.cpp", "sc/opt/gvn.h", False),
    # A folder without a rule.
    ("newarea/thing.cpp", "sc/core/ir.h", False),
]


class LayerCheck(unittest.TestCase):
    def test_each_edge(self):
        for source, header, accepted in CASES:
            with self.subTest(source=source, header=header):
                status, out = run_check({source: f'#include "{header}"\n', "sc/core/arena.h": ""})
                self.assertEqual(status, 0 if accepted else 1, out)
                if not accepted:
                    self.assertIn(source + ":", out)

    def test_relative_include_is_resolved_beside_the_file(self):
        status, out = run_check({"glsl/tree/a.cpp": '#include "../../sc/core/ir.h"\n', "sc/core/ir.h": ""})
        self.assertEqual(status, 1, out)
        status, out = run_check({"glsl/parse/a.cpp": '#include "parser.hpp"\n'})  # generated: not ours
        self.assertEqual(status, 0, out)

    def test_angle_includes_of_project_folders_count(self):
        status, out = run_check({"sc/core/ir.cpp": "#include <sc/opt/gvn.h>\n#include <vector>\n"})
        self.assertEqual(status, 1, out)


if __name__ == "__main__":
    unittest.main()
