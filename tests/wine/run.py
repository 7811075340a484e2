#!/usr/bin/env python3
"""Runs the Wine end-to-end scenarios (tests/wine/test_*.py) against the
win64 build.

    python3 tests/wine/run.py [-k PATTERN] [-q] [--keep] [--driver-dir DIR]

Exits 0 only when every selected scenario passed; a missing Wine, Xvfb or
build output is a failure, never a skip.
"""

import argparse
import os
import signal
import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree

import winebench  # noqa: E402


class TimedResult(unittest.TextTestResult):
    """Remembers how long each scenario took."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.durations = []

    def startTest(self, test):
        self._started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        self.durations.append((time.monotonic() - self._started, test.id()))
        super().stopTest(test)

    def addSkip(self, test, reason):
        # The bench never skips: a scenario that cannot run has failed.
        self.addFailure(test, (AssertionError, AssertionError("skipped: " + reason), None))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-k", action="append", default=[], metavar="PATTERN",
                        help="run only scenarios whose name contains PATTERN (repeatable)")
    parser.add_argument("-q", action="store_true", help="less output")
    parser.add_argument("--keep", action="store_true", help="keep the run's temporary folder and prefix")
    parser.add_argument("--driver-dir", default=str(winebench.DRIVER_DIR),
                        help="folder with sfxdriver.exe and sample.exe (default: %(default)s)")
    args = parser.parse_args()

    missing = winebench.missing_tools()
    if missing:
        print("FAILED: the Wine bench needs " + ", ".join(missing) + "; install them with scripts/setup.sh",
              file=sys.stderr)
        return 1

    loader = unittest.TestLoader()
    if args.k:
        loader.testNamePatterns = [f"*{k}*" for k in args.k]
    suite = loader.discover(str(HERE), pattern="test_*.py", top_level_dir=str(HERE))
    if suite.countTestCases() == 0:
        print("FAILED: no scenario matches " + " ".join(args.k), file=sys.stderr)
        return 1

    # SIGINT (also when inherited as ignored), SIGTERM and SIGHUP end the
    # run through the clean-up below.
    def interrupt(signum, frame):
        raise KeyboardInterrupt
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, interrupt)

    started = time.monotonic()
    bench = winebench.Bench(driver_dir=args.driver_dir, keep=args.keep, log=lambda m: print(m, file=sys.stderr))
    try:
        try:
            bench.start()
        except winebench.BenchError as e:
            print(f"FAILED: the Wine bench could not start: {e}", file=sys.stderr)
            return 1
        ready = time.monotonic()
        print(f"wine bench: display :{bench.display}, prefix {bench.prefix}, ready in {ready - started:.1f} s",
              file=sys.stderr)
        winebench.CURRENT = bench
        runner = unittest.TextTestRunner(verbosity=1 if args.q else 2, resultclass=TimedResult)
        result = runner.run(suite)
    except KeyboardInterrupt:
        print("\nwine bench: interrupted; cleaning up", file=sys.stderr)
        return 130
    finally:
        winebench.CURRENT = None
        bench.stop()
        if args.keep and bench.tmp:
            print(f"wine bench: kept {bench.tmp}", file=sys.stderr)

    slowest = sorted(result.durations, reverse=True)[:5]
    print("slowest: " + ", ".join(f"{name.split('.', 1)[-1]} {t:.2f} s" for t, name in slowest), file=sys.stderr)
    print(f"wine bench: set-up {ready - started:.1f} s, total {time.monotonic() - started:.1f} s", file=sys.stderr)
    ok = result.wasSuccessful() and not result.skipped
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
