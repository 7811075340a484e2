#!/usr/bin/env python3
"""The real program under Wine against sfxrun on the same finished files.

    bench/wine_throughput.py [--reps 3] [--scale 1.0] [--only text tree6 ...]
                             [--stub build/win64/sfxstub.exe] [--sfxrun PATH]

The workloads are those of bench/extract_peers.py (built once into
$BENCH_CACHE): by default the 200 MiB text file (goal: the Wine run at least
0.6 of sfxrun's throughput) and the 100 MB tree, zip -6 (goal: at least 0.3).
Each is made into one finished file with the PE32+ stub; the program runs
it with /AUTO on the Wine test bench (Xvfb, a private prefix, a warm
wineserver), sfxrun runs the same file natively, both into fresh folders on
tmpfs, interleaved, repetition after repetition.

Throughput is the archive's uncompressed size over the median wall time.
The Wine figure is given twice: over the whole process, and net of the time
the program takes to start and end on a one-entry archive (measured in the
same run), which is what the goal compares.

The program sees the tmpfs folder as drive T: (Wine's Z:\\dev is not a
folder it can create in).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "bench"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "wine"))
sys.dont_write_bytecode = True

import extract_peers  # noqa: E402
import winebench  # noqa: E402

GOALS = {"text": 0.6, "tree6": 0.3}


def unpacked_size(archive):
    with zipfile.ZipFile(archive) as z:
        return sum(i.file_size for i in z.infolist())


def timed(command, env=None, timeout=300):
    """Wall seconds of one run of command, which must succeed."""
    start = time.perf_counter()
    status = subprocess.call(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, timeout=timeout)
    seconds = time.perf_counter() - start
    if status != 0:
        raise SystemExit("bench: %s failed (%d)" % (" ".join(command[:3]), status))
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--only", nargs="*", default=["text", "tree6"])
    parser.add_argument("--stub", default=os.path.join(SOURCE, "build/win64/sfxstub.exe"))
    parser.add_argument("--sfxrun", default=os.path.join(SOURCE, "build/host/tools/sfxrun/sfxrun"))
    parser.add_argument("--mksfx", default=os.path.join(SOURCE, "build/host/tools/mksfx/mksfx"))
    args = parser.parse_args()
    for path in (args.stub, args.sfxrun, args.mksfx):
        if not os.path.exists(path):
            raise SystemExit("bench: %s is missing (scripts/build.sh)" % path)

    cache = os.environ.get("BENCH_CACHE", "/tmp/sfx-peers-cache")
    workloads = extract_peers.make_workloads(cache, args.scale, args.only)
    work = tempfile.mkdtemp(dir="/dev/shm", prefix="sfx-winebench-")
    bench = winebench.Bench(log=lambda m: print(m, file=sys.stderr))
    try:
        bench.start()
        os.symlink(work, str(bench.prefix / "dosdevices" / "t:"))
        tiny_zip = os.path.join(work, "tiny.zip")
        with zipfile.ZipFile(tiny_zip, "w") as z:
            z.writestr("tiny.txt", b"tiny\n")
        files = [("start-up", tiny_zip)] + workloads
        exes = {}
        for name, archive in files:
            exe = os.path.join(work, name + ".exe")
            subprocess.run([args.mksfx, "--stub", args.stub, archive, exe], check=True,
                           stdout=subprocess.DEVNULL)
            exes[name] = exe

        times = {(name, who): [] for name, _ in files for who in ("wine", "sfxrun")}
        for rep in range(args.reps):
            for name, _ in files:
                order = ["wine", "sfxrun"] if rep % 2 == 0 else ["sfxrun", "wine"]
                for who in order:
                    out = tempfile.mkdtemp(dir=work, prefix="out-")
                    if who == "wine":
                        command = [winebench.WINE64, "T:\\" + os.path.basename(exes[name]), "/AUTO",
                                   "T:\\" + os.path.basename(out)]
                        seconds = timed(command, bench.env)
                    else:
                        seconds = timed([args.sfxrun, exes[name], "/AUTO", out])
                    shutil.rmtree(out, ignore_errors=True)
                    times[(name, who)].append(seconds)
            print("wine bench: repetition %d of %d" % (rep + 1, args.reps), file=sys.stderr)
    finally:
        bench.stop()
        shutil.rmtree(work, ignore_errors=True)

    median = {key: statistics.median(t) for key, t in times.items()}
    start_up = median[("start-up", "wine")]
    print("\nmedian wall seconds of %d repetitions; MB/s = uncompressed MB / seconds" % args.reps)
    print("the program's start and end on a one-entry archive: %.3f s under Wine, %.3f s for sfxrun\n"
          % (start_up, median[("start-up", "sfxrun")]))
    print("%-8s %8s %8s %9s %9s %9s %9s  %s" % ("workload", "MB", "wine s", "wine MB/s", "net MB/s",
                                                "sfxrun s", "sfxrun", "ratio net/sfxrun (goal)"))
    met = True
    for name, archive in workloads:
        size = unpacked_size(archive) / 1e6
        wine, native = median[(name, "wine")], median[(name, "sfxrun")]
        net = max(wine - start_up, 1e-3)
        ratio = (size / net) / (size / native)
        goal = GOALS.get(name)
        verdict = "" if goal is None else ("%.1f %s" % (goal, "met" if ratio >= goal else "MISSED"))
        met &= goal is None or ratio >= goal
        print("%-8s %8.1f %8.2f %9.1f %9.1f %9.2f %9.1f  %5.2f  %s" % (
            name, size, wine, size / wine, size / net, native, size / native, ratio, verdict))
    print("\n%s" % ("every goal met" if met else "some goals missed"))


if __name__ == "__main__":
    main()
