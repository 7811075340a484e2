#!/usr/bin/env python3
"""Crash consistency: a finished file that replaces older files, ended at
random moments, and what each run leaves checked.

    tests/soak/crash_soak.py MKSFX SFXRUN STUB [--runs 200] [--wine 0] [--seed N]

Natively, sfxrun runs the finished file with /AUTO into a destination that
holds older files of most of the archive's names, one file of its own and
nothing else. Each run ends in one of these ways, chosen at random:

- kill-delay: SIGKILL after a random delay within the length of a whole run;
- kill-write: sfxrun kills itself at a random write (SFXRUN_TEST_FAULTS kill=N);
- fault: a failed or short write, a failed read, a failed replacement at a
  random call (SFXRUN_TEST_FAULTS), or a finished file with one byte of an
  entry's data changed (a bad CRC or a damaged stream).

With --wine N, N more runs of the PE32+ stub under Wine (the bench of
tests/wine, build/win64), each killed with its Wine process after a random
delay.

After every run:
1. nothing outside the destination: the run's folder holds the destination
   alone, the folder of the finished files only them, $TMP nothing;
2. every file that was there before is untouched (bytes and date) or
   completely replaced (the archive's bytes and the entry's date);
3. after a fault (not a kill): every file under an entry's name is the
   entry's, whole and dated; nothing else is beside it;
4. after a kill: a file under a new entry's name may be unfinished, but then
   it does not have the entry's date; temporary files are only
   ~qsfx????????.tmp. They are counted and then deleted, as the README tells
   the user to.

Exit status 0 when every run kept every invariant; the counts are printed.
"""
import argparse
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]

ENTRY_TIME = (2019, 7, 4, 10, 20, 30)      # every entry's date, read as UTC (TZ=UTC)
OLD_TIME = 1111111110                      # the older files' date
TEMPORARY = re.compile(r"~qsfx[0-9a-f]{8}\.tmp")
OWN_FILE = "mine.txt"                      # the destination's own file, not in the archive


def entries(rng):
    """name -> (bytes, method); a name in OLD has an older file before each run."""
    text = "".join(f"{n:06d} the quick brown fox jumps over the lazy dog\n" for n in range(20000)).encode()
    return {
        "a.txt": (b"first, small\n", zipfile.ZIP_DEFLATED),
        "docs/guide.txt": (text, zipfile.ZIP_DEFLATED),
        "data/blob.bin": (rng.randbytes(1_500_000), zipfile.ZIP_STORED),
        "data/new.bin": (rng.randbytes(150_000), zipfile.ZIP_DEFLATED),
        "docs/deep/mid.txt": (text[:70_000], zipfile.ZIP_STORED),
        "z/last.txt": (b"last\n" * 100, zipfile.ZIP_DEFLATED),
        "z/new.txt": (b"new and small\n", zipfile.ZIP_STORED),
    }


OLD = ("a.txt", "docs/guide.txt", "data/blob.bin", "docs/deep/mid.txt", "z/last.txt")


def entry_mtime():
    import calendar
    return calendar.timegm(ENTRY_TIME + (0, 0, 0))


def make_archive(path, files):
    with zipfile.ZipFile(path, "w") as z:
        for name, (data, method) in files.items():
            info = zipfile.ZipInfo(name, ENTRY_TIME)
            info.compress_type = method
            z.writestr(info, data)


