#!/usr/bin/env python3
"""Mutants nobody picks: small slips made mechanically in the files given, a seeded sample of
them applied one at a time to the scratch copy, the whole suite run on each until its first
failure. A table names every mutant; a survivor that tests/mutants/equivalent.txt judges
equivalent says so, with the reason kept there.

The slips: a relational operator flipped or made (non-)strict, && for || and back, an if's or
while's condition negated, a statement that resets, clears, starts or stops state removed,
an early return removed, min for max and back, + for -. Not in assertions, which the scratch
copy's build leaves out. The tests that caught a file's earlier mutants run first.

usage: mutants_sample.py sites FILE...                  the sites, one a line
       mutants_sample.py run --src DIR --build DIR [--seed S] [--count N] [--jobs J] FILE...
"""
import argparse
import os
import random
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def code_only(line, in_comment):
    """The line with comments and the insides of literals blanked (same length), and whether a
    block comment goes on after it."""
    out, i, n = [], 0, len(line)
    while i < n:
        if in_comment:
            end = line.find("*/", i)
            if end < 0:
                out.append(" " * (n - i))
                return "".join(out), True
            out.append(" " * (end + 2 - i))
            i, in_comment = end + 2, False
        elif line.startswith("//", i):
            out.append(" " * (n - i))
            break
        elif line.startswith("/*", i):
            in_comment = True
        elif line[i] in "\"'":
            quote, j = line[i], i + 1
            while j < n and line[j] != quote:
                j += 2 if line[j] == "\\" else 1
            out.append(quote + " " * (min(j, n) - i - 1) + (quote if j < n else ""))
            i = j + 1
        else:
            out.append(line[i])
            i += 1
    return "".join(out), in_comment


def closing(code, open_at):
    depth = 0
    for k in range(open_at, len(code)):
        depth += {"(": 1, ")": -1}.get(code[k], 0)
        if depth == 0:
            return k
    return -1


FLIP = {"<": ">", ">": "<", "<=": ">=", ">=": "<=", "==": "!=", "!=": "=="}
STRICT = {"<": "<=", ">": ">=", "<=": "<", ">=": ">"}
RESET = re.compile(r"^\s*[\w.\->\[\]]+(\s*=\s*(0|false|true|nullptr|\{\}|-1)|"
                   r"(\.|->)(clear|reset|restart|start|stop|invalidate)\([^;]*\))\s*;\s*$")


def sites(path):
    """Every site in the file: (line number, column, old text, new text, kind)."""
    found, in_comment, prev = [], False, ""
    text = read(path).split("\n")
    for no, line in enumerate(text, 1):
        code, in_comment = code_only(line, in_comment)
        stripped = code.strip()
        # Assertions are compiled out of the scratch copy's build: a slip there changes nothing.
        if stripped.startswith("#") or re.match(r"(Q_ASSERT\w*|assert|static_assert)\b", stripped):
            prev = stripped
            continue
        # Binary operators are written with a blank either side here; templates and shifts are not.
        for m in re.finditer(r"(?<=[\w)\]] )(<=|>=|==|!=|<|>)(?= [\w(!*&\-])", code):
            op = m.group(1)
            found.append((no, m.start(), op, FLIP[op], "flip"))
            if op in STRICT:
                found.append((no, m.start(), op, STRICT[op], "strict"))
        for m in re.finditer(r"(?<= )(&&|\|\|)(?= )", code):
            found.append((no, m.start(), m.group(1), "||" if m.group(1) == "&&" else "&&", "logic"))
        for m in re.finditer(r"\b(?:std::|q)(min|max|Min|Max)\(", code):
            word = m.group(1)
            other = {"min": "max", "max": "min", "Min": "Max", "Max": "Min"}[word]
            found.append((no, m.start(1), word, other, "minmax"))
        for m in re.finditer(r"(?<=[\w)\]] )[+-](?= [\w(])", code):
            found.append((no, m.start(), m.group(0), "-" if m.group(0) == "+" else "+", "plus"))
        for m in re.finditer(r"\b(if|while) \(", code):
            start = m.end() - 1
            end = closing(code, start)
            # A condition with a declaration of its own cannot be negated whole.
            if end > start and ";" not in code[start + 1:end]:
                cond = line[start + 1:end]
                found.append((no, start, "(" + cond + ")", "(!(" + cond + "))", "negate"))
        if RESET.match(code) and not re.match(r"^\s*(const |auto |[A-Z]\w*[ <])", code):
            found.append((no, len(line) - len(line.lstrip()), line.strip(), ";", "reset"))
        # An early return: under an if, or the last statement of an inner block.
        r = re.search(r"\breturn\b[^;]*;", code)
        after = next((t for t in text[no:] if t.strip()), "")
        if r and (re.match(r"^(if|else)\b", stripped) or
                  (stripped.startswith("return") and
                   (re.match(r"^(if|else if) \(.*\)$|^else$", prev) or re.match(r"^\s+}", after)))):
            found.append((no, r.start(), line[r.start():r.end()], "{}", "return"))
        if stripped:
            prev = stripped
    return found


