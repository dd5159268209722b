#!/usr/bin/env python3
"""Fails when a source file includes a header its folder may not use.

usage: check_layers.py [--rules FILE] [ROOT]

ROOT defaults to the repository this script lives in, FILE to layers.txt
beside the script. Every #include "..." (and <...> naming a project folder)
of every source below ROOT is checked against the rules; build folders and
hidden folders are skipped. Exit status 0 when every edge is allowed, 1 when
one is not (each is listed), 2 when the rules cannot be read.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".hh", ".inc", ".def", ".c", ".cc", ".cpp", ".y", ".l")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
TEST_ROOTS = ("fuzz", "bench")


class Rules:
    def __init__(self):
        self.allowed = {}  # unit -> list of patterns
        self.test_extra = {}  # unit -> list of patterns

    def units(self):
        return self.allowed.keys()


def read_rules(path):
    rules = Rules()
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            head, sep, tail = line.partition(":")
            if not sep:
                raise ValueError(f"{path}:{number}: expected 'UNIT: ALLOWED...'")
            head = head.strip()
            patterns = tail.split()
            if head.endswith("(tests)"):
                unit = head[: -len("(tests)")].strip()
                rules.test_extra.setdefault(unit, []).extend(patterns)
            else:
                if head in rules.allowed:
                    raise ValueError(f"{path}:{number}: '{head}' has two rules")
                rules.allowed[head] = patterns
    for unit in rules.test_extra:
        if unit not in rules.allowed:
            raise ValueError(f"{path}: test rule for '{unit}', which has no rule of its own")
    return rules


def unit_of(path, rules):
    """The longest unit that holds `path`, or None."""
    best = None
    for unit in rules.units():
        if path == unit or path.startswith(unit + "/"):
            if best is None or len(unit) > len(best):
                best = unit
    return best


def matches(pattern, unit, target):
    """Whether an allowed pattern admits `target`, a file of `unit`."""
    if pattern == "*":
        return True
    if pattern.endswith("/*"):
        return unit.startswith(pattern[:-1])
    # A unit, or one file of a unit that is otherwise closed.
    return pattern == unit or pattern == target


def is_test_code(path):
    parts = path.split("/")
    return parts[0] in TEST_ROOTS or "tests" in parts[:-1]


def resolve(root, source, target, quoted, top_folders):
    """The include as a path below root, or None when it is not the project's."""
    if quoted:
        local = os.path.normpath(os.path.join(os.path.dirname(source), target))
        if not local.startswith("..") and os.path.isfile(os.path.join(root, local)):
            return local.replace(os.sep, "/")
    first = target.split("/", 1)[0]
    if "/" in target and first in top_folders:
        # Project headers, whether or not the folder exists yet.
        return os.path.normpath(target).replace(os.sep, "/")
    return None


def sources(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def check(root, rules):
    top_folders = {u.split("/", 1)[0] for u in rules.units()}
    problems = []
    edges = 0
    for source in sources(root):
        src_unit = unit_of(source, rules)
        if src_unit is None:
            problems.append(f"{source}: no layer rule covers this folder (add one to the layer list)")
            continue
        test = is_test_code(source)
        allowed = list(rules.allowed[src_unit])
        if test:
            allowed += rules.test_extra.get(src_unit, [])
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(root, source, m.group(2), m.group(1) == '"', top_folders)
                if target is None:
                    continue
                edges += 1
                where = f"{source}:{number}"
                if "tests" in target.split("/")[:-1] and not test:
                    problems.append(f"{where}: production code includes the test header '{target}'")
                    continue
                dst_unit = unit_of(target, rules)
                if dst_unit is None:
                    problems.append(f"{where}: '{target}' is in no layer of the list")
                    continue
                if dst_unit == src_unit or any(matches(p, dst_unit, target) for p in allowed):
                    continue
                problems.append(f"{where}: {src_unit} may not include '{target}' ({dst_unit})")
    return problems, edges


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Checks include edges against the layer list.")
    parser.add_argument("root", nargs="?", default=os.path.dirname(here))
    parser.add_argument("--rules", default=os.path.join(here, "layers.txt"))
    args = parser.parse_args(argv)
    try:
        rules = read_rules(args.rules)
    except (OSError, ValueError) as e:
        print(f"layer check: {e}", file=sys.stderr)
        return 2
    problems, edges = check(args.root, rules)
    for p in problems:
        print(p)
    if problems:
        print(f"layer check: {len(problems)} forbidden include(s)", file=sys.stderr)
        return 1
    print(f"layer check: {edges} include edges follow the layer list")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
