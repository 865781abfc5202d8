#!/usr/bin/env python3
"""The README's commands, run, so that the README cannot drift from the program.

Every command the README shows in a block, and the Quick start's own, is taken from it:
- one that needs nothing but this machine runs, in a folder of its own with a new home, and
  must end with 0 (a port it names is a virtual cutter started here, a job it names a copy of
  the example); a `$ ` line's header is compared with the README's;
- `make demo` runs what its recipe runs with the built programs, `make run` starts the dialog
  it names, the other `make` targets must exist;
- one that needs what a test cannot have (the shop's broker, root, an open network address)
  and a usage line (JOB, [--size S], ...) have every option they show in the command's --help.

usage: readme_check.py README BIN_DIR SOURCE_DIR
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

readme, bindir, srcdir = (os.path.abspath(a) for a in sys.argv[1:4])
text = open(readme, encoding="utf-8").read()
failures = []
ran = []


def say(kind, what):
    print(f"{kind:8} {what}", flush=True)


def fail(what, detail=""):
    failures.append(what)
    say("FAIL", what + (f"\n{detail}" if detail else ""))


def blocks(md):
    """The lines of every code block: indented by four after a blank line, or fenced."""
    out, cur, fenced, prevblank = [], None, False, True
    for line in md.splitlines():
        if line.startswith("```"):
            if fenced:
                out.append(cur)
                cur = None
            else:
                cur = []
            fenced = not fenced
            continue
        if fenced:
            cur.append(line)
        elif line.startswith("    ") and (cur is not None or prevblank):
            if cur is None:
                cur = []
            cur.append(line[4:])
        elif cur is not None and line.strip() == "":
            cur.append("")
        else:
            if cur is not None:
                out.append(cur)
            cur = None
        prevblank = line.strip() == ""
    if cur is not None:
        out.append(cur)
    return out


def commands(block):
    """Logical lines: a trailing backslash or pipe, or a usage line's [continuation], joined."""
    out = []
    for line in block:
        s = re.split(r"\s# ", line)[0].rstrip()
        if not s.strip():
            continue
        if out and (out[-1].endswith(("\\", "|")) or s.lstrip().startswith("[")):
            out[-1] = out[-1].rstrip("\\").rstrip() + " " + s.strip()
        else:
            out.append(s.strip())
    return out


section = re.search(r"^## Quick start\n(.*?)^## ", text, re.S | re.M)
if not section:
    fail("the README has a Quick start")
    quick = []
else:
    quick = [c for b in blocks(section.group(1)) for c in commands(b)]
    quick += re.findall(r"`((?:make|build/bin/)[^`]*)`", section.group(1))
lines = quick + [c for b in blocks(text) for c in commands(b)]

work = tempfile.mkdtemp(prefix="readme-check-")
env = dict(os.environ, HOME=f"{work}/home", XDG_CONFIG_HOME=f"{work}/config",
           XDG_DATA_HOME=f"{work}/data", XDG_CACHE_HOME=f"{work}/cache",
           XDG_STATE_HOME=f"{work}/state", QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8",
           COLUMNS="200")
env.pop("KERFLINE_SIM_OPTIONS", None)
for d in ("home", "config", "data", "cache", "state", "examples"):
    os.makedirs(f"{work}/{d}", exist_ok=True)
demo = f"{work}/examples/demo.bin"
shutil.copy(f"{srcdir}/examples/demo.bin", demo)
cutters = []