def mutate(text, site):
    no, col, old, new, _ = site
    lines = text.split("\n")
    line = lines[no - 1]
    assert line[col:col + len(old)] == old, (site, line)
    lines[no - 1] = line[:col] + new + line[col + len(old):]
    return "\n".join(lines)


def describe(path, site):
    no, _, old, new, kind = site
    return f"{path}:{no}: {kind}: {old} -> {new}"


def equivalents(path):
    """Kept judgements: 'FILE | the line's code | old -> new | why', told by content, not line."""
    kept = []
    if os.path.exists(path):
        for raw in read(path).split("\n"):
            if raw.strip() and not raw.startswith("#"):
                parts = [p.strip() for p in raw.split(" | ")]
                if len(parts) == 4:
                    kept.append(parts)
    return kept


def judged(kept, path, line, site, before=""):
    """The reason kept for the mutant, if any. A line's code too common to tell one line from
    another is told with the line before it: 'the line before ~ the line'."""
    for f, code, change, why in kept:
        told = code.split(" ~ ")
        lines = [before.strip(), line.strip()][-len(told):]
        if f == path and told == lines and change == f"{site[2]} -> {site[3]}":
            return why
    return None


def sample(files, seed, count):
    chosen = []
    rng = random.Random(seed)
    for path in files:
        all_sites = sites(path)
        chosen += [(path, s) for s in rng.sample(all_sites, min(count, len(all_sites)))]
    return chosen


def run(args):
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1, 10**6)
    print(f"mutants: seed {seed}, {args.count} a file, files: {' '.join(args.files)}", flush=True)
    kept = equivalents(os.path.join(HERE, "..", "tests", "mutants", "equivalent.txt"))
    rows, counts = [], {"caught": 0, "survived": 0, "equivalent": 0, "did not build": 0}
    chosen = sample([os.path.join(args.src, f) for f in args.files], seed, args.count)
    os.makedirs(args.log, exist_ok=True)
    catchers = {}  # by file: the tests that caught its mutants so far, tried first
    for n, (path, site) in enumerate(chosen, 1):
        rel = os.path.relpath(path, args.src)
        original = read(path)
        line = original.split("\n")[site[0] - 1]
        t0 = time.time()
        log = os.path.join(args.log, f"sample-{n}.log")
        try:
            write(path, mutate(original, site))
            with open(log, "w") as out:
                built = subprocess.run(["cmake", "--build", args.build, "-j", str(args.jobs)],
                                       stdout=out, stderr=subprocess.STDOUT).returncode == 0
                suite = ["ctest", "--test-dir", args.build, "--stop-on-failure", "--output-on-failure",
                         "-j", str(args.jobs * 4), "--timeout", "300"]
                if built and catchers.get(rel):
                    first = "^(" + "|".join(re.escape(t) for t in sorted(catchers[rel])) + ")( |$)"
                    rc = subprocess.run(suite + ["-R", first], stdout=out, stderr=subprocess.STDOUT).returncode
                if built and not (catchers.get(rel) and rc != 0):
                    rc = subprocess.run(suite, stdout=out, stderr=subprocess.STDOUT).returncode
        finally:
            write(path, original)
        if not built:
            result = "did not build"
        elif rc != 0:
            with open(log, errors="replace") as f:
                failed = re.findall(r"^\s*\d+ - (\S+)", f.read(), re.M)
            result = "caught"
            detail = failed[0] if failed else "(see its log)"
            if failed:
                catchers.setdefault(rel, set()).add(failed[0])
        else:
            earlier = [t for t in original.split("\n")[:site[0] - 1] if t.strip()]
            why = judged(kept, rel, line, site, earlier[-1] if earlier else "")
            result = "equivalent" if why else "survived"
            detail = why or ""
        counts[result] += 1
        rows.append(f"| {describe(rel, site)} | {result} | "
                    f"{detail if result in ('caught', 'equivalent') else ''} | {time.time() - t0:.0f} s |")
        print(rows[-1], flush=True)
    print()
    print(f"seed {seed}; files: {' '.join(args.files)}")
    print("| mutant | result | caught by, or why equivalent | time |")
    print("|---|---|---|---|")
    print("\n".join(rows))
    print("mutants sampled: " + ", ".join(f"{v} {k}" for k, v in counts.items()))
    # The scratch copy built again as it is, for the next run to start from.
    subprocess.run(["cmake", "--build", args.build, "-j", str(args.jobs)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return 1 if counts["survived"] else 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = p.add_subparsers(dest="what", required=True)
    s = sub.add_parser("sites")
    s.add_argument("files", nargs="+")
    r = sub.add_parser("run")
    r.add_argument("--src", required=True)
    r.add_argument("--build", required=True)
    r.add_argument("--log", required=True)
    r.add_argument("--seed", type=int)
    r.add_argument("--count", type=int, default=10)
    r.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    r.add_argument("files", nargs="+")
    args = p.parse_args()
    if args.what == "sites":
        for f in args.files:
            for s in sites(f):
                print(describe(f, s))
        return 0
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
