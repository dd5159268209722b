#!/usr/bin/env python3
"""Crash hunt: mutated shaders of the project's corpus through the three exports.

    scripts/crash_hunt.py [--build DIR] [--count N | --minutes M] [--seed S]
                          [--chips 32,36,40] [--one-combination] [--timeout SEC]
                          [--memory MB] [--out DIR] [--mutation NAME]

Each input is a shader of tests/shaders/valid/ or examples/ changed by one
mutation (byte flips, a token deleted or duplicated, a huge or negative array
size or loop bound, 10,000-deep nesting, 100,000 statements, a long
identifier). orvane-analyze of the build (the sanitizer build, build-dev/, by
default) runs it with --hw, --il and --stats on each chip, under a time and
a memory limit. A run is a finding when it
  - dies on a signal or prints a sanitizer report,
  - runs past the time limit (a hang) or past the memory limit,
  - succeeds with empty output, or fails without saying why.
Each finding is printed with its reproducer (the input is kept in the output
folder). The same seed gives the same inputs. --one-combination runs each
input on one export and chip only (taken in turn), for a short bounded run.
The exit status is 1 when anything was found.
"""
import argparse
import os
import random
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXPORTS = ("--hw", "--il", "--stats")
KINDS = {".vert": "vertex", ".frag": "fragment", ".geom": "geometry"}
TOKEN = re.compile(r"[A-Za-z_][A-Za-z0-9_]*|\d+\.?\d*|\S")
HUGE = ("2147483647", "-1", "0", "-2147483648", "4294967296", "1000000000", "65536")
SANITIZER = re.compile(r"AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:|"
                       r"requested allocation size|out of memory|std::bad_alloc|terminate called")
MEMORY = re.compile(r"hard rss limit|allocation-size-too-big|requested allocation size|out of memory|bad_alloc")


def corpus():
    files = []
    for folder in ("tests/shaders/valid", "examples"):
        base = os.path.join(ROOT, folder)
        for name in sorted(os.listdir(base)) if os.path.isdir(base) else []:
            if os.path.splitext(name)[1] in KINDS:
                files.append(os.path.join(base, name))
    return files


def main_body(text):
    """Offset just inside main's opening brace, or None."""
    m = re.search(r"void\s+main\s*\(\s*(void)?\s*\)\s*\{", text)
    return m.end() if m else None


# ---- mutations: each takes the text and a random source, answers new text

def byte_flips(text, rnd):
    data = bytearray(text.encode("latin-1", "replace"))
    for _ in range(rnd.randint(1, 8)):
        if data:
            data[rnd.randrange(len(data))] ^= 1 << rnd.randrange(8)
    return data.decode("latin-1")


def tokens(text):
    return [m for m in TOKEN.finditer(text)]


def token_deletion(text, rnd):
    toks = tokens(text)
    if not toks:
        return text
    for _ in range(rnd.randint(1, 3)):
        t = rnd.choice(toks)
        text = text[:t.start()] + " " * (t.end() - t.start()) + text[t.end():]
    return text


def token_duplication(text, rnd):
    toks = tokens(text)
    if not toks:
        return text
    t = rnd.choice(toks)
    times = rnd.choice((2, 3, 50))
    return text[:t.end()] + (" " + t.group()) * (times - 1) + text[t.end():]


def replace_number(text, rnd, pattern, fallback):
    """A number the pattern's group 1 finds takes a huge or negative value; a
    text without one gets the fallback (formatted with the value) at the top
    of main."""
    found = list(re.finditer(pattern, text))
    value = rnd.choice(HUGE)
    if found:
        m = rnd.choice(found)
        return text[:m.start(1)] + value + text[m.end(1):]
    at = main_body(text)
    return text if at is None else text[:at] + fallback % value + text[at:]


def array_size(text, rnd):
    return replace_number(text, rnd, r"\[\s*(\d+)\s*\]", "\n  float hunt_a[%s]; hunt_a[0] = 1.0;\n")


def loop_bound(text, rnd):
    return replace_number(text, rnd, r"for\s*\([^;]*;[^;<>]*[<>]=?\s*(-?\d+)",
                          "\n  float hunt_s = 0.0;\n  for (int i = 0; i < %s; ++i) hunt_s += 1.0;\n")


def deep_nesting(text, rnd):
    at = main_body(text)
    if at is None:
        return text
    depth = 10000
    form = rnd.choice(("block", "if", "paren"))
    if form == "block":
        body = "{" * depth + "}" * depth
    elif form == "if":
        body = "if (true) " * depth + ";"
    else:
        body = "float hunt_p = " + "(" * depth + "1.0" + ")" * depth + ";"
    return text[:at] + "\n" + body + "\n" + text[at:]


def many_statements(text, rnd):
    at = main_body(text)
    if at is None:
        return text
    line = rnd.choice(("hunt_x = hunt_x * 0.5 + 1.0;", "hunt_x += 1.0;", ";"))
    return text[:at] + "\n  float hunt_x = 0.0;\n" + (line + "\n") * 100000 + text[at:]


def long_identifier(text, rnd):
    names = sorted(set(re.findall(r"\b(?!gl_)[A-Za-z_][A-Za-z0-9_]*\b", text)))
    keep = {"void", "main", "float", "int", "vec2", "vec3", "vec4", "uniform", "in", "out", "varying",
            "attribute", "version", "if", "else", "for", "return", "const", "bool", "true", "false"}
    names = [n for n in names if n not in keep]
    if not names:
        return text
    old = rnd.choice(names)
    new = "n" * rnd.choice((1024, 100000))
    return re.sub(r"\b%s\b" % re.escape(old), new, text)