def cutter():
    """A virtual cutter of our own, as `kerfline-cli sim` gives one: its device."""
    p = subprocess.Popen([f"{bindir}/kerfline-cli", "sim", "--log", f"{work}/sim.log"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
    cutters.append(p)
    line = p.stdout.readline()
    m = re.search(r"/dev/pts/\d+", line)
    if not m:
        fail("kerfline-cli sim prints its device", line)
        return "sim"
    return m.group(0)


helps = {}


def options_of(argv):
    """The options the program's --help names for the command of argv."""
    prog = os.path.basename(argv[0])
    cmd = argv[1] if prog == "kerfline-cli" and len(argv) > 1 else ""
    if (prog, cmd) not in helps:
        help_argv = [f"{bindir}/{prog}"] + ([cmd] if cmd else []) + ["--help"]
        r = subprocess.run(help_argv, capture_output=True, text=True, env=env, timeout=60)
        helps[prog, cmd] = set(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", r.stdout))
    return helps[prog, cmd]


def check_options(argv, why, program=None):
    shown = {w.split("=")[0] for w in re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", " ".join(argv))}
    known = options_of(program or argv)
    missing = sorted(shown - known)
    if missing:
        fail(f"options of: {' '.join(argv)}", f"not in its --help: {' '.join(missing)}")
    else:
        say("ok", f"options ({why}): {' '.join(argv)}")


def run(argv, what, expect_header=None):
    try:
        r = subprocess.run(argv, cwd=work, env=env, capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        fail(f"ran: {what}", "no end within 120 s")
        return
    if r.returncode != 0:
        fail(f"ran: {what}", f"exit {r.returncode}\n{r.stdout[-2000:]}{r.stderr[-2000:]}")
        return
    if expect_header is not None:
        got = r.stdout.splitlines()[0].split() if r.stdout else []
        if got != expect_header:
            fail(f"ran: {what}", f"header {got}, the README shows {expect_header}")
            return
    ran.append(what)
    say("ok", f"ran: {what}")


def program(word):
    """The built program a README command names, or None."""
    name = os.path.basename(word)
    if name in ("kerfline", "kerfline-cli", "kerfline-makejob") and word in (name, f"build/bin/{name}"):
        return f"{bindir}/{name}"
    return None


def targets():
    mk = open(f"{srcdir}/Makefile", encoding="utf-8").read()
    return set(re.findall(r"^([a-z][a-z-]*):", mk, re.M))


def make_lines(target):
    """What `make TARGET` runs, with the built programs (without running anything)."""
    r = subprocess.run(["make", "-s", "-n", "-C", srcdir, target,
                        f"BUILD_DIR={os.path.dirname(bindir)}"],
                       capture_output=True, text=True, env=env, timeout=60)
    return [l for l in r.stdout.splitlines() if bindir in l]


# A block of option lines (`--silent  never answer`) lists a command's options: which command
# is said by the section it is in.
option_blocks = {"The virtual cutter": ["kerfline-cli", "sim"]}
for title, body in re.findall(r"^## (.*?)\n(.*?)(?=^## |\Z)", text, re.S | re.M):
    for b in blocks(body):
        opts = [l.split()[0] for l in b if l.startswith("--")]
        if not opts or len(opts) < len([l for l in b if l and not l.startswith(" ")]):
            continue
        if title not in option_blocks:
            fail(f"a list of options under '{title}' is checked against a command")
            continue
        check_options(option_blocks[title] + opts, "a list of options",
                      [f"{bindir}/{option_blocks[title][0]}"] + option_blocks[title][1:])

port = None
all_lines = list(dict.fromkeys(lines))
for n, line in enumerate(all_lines):
    header = None
    if line.startswith("$ "):
        line = line[2:]
        # The sample output follows the command in its block: its first line, when a header.
        for b in blocks(text):
            cs = commands(b)
            if "$ " + line in cs:
                nxt = cs[cs.index("$ " + line) + 1:]
                if nxt and re.fullmatch(r"[A-Z ]+", nxt[0]):
                    header = nxt[0].split()
    if line.startswith("printf ") and "/tmp/" in line and "> /tmp/" in line:
        # A file the next command reads: written into our own folder.
        subprocess.run(["bash", "-c", line.replace("/tmp/", work + "/")], check=True, env=env)
        continue
    try:
        words = shlex.split(line)
    except ValueError:
        continue
    assigns = {}
    while words and re.fullmatch(r"[A-Z_]+=.*", words[0]):
        k, v = words.pop(0).split("=", 1)
        assigns[k] = v.replace("/tmp/", work + "/")
    if not words:
        continue
    if words[0] == "sudo":
        if len(words) > 1 and program(words[1]):
            check_options(words[1:], "needs root")
        continue
    if words[0] == "make":
        target = words[1] if len(words) > 1 else "all"
        if target not in targets():
            fail(f"make {target}: the Makefile has the target")
            continue
        if target == "demo":
            got = make_lines("demo")
            if not got:
                fail("make demo runs the built programs")
            for l in got:
                run(["bash", "-c", l], f"make demo: {l.replace(bindir, 'build/bin')}")
        elif target == "run":
            got = make_lines("run")
            if got != [f"{bindir}/kerfline"]:
                fail("make run starts build/bin/kerfline", repr(got))
            else:
                run([f"{bindir}/kerfline", "--version"], "make run: build/bin/kerfline --version")
        else:
            say("ok", f"make {target}: the Makefile has it")
        continue
    exe = program(words[0])
    if not exe:
        continue
    argv = [exe] + words[1:]
    if words[0].endswith("kerfline-cli") and len(words) > 1 and words[1].endswith(":"):
        continue  # what the tool prints, not a command
    if any(re.fullmatch(r"[A-Z]+|.*\|.*|\[.*|\.\.\.\]?", w) for w in words[1:]):
        check_options(argv, "a usage line")
        continue
    if os.path.basename(exe) == "kerfline":
        check_options(argv, "the dialog")
        continue
    if "--mqtt" in words or "--pendant" in words and not words[words.index("--pendant") + 1].isdigit():
        check_options(argv, "needs the shop's broker or an open address")
        continue
    if words[1:2] == ["sim"]:
        port = cutter()
        say("ok", f"ran: {line} (gave {port})")
        continue
    if "--db" in words and not os.path.exists(words[words.index("--db") + 1]):
        check_options(argv, "reads a database of a shop")
        continue
    # A port: a virtual cutter of our own stands for the cutter the README names.
    for i, w in enumerate(argv):
        if argv[i - 1] == "--port" and re.fullmatch(r"\d+|/dev/tty\w+|/dev/pts/\d+|COM\d+", w):
            argv[i] = port if port and w.startswith("/dev/pts/") else cutter()
    # A job it names: the example, under that name.
    if words[0].endswith("kerfline-cli") and len(words) > 2 and words[1] in ("cut", "inspect", "preview"):
        job = argv[2]
        path = job if os.path.isabs(job) else f"{work}/{job}"
        if not os.path.exists(path):
            shutil.copy(demo, path)
    for k, v in assigns.items():
        env[k] = v
    run(argv, line, header)
    for k in assigns:
        env.pop(k, None)

for p in cutters:
    p.terminate()
    p.wait(timeout=10)
if "asound.conf" in text and not os.path.exists(f"{work}/tones.wav"):
    fail("the README's ALSA file holds the tones", "no tones.wav written")
shutil.rmtree(work, ignore_errors=True)
for must in ("make demo: build/bin/kerfline-cli cut examples/demo.bin --port sim",
             "build/bin/kerfline-cli cut examples/demo.bin --port sim"):
    if not any(r.startswith(must) for r in ran):
        fail(f"the Quick start's `{must}` was found and ran")
print(f"readme: {len(ran)} commands ran, {len(failures)} failed")
sys.exit(1 if failures else 0)
