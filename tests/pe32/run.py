#!/usr/bin/env python3
"""Runs the scenarios of tests/wine/scenarios.py, the table the Wine suite
runs on the PE32+ stub, on the PE32 stub we ship: under 32-bit Wine in an
emulated Debian guest, which this machine's kernel cannot run.

    python3 tests/pe32/run.py [-k PATTERN] [--keep]

The guest image is built once into the cache (image.py; minutes) and reused.
Each run prepares the scenarios' files in a shared folder, boots a
throw-away qcow2 overlay of the image once, lets the guest run every
scenario with its time limit (guest-run.sh), and checks what the guest left
in the shared folder after it has powered off.

Exits 0 only when every selected scenario passed. A host that cannot run
the guest (no qemu, no image, a guest that does not come up) is a failure,
never a skip.
"""

import argparse
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path[:0] = [str(HERE), str(REPO / "tests" / "wine")]
sys.dont_write_bytecode = True

import image  # noqa: E402
import scenarios  # noqa: E402  (tests/wine/scenarios.py: the table both suites run)
import signing  # noqa: E402
import winebench  # noqa: E402
from guest_slot import Slot  # noqa: E402

DRIVER_DIR = REPO / "build" / "win32" / "tests" / "wine"
STUB32 = REPO / "build" / "win32" / "sfxstub.exe"
BOOT_ALLOWANCE = 900          # seconds for boot, warm-up and power-off on a loaded host


def log(message):
    print(message, file=sys.stderr, flush=True)


def loud_failure(message):
    bar = "!" * 72
    log(f"{bar}\nFAILED: the PE32 suite cannot run on this host.\n{message}\n{bar}")
    return 1


def missing_inputs():
    """What the run needs and does not find."""
    missing = [f"{t} (scripts/setup.sh)" for t in image.missing_tools() + signing.missing_tools()
               + [t for t in ("zip", "unzip") if not shutil.which(t)]]
    for path, hint in [(STUB32, "cmake --build --preset win32"),
                       (DRIVER_DIR / "sfxdriver.exe", "cmake --build --preset win32"),
                       (DRIVER_DIR / "sample.exe", "cmake --build --preset win32"),
                       (DRIVER_DIR / "statushook.dll", "cmake --build --preset win32"),
                       (winebench.MKSFX, "cmake --build --preset host --target mksfx")]:
        if not path.exists():
            missing.append(f"{path} ({hint})")
    return missing


def put_tools(share):
    tools = share / "tools"
    tools.mkdir()
    for name in ("sfxdriver.exe", "sample.exe", "statushook.dll"):
        shutil.copy2(DRIVER_DIR / name, tools / name)
    for name in ("guest-run.sh", "guest-lib.sh"):
        shutil.copy2(HERE / name, share / name)
    (share / "run.sh").write_text('exec sh /mnt/share/guest-run.sh\n')