MUTATIONS = (byte_flips, token_deletion, token_duplication, array_size, loop_bound, deep_nesting,
             many_statements, long_identifier)


# ---- running

def analyzer(build):
    tool = os.path.join(build, "bin", "orvane-analyze")
    library = os.path.join(build, "lib", "libOrvane_GL.so")
    if not (os.access(tool, os.X_OK) and os.path.exists(library)):
        sys.exit("crash_hunt: %s or %s is missing (build the orvane-analyze target)" % (tool, library))
    return tool, library


def sanitized(tool):
    try:
        out = subprocess.run(["ldd", tool], capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.SubprocessError):
        return False
    return "libasan" in out


def limit_memory(mb):
    def apply():
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (mb << 20, mb << 20))
    return apply


def run(cmd, timeout, memory, asan):
    env = dict(os.environ)
    if asan:
        # The sanitizer reserves far more address space than it uses: it
        # watches the resident size itself.
        env["ASAN_OPTIONS"] = "hard_rss_limit_mb=%d:allocator_may_return_null=0:detect_leaks=1:%s" % (
            memory, env.get("ASAN_OPTIONS", ""))
        env["UBSAN_OPTIONS"] = "print_stacktrace=1:" + env.get("UBSAN_OPTIONS", "")
    start = time.monotonic()
    try:
        p = subprocess.run(cmd, capture_output=True, timeout=timeout, env=env,
                           preexec_fn=None if asan else limit_memory(memory))
    except subprocess.TimeoutExpired:
        return "hang", None, b"", b"", time.monotonic() - start
    seconds = time.monotonic() - start
    err = p.stderr.decode("utf-8", "replace")
    if MEMORY.search(err) or (not asan and p.returncode < 0 and "MemoryError" in err):
        verdict = "over memory"
    elif p.returncode < 0 or SANITIZER.search(err):
        verdict = "crash or sanitizer report"
    elif p.returncode == 0 and not p.stdout.strip():
        verdict = "success with empty output"
    elif p.returncode == 1 and not err.strip():
        verdict = "failure without a message"
    elif p.returncode not in (0, 1):
        verdict = "exit status %d" % p.returncode
    else:
        verdict = None
    return verdict, p.returncode, p.stdout, p.stderr, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-dev"))
    parser.add_argument("--count", type=int, default=None, help="inputs to run (default: until --minutes)")
    parser.add_argument("--minutes", type=float, default=None)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--chips", default="32,36,40")
    parser.add_argument("--one-combination", action="store_true")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds per run")
    parser.add_argument("--memory", type=int, default=3072, help="MB per run")
    parser.add_argument("--out", default=None, help="folder for the reproducers (default crash-hunt-SEED)")
    parser.add_argument("--mutation", default=None, help="only this mutation (by name)")
    args = parser.parse_args()
    if args.count is None and args.minutes is None:
        args.count = 20
    tool, library = analyzer(os.path.abspath(args.build))
    asan = sanitized(tool)
    chips = [c.strip() for c in args.chips.split(",") if c.strip()]
    combos = [(e, c) for c in chips for e in EXPORTS]
    mutations = [m for m in MUTATIONS if args.mutation in (None, m.__name__)]
    if not mutations:
        sys.exit("crash_hunt: no mutation named %s (%s)" % (args.mutation, ", ".join(m.__name__ for m in MUTATIONS)))
    sources = corpus()
    out = os.path.abspath(args.out or "crash-hunt-%d" % args.seed)
    rnd = random.Random(args.seed)
    deadline = time.monotonic() + args.minutes * 60 if args.minutes else None
    print("crash hunt: seed %d, %s, %s build, chips %s, %gs and %d MB per run; reproducers in %s" % (
        args.seed, "%d inputs" % args.count if args.count else "%g minutes" % args.minutes,
        "sanitizer" if asan else "plain", ",".join(chips), args.timeout, args.memory, out), flush=True)
    findings = runs = 0
    n = 0
    while (args.count is None or n < args.count) and (deadline is None or time.monotonic() < deadline):
        source = rnd.choice(sources)
        mutation = mutations[n % len(mutations)] if args.count is not None else rnd.choice(mutations)
        with open(source, encoding="latin-1") as f:
            text = mutation(f.read(), rnd)
        ext = os.path.splitext(source)[1]
        name = "%s-%d-%s%s" % (mutation.__name__, n, os.path.splitext(os.path.basename(source))[0], ext)
        path = os.path.join(out, "inputs", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="latin-1") as f:
            f.write(text)
        todo = [combos[n % len(combos)]] if args.one_combination else combos
        kept = False
        for export, chip in todo:
            cmd = [tool, "--library", library, export, "--chip", chip, "--kind", KINDS[ext], path]
            verdict, status, stdout, stderr, seconds = run(cmd, args.timeout, args.memory, asan)
            runs += 1
            if verdict is None:
                continue
            findings += 1
            kept = True
            report = stderr.decode("utf-8", "replace").strip().splitlines()
            print("FINDING %s (%.1fs, status %s) from %s of %s\n  reproducer: %s" % (
                verdict, seconds, status, mutation.__name__, os.path.relpath(source, ROOT), " ".join(cmd)))
            for line in [l for l in report if SANITIZER.search(l) or "#" in l[:6]][:12] or report[:5]:
                print("    " + line[:300])
            sys.stdout.flush()
        if not kept:
            os.remove(path)
        n += 1
    print("crash hunt: %d inputs, %d runs, %d findings" % (n, runs, findings))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
