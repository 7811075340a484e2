#!/usr/bin/env python3
"""Start-up under Wine: the time from process start to the main dialog of a
finished file (PE32+ stub, warm wineserver), with a 3 MB and a 40 MB archive.

    python3 bench/wine_startup.py [--rounds N]

Each file is built twice: the default way, with the archive after the
loaded image, and with --archive-in-section, the archive inside the last
section as older files have it, which the loader maps. A minimal dialog
program (the test sample) is timed beside them as the floor. The runs are
interleaved, the order turned every round, after one unmeasured warm-up run
of each. The driver notes the tick just before it creates the process and
the tick at which it first sees the dialog (it looks every 20 ms); the
medians, the ratio 40 MB / 3 MB and the goal (at most 1.15 for the default
layout) are printed. Needs the win64 build (stub, sfxdriver.exe, sample.exe)
and mksfx of the host build.
"""

import argparse
import os
import statistics
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "wine"))
import winebench  # noqa: E402
from winebench import win_path  # noqa: E402

GOAL = 1.15
CLOSE = 2              # the main dialog's Close button
SAMPLE_OK = 1          # the sample dialog's OK button
MB = 1000 * 1000


def make_archive(path, size):
    """A ZIP of stored, incompressible 1 MB files that adds up to size."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(size // MB):
            z.writestr(zipfile.ZipInfo(f"data/part{i:03d}.bin", date_time=(2001, 2, 3, 4, 5, 6)),
                       os.urandom(MB))
    return path


def time_to_dialog(bench, exe, close):
    run = bench.drive("start", f'"{win_path(exe)}"', "dialog", "command", close, "wait-exit", timeout=60)
    return run.one("dialog")["msSinceStart"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=9, help="measured runs of each file (default 9)")
    args = parser.parse_args()
    why = winebench.stub_missing()
    if why:
        sys.exit(f"wine_startup: {why}; {winebench.BUILD_HINT}")

    bench = winebench.Bench(log=lambda text: print(text, file=sys.stderr))
    bench.start()
    try:
        folder = bench.new_dir("startup")
        files = {}
        for label, size in (("3 MB", 3 * MB), ("40 MB", 40 * MB)):
            archive = make_archive(folder / f"{size // MB}mb.zip", size)
            for layout, options in (("after", []), ("in section", ["--archive-in-section"])):
                exe = folder / f"{size // MB}mb-{layout.replace(' ', '-')}.exe"
                winebench.make_sfx(exe, archive, *options)
                files[(layout, label)] = (exe, CLOSE)
        files[("floor", "")] = (bench.sample, None)

        def once(key):
            exe, close = files[key]
            if close is None:   # the sample: "sample.exe dialog", ended with OK
                run = bench.drive("start", f'"{win_path(exe)}" dialog', "dialog", "command", SAMPLE_OK,
                                  "wait-exit", timeout=60)
                return run.one("dialog")["msSinceStart"]
            return time_to_dialog(bench, exe, close)

        keys = list(files)
        for key in keys:
            once(key)
        times = {key: [] for key in keys}
        for round_ in range(args.rounds):
            turned = keys[round_ % len(keys):] + keys[:round_ % len(keys)]
            for key in turned:
                times[key].append(once(key))
    finally:
        bench.stop()

    median = {key: statistics.median(values) for key, values in times.items()}
    best = {key: min(values) for key, values in times.items()}
    print(f"Start-up to the main dialog under Wine, PE32+ stub, {args.rounds} interleaved runs of each (ms)")
    print(f"  minimal dialog program (floor): median {median[('floor', '')]:.0f}, best {best[('floor', '')]}")
    print(f"  {'archive':<36}{'3 MB':>8}{'40 MB':>8}{'40/3':>7}   goal")
    for layout, name in (("after", "after the image (default)"), ("in section", "in the last section (older)")):
        for what, figures in (("median", median), ("best", best)):
            small, large = figures[(layout, "3 MB")], figures[(layout, "40 MB")]
            ratio = large / small
            if layout != "after":
                verdict = "(for comparison)"
            else:
                verdict = f"<= {GOAL:.2f}  {'met' if ratio <= GOAL else 'NOT met'}"
            print(f"  {name + ', ' + what:<36}{small:>8.0f}{large:>8.0f}{ratio:>7.2f}   {verdict}")
    print("  every run:")
    for key in keys:
        print(f"    {key[0] + ' ' + key[1]:<20} {times[key]}")


if __name__ == "__main__":
    main()