def damaged_copy(archive, name, out):
    """The archive with one byte in the middle of name's data changed."""
    data = bytearray(Path(archive).read_bytes())
    with zipfile.ZipFile(archive) as z:
        info = z.getinfo(name)
    header = info.header_offset
    start = header + 30 + int.from_bytes(data[header + 26:header + 28], "little") \
        + int.from_bytes(data[header + 28:header + 30], "little")
    data[start + info.compress_size // 2] ^= 0x5A
    Path(out).write_bytes(data)
    return out


def finish(mksfx, stub, archive, exe):
    subprocess.run([mksfx, "--stub", stub, "--overwrite", str(archive), str(exe)], check=True,
                   stdout=subprocess.DEVNULL, timeout=120)
    return exe


def fill_destination(dest, files):
    dest.mkdir(parents=True)
    old = {}
    for name in OLD:
        p = dest / name
        p.parent.mkdir(parents=True, exist_ok=True)
        data = f"the older {name}\n".encode() * 3
        p.write_bytes(data)
        os.utime(p, (OLD_TIME, OLD_TIME))
        old[name] = data
    (dest / OWN_FILE).write_bytes(b"the user's own file\n")
    os.utime(dest / OWN_FILE, (OLD_TIME, OLD_TIME))
    return old


def files_under(folder):
    return {p.relative_to(folder).as_posix(): p for p in sorted(Path(folder).rglob("*")) if not p.is_dir()}


class Soak:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.work = Path(tempfile.mkdtemp(prefix="sfx-soak-"))
        self.files = entries(random.Random(7))
        self.failures = []
        self.counts = {}
        self.temporaries = 0
        self.replaced = 0
        self.unfinished_new = 0

    def count(self, key):
        self.counts[key] = self.counts.get(key, 0) + 1

    def fail(self, run, text):
        self.failures.append(f"run {run}: {text}")

    # ------------------------------------------------------------ checks

    def check(self, run, dest, killed, base_names, base, tmp):
        run_folder = dest.parent
        left = sorted(p.name for p in run_folder.iterdir())
        if left != [dest.name]:
            self.fail(run, f"beside the destination: {left}")
        if sorted(p.name for p in base.iterdir()) != base_names:
            self.fail(run, f"the finished files' folder changed: {sorted(p.name for p in base.iterdir())}")
        if any(tmp.iterdir()):
            self.fail(run, f"written into $TMP: {[p.name for p in tmp.iterdir()]}")
        found = files_under(dest)
        want_time = entry_mtime()
        for name, path in found.items():
            st = path.stat()
            data = path.read_bytes()
            if name == OWN_FILE:
                if data != b"the user's own file\n" or int(st.st_mtime) != OLD_TIME:
                    self.fail(run, "the destination's own file changed")
                continue
            if TEMPORARY.fullmatch(Path(name).name):
                if not killed:
                    self.fail(run, f"temporary file {name} after a run that was not killed")
                self.temporaries += 1
                path.unlink()
                continue
            if name not in self.files:
                self.fail(run, f"a file no entry names: {name}")
                continue
            new = self.files[name][0]
            if name in self.old and data == self.old[name] and int(st.st_mtime) == OLD_TIME:
                continue                                   # untouched
            if data == new:
                if int(st.st_mtime) != want_time:
                    self.fail(run, f"{name} is whole but without the entry's date")
                if name in self.old:
                    self.replaced += 1
                continue
            if name in self.old:
                self.fail(run, f"{name}, there before, is neither untouched nor completely replaced "
                               f"({len(data)} of {len(new)} bytes)")
            elif not killed:
                self.fail(run, f"{name} is not the entry's whole file ({len(data)} bytes of {len(new)}, "
                               f"{'its start' if new.startswith(data) else 'other bytes'}) after a fault")
            else:
                self.unfinished_new += 1
                if int(st.st_mtime) == want_time:
                    self.fail(run, f"the unfinished {name} has the entry's date")
        for name in self.old:
            if name not in found:
                self.fail(run, f"{name}, there before, is gone")

    # ------------------------------------------------------------ native

    def native(self):
        a = self.args
        base = self.work / "finished"
        base.mkdir()
        archive = self.work / "archive.zip"
        make_archive(archive, self.files)
        exes = {"whole": finish(a.mksfx, a.stub, archive, base / "app.exe")}
        for n, name in enumerate(("docs/guide.txt", "data/blob.bin", "data/new.bin", "z/last.txt")):
            damaged = damaged_copy(archive, name, self.work / f"damaged{n}.zip")
            exes[f"damaged {name}"] = finish(a.mksfx, a.stub, damaged, base / f"damaged{n}.exe")
        base_names = sorted(p.name for p in base.iterdir())
        tmp = self.work / "tmp"
        tmp.mkdir()
        env = dict(os.environ, TZ="UTC", TMP=str(tmp), TEMP=str(tmp), TMPDIR=str(tmp))
        env.pop("SFXRUN_TEST_FAULTS", None)

        def start(run, exe, faults=None):
            dest = self.work / "runs" / f"{run:04d}" / "dest"
            self.old = fill_destination(dest, self.files)
            e = dict(env, SFXRUN_TEST_FAULTS=faults) if faults else env
            proc = subprocess.Popen([a.sfxrun, str(exe), "/AUTO", str(dest)], env=e, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            return dest, proc

        # The length of a whole run, and that every invariant holds for it.
        lengths = []
        for run in range(3):
            began = time.monotonic()
            dest, proc = start(-1 - run, exes["whole"])
            _, err = proc.communicate(timeout=120)
            lengths.append(time.monotonic() - began)
            if proc.returncode != 0:
                raise SystemExit(f"soak: a whole run failed ({proc.returncode}): {err.decode(errors='replace')}")
            self.check(-1 - run, dest, False, base_names, base, tmp)
            if files_under(dest).keys() != set(self.files) | {OWN_FILE}:
                raise SystemExit("soak: a whole run did not extract every entry")
            shutil.rmtree(dest.parent)
        length = statistics.median(lengths)
        # Output goes out, and the archive comes in, in pieces of 64 KiB.
        writes = sum(len(d) // 65536 + 1 for d, _ in self.files.values())
        reads = os.path.getsize(archive) // 65536 + 2 * len(self.files)

        for run in range(a.runs):
            mode = self.rng.choice(("kill-delay", "kill-write", "fault", "fault"))
            killed = mode != "fault"
            exe = exes["whole"]
            faults = None
            if mode == "kill-write":
                faults = f"kill={self.rng.randint(1, writes)}"
            elif mode == "fault":
                kind = self.rng.choice(("write", "short", "read", "replace", "damaged"))
                if kind == "damaged":
                    exe = exes[self.rng.choice([k for k in exes if k != "whole"])]
                else:
                    top = {"write": writes, "short": writes, "read": reads, "replace": len(OLD)}[kind]
                    faults = f"{kind}={self.rng.randint(1, top)}"
                mode = f"fault {kind}"
            dest, proc = start(run, exe, faults)
            if mode == "kill-delay":
                try:
                    proc.wait(timeout=self.rng.uniform(0, length * 1.1))
                except subprocess.TimeoutExpired:
                    proc.send_signal(signal.SIGKILL)
            try:
                _, err = proc.communicate(timeout=120)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.communicate()
                self.fail(run, f"{mode}: hung")
                continue
            code = proc.returncode
            outcome = "killed" if code == -signal.SIGKILL else f"exit {code}"
            self.count(f"{mode}: {outcome}")
            if not killed and code not in (0, 2):
                self.fail(run, f"{mode} ({faults}): exit {code}: {err.decode(errors='replace')}")
            if killed and code not in (0, -signal.SIGKILL):
                self.fail(run, f"{mode} ({faults}): exit {code}: {err.decode(errors='replace')}")
            self.check(run, dest, code == -signal.SIGKILL, base_names, base, tmp)
            shutil.rmtree(dest.parent)

    # ------------------------------------------------------------ Wine

    def wine(self):
        sys.path.insert(0, str(REPO / "tests" / "wine"))
        import winebench
        a = self.args
        base = self.work / "finished-wine"
        base.mkdir()
        archive = self.work / "archive.zip"
        if not archive.exists():
            make_archive(archive, self.files)
        exe = finish(a.mksfx, a.wine_stub, archive, base / "app.exe")
        base_names = sorted(p.name for p in base.iterdir())
        bench = winebench.Bench(log=lambda m: print(m, file=sys.stderr))
        bench.start()
        tmp = self.work / "tmp-wine"
        tmp.mkdir()
        try:
            env = dict(bench.env, TZ="UTC")

            def start(run):
                dest = self.work / "wine-runs" / f"{run:04d}" / "dest"
                self.old = fill_destination(dest, self.files)
                proc = subprocess.Popen([winebench.WINE64, str(exe), "/AUTO", winebench.win_path(dest)], env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
                return dest, proc

            def gone():
                # The Windows process ends with its Wine process; its
                # handles are the server's to close.
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline:
                    if not any("app.exe" in c for _, c in winebench.prefix_processes(bench.prefix)):
                        return True
                    time.sleep(0.05)
                return False

            lengths = []
            for run in range(2):
                began = time.monotonic()
                dest, proc = start(-1 - run)
                proc.wait(timeout=120)
                lengths.append(time.monotonic() - began)
                if proc.returncode != 0:
                    raise SystemExit(f"soak: a whole run under Wine failed ({proc.returncode})")
                self.check(-1 - run, dest, False, base_names, base, tmp)
                shutil.rmtree(dest.parent)
            length = statistics.median(lengths)
            for run in range(a.wine):
                dest, proc = start(run)
                try:
                    proc.wait(timeout=self.rng.uniform(0, length * 1.1))
                    outcome = f"exit {proc.returncode}"
                except subprocess.TimeoutExpired:
                    proc.send_signal(signal.SIGKILL)
                    proc.wait(timeout=30)
                    outcome = "killed"
                if not gone():
                    self.fail(f"wine {run}", "the killed program did not end")
                    bench.recover()
                self.count(f"wine kill-delay: {outcome}")
                self.check(f"wine {run}", dest, outcome == "killed", base_names, base, tmp)
                shutil.rmtree(dest.parent)
        finally:
            bench.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mksfx")
    parser.add_argument("sfxrun")
    parser.add_argument("stub")
    parser.add_argument("--runs", type=int, default=200, help="native runs (default 200)")
    parser.add_argument("--wine", type=int, default=0, help="runs under Wine (default none)")
    parser.add_argument("--wine-stub", default=str(REPO / "build" / "win64" / "sfxstub.exe"))
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    if args.seed is None:
        args.seed = random.randrange(1 << 30)
    for path in (args.mksfx, args.sfxrun, args.stub):
        if not os.path.exists(path):
            raise SystemExit(f"soak: {path} is missing (scripts/build.sh)")
    soak = Soak(args)
    began = time.monotonic()
    try:
        if args.runs:
            soak.native()
        if args.wine:
            soak.wine()
    finally:
        shutil.rmtree(soak.work, ignore_errors=True)
    print(f"soak: seed {args.seed}, {args.runs} native runs, {args.wine} under Wine, "
          f"{time.monotonic() - began:.1f} s")
    for key in sorted(soak.counts):
        print(f"  {soak.counts[key]:5d}  {key}")
    print(f"  older files completely replaced: {soak.replaced}; unfinished new files after a kill: "
          f"{soak.unfinished_new}; temporary files left by a kill (deleted): {soak.temporaries}")
    for failure in soak.failures:
        print("FAIL", failure)
    return 1 if soak.failures else 0


if __name__ == "__main__":
    sys.exit(main())
