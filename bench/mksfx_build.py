#!/usr/bin/env python3
"""The builder on a large archive: mksfx makes a finished file from a 1 GiB
archive and is timed against cp of the same archive, interleaved and
repeated. Prints the medians, the time ratio mksfx / cp (goal: at most 2)
and mksfx's peak resident memory (goal: at most 64 MiB), both from
/usr/bin/time.

    python3 bench/mksfx_build.py [--rounds N] [--build DIR]

The archive, 1024 stored entries of 1 MiB of random bytes (as media or
already compressed files are), is made once and kept in $BENCH_CACHE
(default /tmp/sfx-bench-cache). The outputs go to a temporary folder beside
it and are removed after each run. The stub is build/win32/sfxstub.exe.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
CACHE = Path(os.environ.get("BENCH_CACHE", "/tmp/sfx-bench-cache"))
ARCHIVE = CACHE / "mksfx-1gib-stored.zip"
ENTRIES = 1024
MIB = 1 << 20
TIME_GOAL = 2.0
MEMORY_GOAL_MIB = 64


def make_archive():
    if ARCHIVE.exists():
        return
    CACHE.mkdir(parents=True, exist_ok=True)
    print(f"mksfx_build: making {ARCHIVE} (once)", file=sys.stderr)
    partial = ARCHIVE.with_suffix(".partial")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_STORED) as z:
        for i in range(ENTRIES):
            info = zipfile.ZipInfo(f"media/{i // 64:02d}/clip{i:04d}.bin", date_time=(2001, 2, 3, 4, 5, 6))
            z.writestr(info, os.urandom(MIB))
    partial.rename(ARCHIVE)


def timed(args):
    """(seconds, peak resident KiB) of one run under /usr/bin/time."""
    r = subprocess.run(["/usr/bin/time", "-f", "%e %M", *args], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, timeout=600)
    if r.returncode != 0:
        sys.exit(f"mksfx_build: {args[0]} failed ({r.returncode}): {r.stderr.strip()}")
    seconds, kib = r.stderr.strip().splitlines()[-1].split()
    return float(seconds), int(kib)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3, help="runs of each (default 3)")
    parser.add_argument("--build", default=str(REPO / "build" / "host"), help="the host build folder")
    args = parser.parse_args()
    mksfx = Path(args.build) / "tools" / "mksfx" / "mksfx"
    stub = REPO / "build" / "win32" / "sfxstub.exe"
    for path in (mksfx, stub, Path("/usr/bin/time")):
        if not path.exists():
            sys.exit(f"mksfx_build: {path} is missing")
    make_archive()

    work = Path(tempfile.mkdtemp(prefix="mksfx-build.", dir=CACHE))
    runs = {"cp": [], "mksfx": []}
    try:
        commands = {
            "cp": ["cp", str(ARCHIVE), str(work / "copy.zip")],
            "mksfx": [str(mksfx), "--stub", str(stub), str(ARCHIVE), str(work / "app.exe")],
        }
        for round_ in range(args.rounds + 1):
            order = ["cp", "mksfx"] if round_ % 2 else ["mksfx", "cp"]
            for name in order:
                result = timed(commands[name])
                if round_ > 0:   # the first round warms the page cache
                    runs[name].append(result)
                for f in work.iterdir():
                    f.unlink()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    size = ARCHIVE.stat().st_size
    cp_time = statistics.median(t for t, _ in runs["cp"])
    mksfx_time = statistics.median(t for t, _ in runs["mksfx"])
    peak_mib = max(kib for _, kib in runs["mksfx"]) / 1024
    ratio = mksfx_time / cp_time
    print(f"mksfx on a {size / MIB:.0f} MiB archive ({ENTRIES} stored entries), median of {args.rounds} "
          "interleaved runs")
    print(f"  cp      {cp_time:6.2f} s   runs {[t for t, _ in runs['cp']]}")
    print(f"  mksfx   {mksfx_time:6.2f} s   runs {[t for t, _ in runs['mksfx']]}")
    print(f"  time ratio mksfx / cp   {ratio:5.2f}   goal <= {TIME_GOAL:.1f}   "
          f"{'met' if ratio <= TIME_GOAL else 'NOT met'}")
    print(f"  mksfx peak RSS          {peak_mib:5.1f} MiB   goal <= {MEMORY_GOAL_MIB} MiB   "
          f"{'met' if peak_mib <= MEMORY_GOAL_MIB else 'NOT met'}")


if __name__ == "__main__":
    main()
