#!/usr/bin/env python3
"""The builder against cp: mksfx makes a finished file from an archive and
is timed against cp of the same archive, interleaved and repeated, on two
archives:

    large  1024 stored entries of 1 MiB of random bytes (1 GiB), as media or
           already compressed files are: the time is the copying
    tiny   30,000 entries of 0 to 200 bytes in 300 folders, zip -6: the time
           is what each entry costs when there is almost nothing to copy

For each it prints the medians of the wall and CPU times, the ratio
mksfx / cp of each (goal for large: at most 2), mksfx's peak resident
memory (goal: at most 64 MiB), and the system calls mksfx makes per entry,
counted by strace -c -f (goal for tiny: at most 0.1; the directory, the
local headers and small entries are read and written in runs, not an entry
at a time).

    python3 bench/mksfx_build.py [--rounds N] [--only large|tiny] [--build DIR] [--mksfx PATH]

The archives are made once and kept in $BENCH_CACHE (default
/tmp/sfx-bench-cache). The outputs go to a temporary folder beside them and
are removed after each run. The stub is build/win32/sfxstub.exe.
"""

import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
CACHE = Path(os.environ.get("BENCH_CACHE", "/tmp/sfx-bench-cache"))
MIB = 1 << 20
TIME_GOAL = 2.0
MEMORY_GOAL_MIB = 64
CALLS_GOAL = 0.1


def make_large(path):
    """1024 stored entries of 1 MiB of random bytes."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(1024):
            info = zipfile.ZipInfo(f"media/{i // 64:02d}/clip{i:04d}.bin", date_time=(2001, 2, 3, 4, 5, 6))
            z.writestr(info, os.urandom(MIB))


def make_tiny(path):
    """30,000 files of 0 to 200 bytes in 300 folders, zipped by Info-ZIP
    zip as a publisher would (its extra fields included)."""
    rng = random.Random(3)
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as tree:
        for i in range(30000):
            folder = os.path.join(tree, "t%03d" % (i % 300))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "f%05d.dat" % i), "wb") as f:
                f.write(rng.randbytes(rng.randint(0, 200)))
        subprocess.run(["zip", "-q", "-r", "-X", "-6", str(path), "."], cwd=tree, check=True)


# name, archive file, how it is made, its entries, rounds by default
WORKLOADS = [
    ("large", "mksfx-1gib-stored.zip", make_large, 3),
    ("tiny", "mksfx-tiny-30000.zip", make_tiny, 15),
]


def archive(name, file, make):
    path = CACHE / file
    if not path.exists():
        CACHE.mkdir(parents=True, exist_ok=True)
        print(f"mksfx_build: making {path} (once)", file=sys.stderr)
        partial = path.with_suffix(".partial")
        partial.unlink(missing_ok=True)
        make(partial)
        partial.rename(path)
    return path


def timed(args):
    """(wall seconds, CPU seconds) of one run."""
    start = time.perf_counter()
    child = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    errors = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"mksfx_build: {args[0]} failed ({child.returncode}): {errors.strip()}")
    return wall, usage.ru_utime + usage.ru_stime


def peak_kib(args):
    """The peak resident memory of one run, from /usr/bin/time (a child of
    Python would count the memory of Python's fork as well)."""
    r = subprocess.run(["/usr/bin/time", "-f", "%M", *args], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, timeout=600)
    if r.returncode != 0:
        sys.exit(f"mksfx_build: {args[0]} failed ({r.returncode}): {r.stderr.strip()}")
    return int(r.stderr.strip().splitlines()[-1])


def calls(args, work):
    """The system calls of one run, from strace -c -f; None without strace."""
    if not shutil.which("strace"):
        return None
    summary = work / "strace.txt"
    r = subprocess.run(["strace", "-c", "-f", "-o", str(summary), *args], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, timeout=600)
    if r.returncode != 0:
        sys.exit(f"mksfx_build: strace of {args[0]} failed: {r.stderr.strip()}")
    total = re.search(r"^\S+\s+\S+\s+\S+\s+(\d+)\s+(?:\d+\s+)?total$", summary.read_text(), re.M)
    return int(total.group(1)) if total else None


def measure(name, path, rounds, mksfx, stub):
    with zipfile.ZipFile(path) as z:
        entries = len(z.infolist())
    work = Path(tempfile.mkdtemp(prefix="mksfx-build.", dir=CACHE))
    runs = {"cp": [], "mksfx": []}
    try:
        commands = {
            "cp": ["cp", str(path), str(work / "copy.zip")],
            "mksfx": [str(mksfx), "--stub", str(stub), str(path), str(work / "app.exe")],
        }
        for round_ in range(rounds + 1):
            order = ["cp", "mksfx"] if round_ % 2 else ["mksfx", "cp"]
            for command in order:
                result = timed(commands[command])
                if round_ > 0:   # the first round warms the page cache
                    runs[command].append(result)
                for f in work.iterdir():
                    f.unlink()
        peak_mib = peak_kib(commands["mksfx"]) / 1024
        counted = calls(commands["mksfx"], work)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    wall = {c: statistics.median(w for w, _ in runs[c]) for c in runs}
    cpu = {c: statistics.median(t for _, t in runs[c]) for c in runs}
    ratio = wall["mksfx"] / wall["cp"]
    print(f"{name}: {path.stat().st_size / MIB:.0f} MiB, {entries} entries; medians of {rounds} interleaved runs")
    for command in ("cp", "mksfx"):
        print(f"  {command:<6} wall {wall[command]:8.4f} s   cpu {cpu[command]:8.4f} s")
    goal = f"goal <= {TIME_GOAL:.1f}   {'met' if ratio <= TIME_GOAL else 'NOT met'}" if name == "large" else "(information)"
    print(f"  ratio mksfx / cp      wall {ratio:6.2f}   cpu {cpu['mksfx'] / cpu['cp']:6.2f}   {goal}")
    print(f"  mksfx peak RSS        {peak_mib:6.1f} MiB   goal <= {MEMORY_GOAL_MIB} MiB   "
          f"{'met' if peak_mib <= MEMORY_GOAL_MIB else 'NOT met'}")
    if counted is None:
        print("  system calls          not counted (strace is not installed)")
    else:
        per_entry = counted / entries
        goal = (f"goal <= {CALLS_GOAL}   {'met' if per_entry <= CALLS_GOAL else 'NOT met'}" if name == "tiny"
                else "(information)")
        print(f"  system calls          {counted} in all, {per_entry:.4f} per entry   {goal}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, help="runs of each (default: 3 large, 15 tiny)")
    parser.add_argument("--only", choices=[w[0] for w in WORKLOADS], help="one archive only")
    parser.add_argument("--build", default=str(REPO / "build" / "host"), help="the host build folder")
    parser.add_argument("--mksfx", help="the mksfx to time (default: the one of --build)")
    args = parser.parse_args()
    mksfx = Path(args.mksfx) if args.mksfx else Path(args.build) / "tools" / "mksfx" / "mksfx"
    stub = REPO / "build" / "win32" / "sfxstub.exe"
    for path in (mksfx, stub, Path("/usr/bin/time")):
        if not path.exists():
            sys.exit(f"mksfx_build: {path} is missing")
    for name, file, make, rounds in WORKLOADS:
        if args.only and name != args.only:
            continue
        measure(name, archive(name, file, make), args.rounds or rounds, mksfx, stub)


if __name__ == "__main__":
    main()
