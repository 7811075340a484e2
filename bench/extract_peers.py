#!/usr/bin/env python3
"""sfxrun against unzip, 7z, bsdtar and Python's zipfile on five workloads.

    bench/extract_peers.py [--build build/host] [--reps 5] [--scale 1.0] [--only NAME]

Workloads (built once into $BENCH_CACHE, default /tmp/sfx-peers-cache; at
--scale 1 about 100 MB to 200 MiB each):
    tree6    a 100 MB tree of real files (headers, docs, programs, libraries), zip -6
    tree0    the same tree, zip -0
    small    20,000 small text files in 200 folders, zip -6
    tiny     30,000 files of 0 to 200 bytes in 300 folders, zip -6 (what each
             new file costs, with almost no data to decode)
    text     one 200 MiB text file, zip -6
    random   one 200 MiB file of random bytes, zip -6 (stored by zip)
Every contender extracts into a fresh folder on tmpfs (/dev/shm). Within a
repetition the contenders run in an order that rotates from one repetition
to the next. The table gives median wall times, ratio = peer / sfxrun (above
1: sfxrun faster; the goal) and sfxrun's peak resident memory (goal: at most
4 MiB). --scale 0.05 is a quick smoke run.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MiB = 1 << 20


def run(command, **kw):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kw)


def build_tree(folder, budget):
    """Real files in name order up to a byte budget per source folder."""
    for source, share in (("/usr/include", 0.27), ("/usr/share/doc", 0.15), ("/usr/bin", 0.27),
                          ("/usr/lib/x86_64-linux-gnu", 0.31)):
        left = int(budget * share)
        for root, dirs, files in os.walk(source):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                if (os.path.islink(path) or not os.path.isfile(path) or len(path) > 150
                        or any(c in path for c in ':\\*?"<>| ')):
                    continue
                size = os.path.getsize(path)
                if size == 0 or size > left:
                    continue
                target = folder + path
                os.makedirs(os.path.dirname(target), exist_ok=True)
                try:
                    shutil.copyfile(path, target)
                except OSError:
                    continue
                left -= size
            if left <= 0:
                break


def text_source():
    """Plain text of this machine (headers and documentation), for filling."""
    chunks, total = [], 0
    for root in ("/usr/include", "/usr/share/doc"):
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                if name.endswith((".gz", ".xz", ".bz2", ".zst")):
                    continue
                try:
                    with open(os.path.join(folder, name), "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                chunks.append(data)
                total += len(data)
                if total > 16 * MiB:
                    return b"".join(chunks)
    return b"".join(chunks)


def make_workloads(cache, scale, only):
    os.makedirs(cache, exist_ok=True)
    workloads = []
    tag = "%g" % scale

    def archive(name, make, level):
        path = os.path.join(cache, "%s-%s.zip" % (name, tag))
        if not os.path.exists(path):
            print("bench: building %s" % path, file=sys.stderr)
            with tempfile.TemporaryDirectory(dir="/dev/shm") as tree:
                make(tree)
                run(["zip", "-q", "-r", "-X", "-%d" % level, path, "."], cwd=tree)
        return path

    wanted = lambda name: not only or name in only
    if wanted("tree6") or wanted("tree0"):
        for name, level in (("tree6", 6), ("tree0", 0)):
            if wanted(name):
                workloads.append((name, archive(name, lambda t: build_tree(t, int(100e6 * scale)), level)))
    if wanted("small"):
        def small(tree):
            rng = random.Random(1)
            words = text_source().split()[:200000]
            for i in range(int(20000 * min(1.0, scale * 4))):
                folder = os.path.join(tree, "d%03d" % (i % 200))
                os.makedirs(folder, exist_ok=True)
                count = rng.randint(50, 600)
                start = rng.randrange(len(words) - count)
                with open(os.path.join(folder, "f%05d.txt" % i), "wb") as f:
                    f.write(b" ".join(words[start:start + count]))
        workloads.append(("small", archive("small", small, 6)))
    if wanted("tiny"):
        def tiny(tree):
            rng = random.Random(3)
            for i in range(int(30000 * min(1.0, scale * 4))):
                folder = os.path.join(tree, "t%03d" % (i % 300))
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, "f%05d.dat" % i), "wb") as f:
                    f.write(rng.randbytes(rng.randint(0, 200)))
        workloads.append(("tiny", archive("tiny", tiny, 6)))
    if wanted("text"):
        def text(tree):
            source = text_source()
            size = int(200 * MiB * scale)
            with open(os.path.join(tree, "text.txt"), "wb") as f:
                while size > 0:
                    f.write(source[:size])
                    size -= min(size, len(source))
        workloads.append(("text", archive("text", text, 6)))
    if wanted("random"):
        def noise(tree):
            rng = random.Random(2)
            size = int(200 * MiB * scale)
            with open(os.path.join(tree, "random.bin"), "wb") as f:
                while size > 0:
                    n = min(size, 4 * MiB)
                    f.write(rng.randbytes(n))
                    size -= n
        workloads.append(("random", archive("random", noise, 6)))
    return workloads


def contenders(build, exe, archive, out):
    return {
        "sfxrun": [os.path.join(build, "tools/sfxrun/sfxrun"), exe, "/AUTO", out],
        "unzip": ["unzip", "-o", "-qq", archive, "-d", out],
        "7z": ["7z", "x", "-y", "-bso0", "-bsp0", "-o" + out, archive],
        "bsdtar": ["bsdtar", "-xf", archive, "-C", out],
        "python": [sys.executable, "-c",
                   "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])", archive, out],
    }


def timed(command):
    """Wall seconds and peak resident KiB of one run. Every contender runs
    under /usr/bin/time, whose own small process is what the command's exec
    replaces (a child forked from this script would count its pages)."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                                 stdout=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
        if status != 0:
            raise SystemExit("bench: %s failed (%d)" % (command[0], status))
        return seconds, int(report.read().split()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(SOURCE, "build/host"))
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--only", nargs="*")
    args = parser.parse_args()
    cache = os.environ.get("BENCH_CACHE", "/tmp/sfx-peers-cache")
    stub = os.path.join(SOURCE, "build/win32/sfxstub.exe")
    mksfx = os.path.join(args.build, "tools/mksfx/mksfx")
    for tool in ("unzip", "7z", "bsdtar", "zip"):
        if not shutil.which(tool):
            raise SystemExit("bench: %s is missing (scripts/setup.sh installs it)" % tool)
    if not os.path.exists(stub):
        raise SystemExit("bench: build the PE32 stub first (cmake --build --preset win32)")

    rows = []
    for name, archive in make_workloads(cache, args.scale, args.only):
        exe = archive[:-4] + ".exe"
        run([mksfx, "--stub", stub, archive, exe])
        names = list(contenders(args.build, exe, archive, "").keys())
        times = {n: [] for n in names}
        rss = []
        for rep in range(args.reps):
            order = names[rep % len(names):] + names[:rep % len(names)]
            for who in order:
                out = tempfile.mkdtemp(dir="/dev/shm", prefix="sfx-peers-")
                try:
                    seconds, peak = timed(contenders(args.build, exe, archive, out)[who])
                finally:
                    shutil.rmtree(out, ignore_errors=True)
                times[who].append(seconds)
                if who == "sfxrun":
                    rss.append(peak)
            print("%s: repetition %d of %d" % (name, rep + 1, args.reps), file=sys.stderr)
        medians = {n: statistics.median(t) for n, t in times.items()}
        rows.append((name, os.path.getsize(archive), medians, max(rss)))

    print("\nmedian wall seconds of %d repetitions, ratio = peer / sfxrun (goal: above 1)\n" % args.reps)
    peers = ["unzip", "7z", "bsdtar", "python"]
    print("%-8s %9s %8s " % ("workload", "MB", "sfxrun") + " ".join("%8s %6s" % (p, "ratio") for p in peers)
          + "  sfxrun peak RSS (goal <= 4096 KiB)")
    met = True
    for name, size, m, peak in rows:
        cells = []
        for p in peers:
            ratio = m[p] / m["sfxrun"]
            met &= ratio > 1
            cells.append("%8.2f %5.2f%s" % (m[p], ratio, " " if ratio > 1 else "!"))
        met &= peak <= 4096
        print("%-8s %9.1f %8.2f " % (name, size / 1e6, m["sfxrun"]) + " ".join(cells)
              + "  %6d KiB %s" % (peak, "met" if peak <= 4096 else "MISSED"))
    print("\n%s   (! marks a ratio at or below 1)" % ("every goal met" if met else "some goals missed"))


if __name__ == "__main__":
    main()
