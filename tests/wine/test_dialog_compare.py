"""The stub against Info-ZIP: archives made by `zip` from one source tree,
unzipped unattended (/AUTO) by the finished file under Wine and by `unzip`
on Linux, give the same folders, files, contents and modification times."""

import os
import random
import shutil
import subprocess
import unittest
from pathlib import Path

import dialogkit
import winebench
from dialogkit import quoted
from winebench import win_path

# 2004-05-06 07:08:10 UTC, and later ones two seconds apart: DOS times
# count in two-second steps.
FIRST_TIME = 1083827290


def make_tree(root):
    """Stored-friendly and deflate-friendly files, nested and empty folders,
    empty files and names with blanks."""
    rng = random.Random(1951)
    files = {
        "readme.txt": b"The quick brown fox jumps over the lazy dog.\r\n" * 30,
        "empty.dat": b"",
        "data/random.bin": bytes(rng.getrandbits(8) for _ in range(70000)),
        "data/zeros.bin": bytes(300000),
        "data/nested/deeper/text with blanks.txt": "".join(
            f"line {n}: {rng.random()}\n" for n in range(4000)).encode(),
        "data/nested/empty too.txt": b"",
        "data/mixed.bin": b"".join(bytes([n % 7]) * (n % 300) + bytes(rng.getrandbits(8) for _ in range(n % 50))
                                   for n in range(2000)),
        "one byte": b"x",
    }
    for n, (name, data) in enumerate(sorted(files.items())):
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        os.utime(path, (FIRST_TIME + 2 * n, FIRST_TIME + 2 * n))
    (root / "empty folder").mkdir()
    (root / "data" / "nested" / "empty").mkdir()


def snapshot(root):
    """Folders, and files with contents and modification times."""
    folders, files = set(), {}
    for path in sorted(Path(root).rglob("*")):
        name = path.relative_to(root).as_posix()
        if path.is_dir():
            folders.add(name)
        else:
            files[name] = (path.read_bytes(), int(path.stat().st_mtime))
    return folders, files


class AgainstInfoZip(dialogkit.DialogScenario):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for program in ("zip", "unzip"):
            if not shutil.which(program):
                raise AssertionError(f"{program} is not installed (scripts/setup.sh)")
        cls.source = cls.bench.tmp / "zip-source"
        make_tree(cls.source)

    def zip(self, archive, *options):
        env = dict(os.environ, TZ="UTC")
        subprocess.run(["zip", "-q", "-r", *options, str(archive), "."], cwd=self.source, env=env, check=True)

    def test_same_result_as_unzip(self):
        # zip options: stored, deflated at both ends of the scale, without
        # folder entries, without extra fields
        for options in [("-0",), ("-9",), ("-1",), ("-6", "-D"), ("-9", "-X")]:
            with self.subTest(options=options):
                # (not "infozip": "-info" anywhere in the command line answers -info)
                work = self.bench.new_dir("archives")
                archive = work / "archive.zip"
                self.zip(archive, *options)
                exe = winebench.make_sfx(work / "setup.exe", archive, "--folder", "C:\\unused")

                by_unzip = work / "by-unzip"
                subprocess.run(["unzip", "-q", str(archive), "-d", str(by_unzip)], env=dict(os.environ, TZ="UTC"),
                               check=True)
                by_stub = work / "by-stub"
                run = self.bench.drive("start", f'{quoted(exe)} /AUTO "{win_path(by_stub)}"',
                                       "timeout", 60000, "wait-exit", timeout=90)
                self.assertEqual(run.exit["code"], 0)
                self.assertEqual([w for w in run.exit["windows"] if w["event"] == "box"], [])

                stub_folders, stub_files = snapshot(by_stub)
                unzip_folders, unzip_files = snapshot(by_unzip)
                self.assertEqual(stub_folders, unzip_folders)
                self.assertEqual(sorted(stub_files), sorted(unzip_files))
                for name, (data, mtime) in unzip_files.items():
                    self.assertEqual(stub_files[name][0], data, name)
                    self.assertEqual(stub_files[name][1], mtime, name)
                # and both as the source had them
                self.assertEqual(unzip_files, snapshot(self.source)[1])


if __name__ == "__main__":
    unittest.main()
