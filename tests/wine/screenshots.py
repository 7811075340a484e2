#!/usr/bin/env python3
"""Screenshots of the stub for the documentation, taken from the Wine bench's
Xvfb screen: the main dialog, the progress meter during a run, and the
report box after it; the main dialog at 96, 144 and 192 pixels per inch
(main-dialog-96.png and so on); and the main dialog of a file with the
publisher's own brand.

    python3 tests/wine/screenshots.py [--out docs]

Needs the win64 build (stub, driver) and mksfx of the host build, like the
Wine scenarios, and ImageMagick (import, /usr/bin/convert).
"""

import argparse
import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import dialogkit  # noqa: E402
import winebench  # noqa: E402
from dialogkit import BLANK_LINE, CLOSE, STATUS, UNZIP, quoted  # noqa: E402

IMPORT = "/usr/bin/import"
CONVERT = "/usr/bin/convert"      # by its full path: `convert` on the PATH may be another program
MARGIN = 8
IDOK, IDYES = 1, 6


def screenshot(bench, rects, out):
    """The screen, cut to the rectangles' union with a margin, as PNG."""
    whole = bench.tmp / "screen.png"
    subprocess.run([IMPORT, "-window", "root", str(whole)], env=dict(os.environ, DISPLAY=f":{bench.display}"),
                   check=True, timeout=60)
    left = max(0, min(r[0] for r in rects) - MARGIN)
    top = max(0, min(r[1] for r in rects) - MARGIN)
    right = max(r[2] for r in rects) + MARGIN
    bottom = max(r[3] for r in rects) + MARGIN
    subprocess.run([CONVERT, str(whole), "-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage",
                    str(out)], check=True, timeout=60)
    print(f"wrote {out}", file=sys.stderr)


def window_rect(probe, title, idle=True):
    """Screen rectangle of the window with this title; with idle, once its
    program has painted and waits for input."""
    events = probe("timeout", 30000, "find", title, *(["idle"] if idle else []), "rect", 0)
    return next(e for e in events if e["event"] == "rect")["window"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default=str(winebench.REPO / "docs"), help="folder of the PNG files")
    args = parser.parse_args()
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    for tool in (IMPORT, CONVERT):
        if not os.access(tool, os.X_OK):
            print(f"{tool} is missing (package imagemagick)", file=sys.stderr)
            return 1
    missing = winebench.stub_missing() or (winebench.missing_tools() and "Wine or Xvfb")
    if missing:
        print(f"cannot take screenshots: {missing}", file=sys.stderr)
        return 1

    bench = winebench.Bench(log=lambda m: print(m, file=sys.stderr))
    bench.start()
    try:
        probe = dialogkit.Probe(bench)
        work = bench.new_dir("screenshots")
        # Readme.txt is already in the folder: its question holds the run
        # half-way, with the meter shown (the archive is big enough).
        entries = {
            "Data/catalogue.dat": os.urandom(4 << 20),
            "Readme.txt": b"Thanks for trying the demo.\r\n",
            "Data/index.dat": os.urandom(4 << 20),
        }
        archive = dialogkit.make_zip(work / "demo.zip", entries, stored=True)
        exe = winebench.make_sfx(work / "QuobixDemo.exe", archive, "--folder", "C:\\Quobix Demo")
        title = f"{dialogkit.CAPTION} - {exe.name}"

        # The main dialog as it comes up, at each resolution (Wine's
        # LogPixels, read by each program as it starts).
        for dpi in (144, 192, 96):
            bench.reg_add("HKCU\\Control Panel\\Desktop", "LogPixels", dpi, "REG_DWORD")
            driver = dialogkit.BackgroundDrive(bench, ["start", quoted(exe), "dialog", "wait-text", BLANK_LINE,
                                                       "done", "command", CLOSE, "wait-exit"])
            screenshot(bench, [window_rect(probe, title)], out / f"main-dialog-{dpi}.png")
            if dpi == 96:
                screenshot(bench, [window_rect(probe, title)], out / "main-dialog.png")
            probe("find", title, "set-text", BLANK_LINE, "done")
            driver.finish()

        # The meter during the run, held by the question about Readme.txt
        # (the box moved out of sight), then the report box.
        folder = bench.prefix / "drive_c" / "Quobix Demo"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "Readme.txt").write_bytes(b"An older readme.\r\n")
        driver = dialogkit.BackgroundDrive(bench, ["start", quoted(exe), "timeout", 120000, "wait-exit"])
        probe("timeout", 30000, "find", title, "click", UNZIP, "find", dialogkit.CAPTION, "move", 4000, 4000)
        dialog = window_rect(probe, title)
        screenshot(bench, [dialog], out / "progress.png")
        probe("find", dialogkit.CAPTION, "command", IDYES,
              "timeout", 60000, "find", title, "wait-text", STATUS, "3 file(s) unzipped successfully")
        box = window_rect(probe, dialogkit.CAPTION)
        screenshot(bench, [dialog, box], out / "report-box.png")
        probe("find", dialogkit.CAPTION, "command", IDOK, "find", title, "command", CLOSE)
        driver.finish(timeout=180)

        # The publisher's own brand: no Run Quobix button, the title the
        # publisher's.
        exe = winebench.make_sfx(work / "widgetron-setup.exe", archive, "--folder", "C:\\Widgetron",
                                 "--own-brand", "--caption", "Widgetron Setup", "--product-name", "Widgetron",
                                 "--product-version", "2.5", "--company", "Widgetron Ltd.")
        title = f"Widgetron Setup - {exe.name}"
        driver = dialogkit.BackgroundDrive(bench, ["start", quoted(exe), "dialog", "wait-text", BLANK_LINE, "done",
                                                   "command", CLOSE, "wait-exit"])
        screenshot(bench, [window_rect(probe, title)], out / "own-brand.png")
        probe("find", title, "set-text", BLANK_LINE, "done")
        driver.finish()
    finally:
        bench.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