def guest_seconds(path):
    try:
        begin, end = path.read_text().split()[:2]
        return float(end) - float(begin)
    except (OSError, ValueError):
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-k", action="append", default=[], metavar="PATTERN",
                        help="run only scenarios whose name contains PATTERN (repeatable)")
    parser.add_argument("--keep", action="store_true", help="keep the run's temporary folder")
    args = parser.parse_args()

    selected = [s for s in scenarios.SCENARIOS if not args.k or any(k in s.name for k in args.k)]
    if not selected:
        log("FAILED: no scenario matches " + " ".join(args.k))
        return 1
    missing = missing_inputs()
    if missing:
        return loud_failure("Missing:\n  " + "\n  ".join(missing))

    def interrupt(signum, frame):
        raise KeyboardInterrupt
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, interrupt)

    started = time.monotonic()
    try:
        img, lock = image.ensure_image(log)
    except image.ImageError as e:
        return loud_failure(f"The guest image could not be built: {e}")
    except KeyboardInterrupt:
        log("pe32: interrupted")
        return 130
    image_ready = time.monotonic()

    tmp = Path(tempfile.mkdtemp(prefix="sfxpe32-"))
    share = tmp / "share"
    share.mkdir()
    failures = []
    slots, prepared, booted, warm = [], image_ready, image_ready, None
    try:
        put_tools(share)
        slots = []
        for index, scenario in enumerate(selected, 1):
            slot = Slot(share, index, scenario)
            try:
                scenario.prepare(slot)
            except Exception:
                failures.append((slot.name, "preparing on the host failed:\n" + traceback.format_exc()))
                shutil.rmtree(slot.folder)
                continue
            slot.finish()
            slots.append(slot)
        prepared = time.monotonic()

        overlay = tmp / "overlay.qcow2"
        image.overlay(img.disk, "qcow2", overlay)
        limit = BOOT_ALLOWANCE + sum(s.scenario.timeout + 15 for s in slots)
        log(f"pe32: booting the guest for {len(slots)} scenario(s) (at most {limit} s)")
        code, err = image.boot(img, overlay, "qcow2", share, tmp / "console.log", limit)
        booted = time.monotonic()
        overlay.unlink()
        warm = guest_seconds(share / "results" / "warm-up.time")

        if not (share / "results" / "complete").exists():
            console = (tmp / "console.log").read_text(errors="replace")[-4000:] \
                if (tmp / "console.log").exists() else ""
            guest_log = (share / "log" / "guest.log").read_text(errors="replace") \
                if (share / "log" / "guest.log").exists() else ""
            run_out = (share / "log" / "run.out").read_text(errors="replace")[-3000:] \
                if (share / "log" / "run.out").exists() else ""
            what = "was killed at the time limit" if code is None else f"ended with {code} {err.strip()}"
            failures.append(("guest", f"the guest did not finish the run: qemu {what}\n"
                                      f"guest log:\n{guest_log}\nrun.sh:\n{run_out}\nconsole:\n{console}"))

        t = unittest.TestCase()
        t.maxDiff = 4000
        for slot in slots:
            rc = slot.read("run.rc").strip()
            seconds = guest_seconds(slot.result / "run.time")
            took = f"{seconds:.1f} s" if seconds is not None else "?"
            if not slot.result.exists():
                failures.append((slot.name, "the guest did not run it"))
                log(f"FAIL {slot.name}: not run")
                continue
            if rc in ("124", "137"):
                problem = f"timed out after {slot.scenario.timeout} s in the guest"
            elif rc != "0":
                problem = f"run.sh ended with {rc or 'nothing'}"
            else:
                problem = None
            try:
                if problem:
                    raise AssertionError(problem)
                slot.scenario.check(slot, t)
            except Exception as e:
                detail = "".join(traceback.format_exception_only(type(e), e)) if isinstance(e, AssertionError) \
                    else traceback.format_exc()
                detail += f"\nrun.sh output:\n{slot.read('run.stdout')}{slot.read('run.stderr')}"
                failures.append((slot.name, detail))
                log(f"FAIL {slot.name} ({took})")
            else:
                log(f"ok   {slot.name} ({took})")
    except KeyboardInterrupt:
        log("pe32: interrupted")
        return 130
    finally:
        lock.close()
        if args.keep:
            log(f"pe32: kept {tmp}")
        else:
            shutil.rmtree(tmp, ignore_errors=True)

    log(f"pe32: image {image_ready - started:.0f} s, files {prepared - image_ready:.0f} s, "
        f"guest {booted - prepared:.0f} s" + (f" (Wine warm-up {warm:.0f} s)" if warm else "")
        + f", total {time.monotonic() - started:.0f} s")
    for name, detail in failures:
        log(f"\n==== FAILED: {name}\n{detail.rstrip()}")
    if failures:
        log(f"\npe32: {len(failures)} failure(s)")
        return 1
    log(f"pe32: all {len(slots)} scenario(s) passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
