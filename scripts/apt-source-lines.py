#!/usr/bin/env python3
"""Prints the system's own apt sources as deb-src entries (deb822), for fetching source
packages from wherever the system fetches its binaries: no mirror is named here. Reads
/etc/apt/sources.list, /etc/apt/sources.list.d/*.list and *.sources (APT_SOURCES_ROOT
instead of /etc/apt, for tests)."""
import glob
import os
import sys

root = os.environ.get("APT_SOURCES_ROOT", "/etc/apt")


def one_line(path):
    """deb [options] URI SUITE [COMPONENT...] lines."""
    for line in open(path, encoding="utf-8", errors="replace"):
        words = line.split("#", 1)[0].split()
        if not words or words[0] not in ("deb", "deb-src"):
            continue
        words = words[1:]
        options = {}
        if words and words[0].startswith("["):
            text = []
            while words:
                w = words.pop(0)
                text.append(w)
                if w.endswith("]"):
                    break
            for opt in " ".join(text).strip("[]").split():
                if "=" in opt:
                    key, value = opt.split("=", 1)
                    options[key] = value
        if len(words) < 2:
            continue
        yield {"URIs": words[0], "Suites": words[1], "Components": " ".join(words[2:]),
               "Signed-By": options.get("signed-by", "")}


def stanzas(path):
    """deb822 stanzas with a deb type, not disabled."""
    entry = {}
    for line in list(open(path, encoding="utf-8", errors="replace")) + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            types = entry.get("Types", "").split()
            if ("deb" in types or "deb-src" in types) and entry.get("Enabled", "yes").lower() != "no":
                yield {k: entry.get(k, "") for k in ("URIs", "Suites", "Components", "Signed-By")}
            entry = {}
            continue
        if line[0] in " \t" and entry:
            continue  # a continued field (a key block): not needed here
        if ":" in line:
            key, value = line.split(":", 1)
            entry[key.strip()] = value.strip()


entries = []
if os.path.isfile(os.path.join(root, "sources.list")):
    entries += one_line(os.path.join(root, "sources.list"))
for path in sorted(glob.glob(os.path.join(root, "sources.list.d", "*.list"))):
    entries += one_line(path)
for path in sorted(glob.glob(os.path.join(root, "sources.list.d", "*.sources"))):
    entries += stanzas(path)

seen = set()
for e in entries:
    key = (e["URIs"], e["Suites"], e["Components"])
    if key in seen or not e["URIs"]:
        continue
    seen.add(key)
    print("Types: deb-src")
    for field in ("URIs", "Suites", "Components", "Signed-By"):
        if e[field]:
            print(f"{field}: {e[field]}")
    print()
if not seen:
    sys.exit("apt-source-lines: the system names no apt sources")
