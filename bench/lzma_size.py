#!/usr/bin/env python3
"""The size of a finished file against 7-Zip and xz on a mixed corpus.

    bench/lzma_size.py [--build build/host] [--stub build/win32/sfxstub.exe] [--budget-mb 120]

The corpus: a few dozen large files of this machine, in four kinds (shared
libraries, programs and DLLs, text, XML, databases), up to 12 MB each,
copied into $BENCH_CACHE (default /tmp/sfx-lzma-cache) up to the budget.
They are packed, all in the same run, as:
    ours, Deflate   zip -9 of the files, then mksfx
    ours, LZMA      the same zip, then mksfx --lzma (level 9)
    7z -mx=9        7z a -t7z -mx=9 (solid LZMA2 with filters)
    7z, not solid   the same with -ms=off: each file compressed alone, as
                    every ZIP entry is
    7-Zip SFX       the same with p7zip's console SFX module (7zCon.sfx)
    tar.xz -9       tar, then xz -9
Each line gives the size and the ratio to 7z -mx=9; the goal is ours, LZMA
at most 1.05. Exits 1 when the goal is missed.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MB = 1000 * 1000
GOAL = 1.05

# Where each kind is looked for, which names it takes, its share of the
# budget and its smallest file.
KINDS = (
    ("binaries", 0.45, ("/usr/lib/x86_64-linux-gnu", "/usr/bin", "/usr/lib/gcc"),
     lambda name: name.endswith((".so", ".dll", ".a")) or ".so." in name or "." not in name, 1 * MB),
    ("text", 0.25, ("/usr/share/package-lists", "/usr/share/vim", "/usr/share/perl", "/usr/share/doc",
                    "/usr/share/misc", "/usr/include", "/var/lib/dpkg"),
     lambda name: name.endswith((".txt", ".tsv", ".ids", ".h", ".list", "status")), 1 * MB),
    ("xml", 0.15, ("/usr/share",), lambda name: name.endswith((".xml", ".svg", ".html")), 1 * MB),
    # gdbm, debconf's and PostgreSQL's own files, the WAL segment left out.
    ("databases", 0.15, ("/var/cache/man", "/var/cache/debconf", "/var/lib/postgresql"),
     lambda name: name.endswith((".db", ".dat")) or (name.isdigit() and len(name) < 10), 300 * 1000),
)
LARGEST = 12 * MB


def candidates(folders, wanted, smallest):
    found = []
    for top in folders:
        for root, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                if os.path.islink(path) or not os.path.isfile(path) or not wanted(name):
                    continue
                try:
                    size = os.path.getsize(path)
                except OSError:
                    continue
                if smallest <= size <= LARGEST and os.access(path, os.R_OK):
                    found.append((size, path))
    return found


def build_corpus(folder, budget):
    """Copies files of each kind, a fixed mix of them, until its share is
    used (a file with the same contents as one taken is left out);
    returns the list of (kind, size, path)."""
    taken, seen = [], set()
    for kind, share, folders, wanted, smallest in KINDS:
        left = int(budget * share)
        # A mix that stays the same from run to run: ordered by a hash of the path.
        found = candidates(folders, wanted, smallest)
        for size, path in sorted(found, key=lambda c: hashlib.sha1(c[1].encode()).digest()):
            # One file of a family: versions of one library (d3dx9_36.dll,
            # d3dx9_41.dll) and the same catalogue in two databases are
            # near copies, which only a solid archive shares.
            name = os.path.basename(path)
            family = name if name.isdigit() else "".join(c for c in name if not c.isdigit())
            with open(path, "rb") as f:
                digest = hashlib.sha1(f.read()).hexdigest()
            if digest in seen or family in seen or size > left:
                continue
            seen.update((digest, family))
            target = os.path.join(folder, kind, path.strip("/").replace("/", "_"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            try:
                shutil.copyfile(path, target)
            except OSError:
                continue
            taken.append((kind, size, path))
            left -= size
    return taken


def run(command, **kw):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kw)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(SOURCE, "build/host"))
    parser.add_argument("--stub", default=os.path.join(SOURCE, "build/win32/sfxstub.exe"))
    parser.add_argument("--budget-mb", type=float, default=120)
    args = parser.parse_args()
    mksfx = os.path.join(args.build, "tools/mksfx/mksfx")
    for program in (mksfx, args.stub):
        if not os.path.exists(program):
            sys.exit(f"{program} is missing: cmake --build --preset host --target mksfx -j2 "
                     "(and the win32 preset for the stub)")

    cache = os.environ.get("BENCH_CACHE", "/tmp/sfx-lzma-cache")
    corpus = os.path.join(cache, f"corpus2-{int(args.budget_mb)}")
    if not os.path.isdir(corpus):
        os.makedirs(cache, exist_ok=True)
        partial = tempfile.mkdtemp(dir=cache)
        build_corpus(partial, args.budget_mb * MB)
        os.rename(partial, corpus)
    files = sorted(os.path.relpath(os.path.join(r, f), corpus) for r, _, fs in os.walk(corpus) for f in fs)
    total = sum(os.path.getsize(os.path.join(corpus, f)) for f in files)
    kinds = {}
    for f in files:
        kind = f.split("/")[0]
        kinds[kind] = kinds.get(kind, 0) + 1
    print(f"corpus: {len(files)} files, {total / MB:.1f} MB "
          f"({', '.join(f'{n} {k}' for k, n in sorted(kinds.items()))})")

    work = tempfile.mkdtemp(prefix="sfx-lzma-")
    try:
        out = lambda name: os.path.join(work, name)
        rows = []
        seconds = run(["zip", "-q", "-9", "-r", out("corpus.zip"), "."], cwd=corpus)
        seconds += run([mksfx, "--stub", args.stub, out("corpus.zip"), out("deflate.exe")])
        rows.append(("ours, Deflate (zip -9, mksfx)", out("deflate.exe"), seconds))
        seconds = run([mksfx, "--lzma", "--stub", args.stub, out("corpus.zip"), out("lzma.exe")])
        rows.append(("ours, LZMA (mksfx --lzma)", out("lzma.exe"), seconds))
        seconds = run(["7z", "a", "-t7z", "-mx=9", "-bd", out("corpus.7z"), "."], cwd=corpus)
        rows.append(("7z a -t7z -mx=9", out("corpus.7z"), seconds))
        # A ZIP compresses each entry alone: 7z without its solid blocks
        # shows how much of the gap is that.
        seconds = run(["7z", "a", "-t7z", "-mx=9", "-ms=off", "-bd", out("files.7z"), "."], cwd=corpus)
        rows.append(("7z -mx=9 -ms=off (each file alone)", out("files.7z"), seconds))
        module = "/usr/lib/p7zip/7zCon.sfx"
        if os.path.exists(module):
            seconds = run(["7z", "a", "-t7z", "-mx=9", "-bd", f"-sfx{module}", out("corpus-sfx"), "."], cwd=corpus)
            rows.append(("7-Zip SFX (7zCon.sfx, Linux)", out("corpus-sfx"), seconds))
        start = time.monotonic()
        with open(out("corpus.tar.xz"), "wb") as xz:
            tar = subprocess.Popen(["tar", "cf", "-", "."], cwd=corpus, stdout=subprocess.PIPE)
            subprocess.run(["xz", "-9", "-T1"], stdin=tar.stdout, stdout=xz, check=True)
            tar.stdout.close()
            if tar.wait() != 0:
                sys.exit("tar failed")
        rows.append(("tar.xz -9", out("corpus.tar.xz"), time.monotonic() - start))

        reference = os.path.getsize(out("corpus.7z"))
        print(f"{'':36} {'bytes':>12} {'vs 7z':>7} {'of input':>9} {'seconds':>8}")
        for name, path, seconds in rows:
            size = os.path.getsize(path)
            print(f"{name:36} {size:12,} {size / reference:7.3f} {size / total:9.3f} {seconds:8.1f}")
        ratio = os.path.getsize(out("lzma.exe")) / reference
        verdict = "met" if ratio <= GOAL else "MISSED"
        print(f"goal: ours, LZMA at most {GOAL:.2f} x 7z -mx=9: {ratio:.3f}, {verdict}")
        return 0 if ratio <= GOAL else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
