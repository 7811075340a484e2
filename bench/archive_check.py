#!/usr/bin/env python3
"""What the whole-archive check costs: the same archive made into a finished
file with the check (mksfx's default) and without it (--no-archive-crc),
both extracted with /AUTO, interleaved, repetition after repetition, by
sfxrun natively and by the PE32+ program under Wine (the Wine test bench:
Xvfb, a private prefix, a warm wineserver), into fresh folders on tmpfs.

    bench/archive_check.py [--reps 3] [--only text gibz gib] [--no-wine | --no-native]

Workloads: the 200 MiB text file of bench/extract_peers.py (zip -6) ("text");
one file of 1 GiB made of this machine's libraries, programs and documents,
deflated at level 6 ("gibz"); and one file of 1 GiB of random bytes, stored
("gib": the case where the check's second read weighs most, extraction
being a plain copy). All are kept in $BENCH_CACHE (default
/tmp/sfx-peers-cache).

Cost = (median with the check - median without) / median without; goal:
at most 10%.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "bench"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "wine"))
sys.dont_write_bytecode = True

import extract_peers  # noqa: E402
import winebench  # noqa: E402
from wine_throughput import timed as timed_for  # noqa: E402

GOAL = 0.10
GIB = 1 << 30


def make_gib(path):
    if os.path.exists(path):
        return path
    print("bench: building %s" % path, file=sys.stderr)
    info = zipfile.ZipInfo("big/one-gib.bin", date_time=(2001, 2, 3, 4, 5, 6))
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_STORED, allowZip64=True) as z:
        with z.open(info, "w", force_zip64=False) as f:
            for _ in range(GIB // (1 << 20)):
                f.write(os.urandom(1 << 20))
    os.rename(path + ".part", path)
    return path


def make_gib_deflated(path):
    """1 GiB of this machine's libraries and documents, taken in turn, as one
    entry deflated at level 6: a large installer payload as publishers ship
    it, where extraction is inflating rather than copying."""
    if os.path.exists(path):
        return path
    print("bench: building %s" % path, file=sys.stderr)
    sources = []
    for top in ("/usr/lib/x86_64-linux-gnu", "/usr/share/doc", "/usr/bin"):
        for root, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                full = os.path.join(root, name)
                if os.path.isfile(full) and not os.path.islink(full) and os.access(full, os.R_OK):
                    sources.append(full)
    info = zipfile.ZipInfo("big/one-gib.dat", date_time=(2001, 2, 3, 4, 5, 6))
    info.compress_type = zipfile.ZIP_DEFLATED
    written = 0
    with zipfile.ZipFile(path + ".part", "w", compresslevel=6, allowZip64=True) as z:
        with z.open(info, "w", force_zip64=False) as f:
            while written < GIB:
                for source in sources:
                    with open(source, "rb") as data:
                        piece = data.read(GIB - written)
                    f.write(piece)
                    written += len(piece)
                    if written >= GIB:
                        break
    os.rename(path + ".part", path)
    return path


def timed(command, env=None):
    return timed_for(command, env, timeout=600)   # a gibibyte takes longer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--only", nargs="*", default=["text", "gibz", "gib"])
    parser.add_argument("--no-wine", action="store_true")
    parser.add_argument("--no-native", action="store_true")
    parser.add_argument("--stub", default=os.path.join(SOURCE, "build/win64/sfxstub.exe"))
    parser.add_argument("--sfxrun", default=os.path.join(SOURCE, "build/host/tools/sfxrun/sfxrun"))
    parser.add_argument("--mksfx", default=os.path.join(SOURCE, "build/host/tools/mksfx/mksfx"))
    args = parser.parse_args()
    for path in (args.stub, args.sfxrun, args.mksfx):
        if not os.path.exists(path):
            raise SystemExit("bench: %s is missing (scripts/build.sh)" % path)

    cache = os.environ.get("BENCH_CACHE", "/tmp/sfx-peers-cache")
    workloads = []
    if "text" in args.only:
        workloads += extract_peers.make_workloads(cache, 1.0, ["text"])
    if "gib" in args.only:
        os.makedirs(cache, exist_ok=True)
        workloads.append(("gib", make_gib(os.path.join(cache, "gib-stored.zip"))))
    if "gibz" in args.only:
        os.makedirs(cache, exist_ok=True)
        workloads.append(("gibz", make_gib_deflated(os.path.join(cache, "gib-deflated.zip"))))

    runners = [who for who, off in (("sfxrun", args.no_native), ("wine", args.no_wine)) if not off]
    work = tempfile.mkdtemp(dir="/dev/shm", prefix="sfx-checkbench-")
    bench = None if "wine" not in runners else winebench.Bench(log=lambda m: print(m, file=sys.stderr))
    times = {}
    try:
        if bench:
            bench.start()
            os.symlink(work, str(bench.prefix / "dosdevices" / "t:"))
        exes = {}
        for name, archive in workloads:
            for checked in (True, False):
                exe = os.path.join(work, "%s-%s.exe" % (name, "checked" if checked else "plain"))
                options = [] if checked else ["--no-archive-crc"]
                subprocess.run([args.mksfx, "--stub", args.stub, *options, archive, exe], check=True,
                               stdout=subprocess.DEVNULL)
                exes[(name, checked)] = exe
        for rep in range(args.reps):
            for name, _ in workloads:
                for who in runners:
                    order = (True, False) if rep % 2 == 0 else (False, True)
                    for checked in order:
                        exe = exes[(name, checked)]
                        out = tempfile.mkdtemp(dir=work, prefix="out-")
                        if who == "wine":
                            command = [winebench.WINE64, "T:\\" + os.path.basename(exe), "/AUTO",
                                       "T:\\" + os.path.basename(out)]
                            seconds = timed(command, bench.env)
                        else:
                            seconds = timed([args.sfxrun, exe, "/AUTO", out])
                        shutil.rmtree(out, ignore_errors=True)
                        times.setdefault((name, who, checked), []).append(seconds)
            print("check bench: repetition %d of %d" % (rep + 1, args.reps), file=sys.stderr)
    finally:
        if bench:
            bench.stop()
        shutil.rmtree(work, ignore_errors=True)

    print("\nmedian wall seconds of %d repetitions; cost = (checked - plain) / plain\n" % args.reps)
    print("%-6s %-7s %9s %9s %8s   %s" % ("load", "runner", "plain s", "checked s", "cost", "goal"))
    met = True
    for name, _ in workloads:
        for who in runners:
            plain = statistics.median(times[(name, who, False)])
            checked = statistics.median(times[(name, who, True)])
            cost = (checked - plain) / plain
            ok = cost <= GOAL
            met &= ok
            print("%-6s %-7s %9.3f %9.3f %7.1f%%   <= %.0f%% %s" % (name, who, plain, checked, 100 * cost,
                                                             100 * GOAL, "met" if ok else "MISSED"))
    print("\n%s" % ("every goal met" if met else "some goals missed"))


if __name__ == "__main__":
    main()
