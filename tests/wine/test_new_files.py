"""The files a run makes, as Windows would make them.

Each new file is made as a new file, and a thread of the stub's own gives
each finished file its time and closes it. None of it may change what a run
leaves: names that differ only in case are one name, in folders the run made
and in folders that were there before; the files get their contents and
times, more of them than the finishing thread holds at once; a name made
again holds the later entry; a write that fails is told for the file it
belongs to."""

import calendar
import os
import re
import subprocess
import unittest
import warnings
import zipfile
from pathlib import Path

import dialogkit
import winebench
from dialogkit import quoted
from winebench import win_path

# More files than the finishing thread's ring of 64 holds.
MANY = 300


def dos_time(n):
    """Distinct entry times, two seconds apart (DOS times count in steps of two)."""
    return (2011, 3, 4, 5, 6 + n // 30, (n % 30) * 2)


def archive_entries():
    """(name, bytes) in archive order. Where names differ only in case, the
    first one is made; each later one is asked about, and answered No."""
    entries = [
        ("existing.txt", b"root twin of a file that was there"),
        ("sub/OLD.TXT", b"twin in a folder that was there"),
        ("sub/new.txt", b"new in a folder that was there"),
        ("tree/a/Readme.txt", b"first readme"),
        ("tree/a/README.TXT", b"second readme"),
        ("TREE/A/other.txt", b"the folder spelled in capitals"),
        ("tree/a/OTHER.txt", b"twin of a file made through the other spelling"),
        ("tree/b/\u00dcn\u00efcode.txt", b"a name that is not plain ASCII"),
        ("tree/b/plain.txt", b"plain, in a folder with a non-ASCII name in it"),
        ("tree/b/PLAIN.TXT", b"twin there"),
        ("tree/c/LONGNA~1.TXT", b"a name like a short name"),
        ("tree/c/longna~1.txt", b"its twin"),
        ("tree/e/sub/z.txt", b"makes the folder sub"),
        ("tree/e/SUB", b"a file named as the folder"),
    ]
    entries += [(f"many/f{n:03d}.txt", f"file {n}\n".encode() * (n % 7 + 1)) for n in range(MANY)]
    return entries


def expected_tree(before):
    """What Windows leaves, from what was there (case-folded name -> (name,
    bytes)): the first of each case-folded name, in the spelling of the
    folders that already exist."""
    names = {}                      # case-folded path -> (path, (bytes, entry number) or None)
    for key, (name, data) in before.items():
        names[key] = (name, (data, None))
        parts = name.split("/")
        for depth in range(1, len(parts)):
            names.setdefault("/".join(parts[:depth]).lower(), ("/".join(parts[:depth]), None))
    for n, (name, data) in enumerate(archive_entries()):
        parts = name.split("/")
        for depth in range(1, len(parts)):
            folder = names.setdefault("/".join(parts[:depth]).lower(), ("/".join(parts[:depth]), None))
            parts[:depth] = folder[0].split("/")
        names.setdefault("/".join(parts).lower(), ("/".join(parts), (data, n)))
    return {name: value for name, value in names.values() if value is not None}


def listing(root):
    return {p.relative_to(root).as_posix(): p for p in sorted(Path(root).rglob("*")) if p.is_file()}


class NewFiles(dialogkit.DialogScenario):
    def make(self):
        work = self.bench.new_dir(self.id().rsplit(".", 1)[-1])
        archive = work / "archive.zip"
        with zipfile.ZipFile(archive, "w") as z:
            for n, (name, data) in enumerate(archive_entries()):
                info = zipfile.ZipInfo(name, date_time=dos_time(n))
                info.compress_type = zipfile.ZIP_DEFLATED if n % 2 else zipfile.ZIP_STORED
                z.writestr(info, data)
        exe = winebench.make_sfx(work / "setup.exe", archive)
        out = work / "out"
        before = {"Existing.TXT": b"was there at the root", "Sub/Old.txt": b"was there in Sub"}
        for name, data in before.items():
            (out / name).parent.mkdir(parents=True, exist_ok=True)
            (out / name).write_bytes(data)
        return exe, out, {name.lower(): (name, data) for name, data in before.items()}

    def test_names_contents_and_times_as_on_windows(self):
        exe, out, before = self.make()
        expected = expected_tree(before)
        asked = len(archive_entries()) - sum(n is not None for _, n in expected.values())
        # Each later twin is asked about and kept out; Wine's file trace tells
        # how each name reached the file system.
        run = self.bench.drive("env", "WINEDEBUG=trace+file", "start", f'{quoted(exe)} /AUTO "{win_path(out)}"',
                               "timeout", 60000, *["box", "press", "NO"] * asked, "wait-exit", timeout=300)
        questions = [box["text"] for box in run.boxes]
        self.assertEqual(len(questions), asked, questions)
        self.assertTrue(all(q.endswith("already exists.  Overwrite file?") for q in questions), questions)
        self.assertEqual(run.exit["code"], 1, "a run that kept files ends as declined")

        made = listing(out)
        self.assertEqual(sorted(made), sorted(expected))
        for name, (data, n) in expected.items():
            self.assertEqual(made[name].read_bytes(), data, name)
            if n is not None:
                self.assertEqual(int(made[name].stat().st_mtime), calendar.timegm(dos_time(n) + (0, 0, 0)), name)

        # Every name reached the file system as a Windows name: no road of
        # Wine's own (its \\?\unix namespace) is taken.
        self.assertIn("f000.txt", run.stderr, "the trace shows the files made")
        self.assertNotRegex(run.stderr, r'\?\?\\+unix')


class WrittenLater(dialogkit.DialogScenario):
    def test_a_name_made_again_holds_the_later_entry(self):
        # Overwriting without asking: each name's second entry is created
        # while its first one's close may still be pending on the thread.
        big = os.urandom(1 << 20)
        entries = []
        for n in range(40):
            entries += [(f"same{n}.bin", big[n:]), (f"same{n}.bin", f"the later entry {n}\n".encode())]
        work = self.bench.new_dir("made-again")
        archive = work / "archive.zip"
        with warnings.catch_warnings(), zipfile.ZipFile(archive, "w") as z:
            warnings.simplefilter("ignore")     # zipfile warns of each name given twice
            for name, data in entries:
                z.writestr(zipfile.ZipInfo(name, date_time=(2012, 1, 2, 3, 4, 6)), data)
        exe = winebench.make_sfx(work / "setup.exe", archive, "--overwrite")
        out = work / "out"
        run = self.bench.drive("start", f'{quoted(exe)} /AUTO "{win_path(out)}"', "timeout", 60000,
                               "wait-exit", timeout=120)
        self.assertEqual(run.exit["code"], 0, run.boxes)
        self.assertEqual({p.name: p.read_bytes() for p in out.iterdir()}, dict(entries))

    def test_a_full_disk_is_told_for_the_file_that_did_not_fit(self):
        # A 256 KiB file system holds two of the 100 KB files: the third one's
        # writes fail.
        work = self.bench.new_dir("full-disk")
        small = work / "small"
        small.mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(small)], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", str(small)])
        archive = work / "archive.zip"
        data = [os.urandom(100000) for _ in range(5)]
        with zipfile.ZipFile(archive, "w") as z:
            for n, content in enumerate(data, 1):
                z.writestr(f"f{n}.bin", content)
        exe = winebench.make_sfx(work / "setup.exe", archive)
        out = small / "out"
        run = self.bench.drive("start", f'{quoted(exe)} /AUTO "{win_path(out)}"', "timeout", 60000,
                               "box", "press", "OK", "wait-exit", timeout=120)
        self.assertEqual([box["text"] for box in run.boxes],
                         [f"Error writing to {win_path(out)}\\f3.bin.  Possible cause: disk full."])
        self.assertEqual(run.exit["code"], 2)
        # The files before it are whole; the one that did not fit is gone.
        self.assertEqual(sorted(p.name for p in out.iterdir()), ["f1.bin", "f2.bin"])
        self.assertEqual((out / "f1.bin").read_bytes(), data[0])
        self.assertEqual((out / "f2.bin").read_bytes(), data[1])


if __name__ == "__main__":
    unittest.main()
