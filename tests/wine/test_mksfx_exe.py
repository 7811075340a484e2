"""mksfx.exe, the Windows build of the builder, under Wine: for the same
inputs and options it writes the same bytes as the Linux mksfx (single
files with the strings in several code pages, an icon, version information
and elevation for PE32 and PE32+ stubs, its default stub found beside it, a
spanned set, standard input and output), replaces an existing output
file, and refuses what the Linux one refuses with the same one-line message
and no file left behind."""

import filecmp
import os
import random
import subprocess
import unittest
import zipfile
from pathlib import Path

import winebench
from test_resources import icon_file
from winebench import BUILD_HINT, REPO, WINE64

MKSFX_EXE = REPO / "build" / "win64" / "mksfx.exe"
STUB64 = REPO / "build" / "win64" / "sfxstub.exe"   # beside mksfx.exe: its default stub
STUB32 = REPO / "build" / "win32" / "sfxstub.exe"

# name: (options, stub or None for mksfx.exe's default, and the Linux
# mksfx is then given the stub beside mksfx.exe); "{icon}" stands for the
# icon file's path in each system's form.
CASES = {
    "defaults_pe32": ([], STUB32),
    "strings": (["--folder", "C:\\Program Files\\App", "--intro", "Install App?", "--intro-yesno",
                 "--caption", "App setup", "--title-from-caption", "--info", "App 1.0",
                 "--overwrite"], STUB32),
    "codepage_1250": (["--codepage", "1250", "--folder", "C:\\Aplikace\\Žluťoučký kůň",
                       "--intro", "Příliš žluťoučký kůň úpěl ďábelské ódy."], STUB32),
    "codepage_932": (["--codepage", "932", "--caption", "セットアップ", "--intro", "日本語のテキスト",
                      "--folder", "C:\\アプリ"], STUB32),
    "flags_full_crc": (["--auto", "--full-stub-crc", "--flags", "0x10", "--folder", "."], STUB32),
    "resources": (["--icon", "{icon}", "--require-admin", "--product-name", "Quobix Demo Äpp",
                   "--file-version", "2.5.1.77", "--company", "Quobix Ltd. 🙂", "--copyright", "© 2026 Quobix"],
                  STUB32),
    "default_stub": (["--no-stub-crc", "--intro-okcancel", "--intro", "OK?", "--icon", "{icon}",
                      "--description", "PE32+ setup"], None),
}


def archive(path):
    """Stored, deflated and empty entries, a folder, a UTF-8 name and a
    comment: every part of the rebuilt archive."""
    rng = random.Random(12)
    with zipfile.ZipFile(path, "w") as z:
        z.comment = b"made for the mksfx.exe comparison"
        z.writestr(zipfile.ZipInfo("docs/"), b"")
        z.writestr(zipfile.ZipInfo("docs/readme.txt", (2024, 5, 6, 7, 8, 10)), b"read me\r\n" * 50,
                   compress_type=zipfile.ZIP_DEFLATED)
        z.writestr(zipfile.ZipInfo("data.bin", (2023, 1, 2, 3, 4, 6)), bytes(rng.randrange(256) for _ in range(120000)),
                   compress_type=zipfile.ZIP_STORED)
        z.writestr(zipfile.ZipInfo("größe.txt", (2022, 2, 3, 4, 5, 6)), "Größe\n".encode(),
                   compress_type=zipfile.ZIP_DEFLATED)
        z.writestr(zipfile.ZipInfo("empty.txt", (2021, 1, 1, 0, 0, 0)), b"")
    return Path(path)


def tree(folder):
    return sorted(str(p.relative_to(folder)) for p in Path(folder).rglob("*"))


class WindowsBuilder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path in (MKSFX_EXE, STUB64, STUB32, winebench.MKSFX):
            if not path.exists():
                raise AssertionError(f"{path} is missing; {BUILD_HINT}, cmake --build --preset win32 -j2 "
                                     "and cmake --build --preset host --target mksfx -j2")
        cls.bench = winebench.current()
        cls.dir = cls.bench.new_dir("mksfx_exe")
        cls.zip = archive(cls.dir / "app.zip")
        cls.icon = cls.dir / "app.ico"
        cls.icon.write_bytes(icon_file([16, 32, 256]))

    def linux(self, args, cwd, **kw):
        return subprocess.run([str(winebench.MKSFX), *args], cwd=cwd, capture_output=True, timeout=60, **kw)

    def windows(self, args, cwd, **kw):
        return subprocess.run([WINE64, str(MKSFX_EXE), *args], cwd=cwd, env=self.bench.env,
                              capture_output=True, timeout=60, **kw)

    def folders(self, name):
        linux, windows = self.dir / name / "linux", self.dir / name / "windows"
        linux.mkdir(parents=True)
        windows.mkdir(parents=True)
        return linux, windows

    def test_same_bytes_as_linux(self):
        for name, (options, stub) in CASES.items():
            with self.subTest(name):
                linux, windows = self.folders(name)
                linux_stub = ["--stub", str(stub or STUB64)]
                windows_stub = ["--stub", winebench.win_path(stub)] if stub else []
                # An old file in the output's place is replaced.
                (windows / "app.exe").write_bytes(b"an older build")
                linux_options = [o.replace("{icon}", str(self.icon)) for o in options]
                windows_options = [o.replace("{icon}", winebench.win_path(self.icon)) for o in options]
                l = self.linux([*linux_options, *linux_stub, str(self.zip), "app.exe"], linux)
                w = self.windows([*windows_options, *windows_stub, winebench.win_path(self.zip), "app.exe"], windows)
                self.assertEqual(l.returncode, 0, l.stderr)
                self.assertEqual(w.returncode, 0, w.stderr.decode(errors="replace"))
                self.assertEqual(w.stderr, b"")
                ours, theirs = (linux / "app.exe").read_bytes(), (windows / "app.exe").read_bytes()
                self.assertEqual(len(theirs), len(ours))
                self.assertTrue(ours == theirs, f"{name}: the finished files differ")
                self.assertEqual(tree(windows), ["app.exe"], "no temporary file left")

    def test_span_and_standard_streams(self):
        linux, windows = self.folders("span")
        options = ["--span", "60k", "--folder", "C:\\App", "--stub", str(STUB32)]
        l = self.linux([*options, str(self.zip), "app.exe"], linux)
        w = self.windows([*options[:-1], winebench.win_path(STUB32), winebench.win_path(self.zip), "app.exe"],
                         windows)
        self.assertEqual(l.returncode, 0, l.stderr)
        self.assertEqual(w.returncode, 0, w.stderr.decode(errors="replace"))
        self.assertEqual(w.stdout.replace(b"\r\n", b"\n"), l.stdout, "the same list of disks")
        self.assertGreaterEqual(len(list((linux / "app.disks").iterdir())), 3, "several disks")
        self.assertEqual(tree(windows / "app.disks"), tree(linux / "app.disks"))
        for path in tree(linux / "app.disks"):
            if (linux / "app.disks" / path).is_file():
                self.assertTrue(filecmp.cmp(linux / "app.disks" / path, windows / "app.disks" / path, shallow=False),
                                path)

        # "-" for both: the archive from standard input, the finished file
        # to standard output, bytes unchanged by any text mode.
        stdio = self.dir / "stdio"
        stdio.mkdir()
        with open(self.zip, "rb") as archive_in:
            w = self.windows(["--stub", winebench.win_path(STUB32), "--intro", "piped", "-", "-"], stdio,
                             stdin=archive_in)
        self.assertEqual(w.returncode, 0, w.stderr.decode(errors="replace"))
        l = self.linux(["--stub", str(STUB32), "--intro", "piped", str(self.zip), "-"], stdio)
        self.assertEqual(l.returncode, 0, l.stderr)
        self.assertEqual(w.stdout[:2], b"MZ")
        self.assertTrue(w.stdout == l.stdout, "standard output carries the same finished file")
        self.assertEqual(tree(stdio), [])

    def test_refusals_match_linux(self):
        folder = self.dir / "refusals"
        folder.mkdir()
        win_zip = winebench.win_path(self.zip)
        stub = ["--stub", str(STUB32)]
        win_stub = ["--stub", winebench.win_path(STUB32)]
        cases = [
            # (Linux arguments, Windows arguments, message)
            ([*stub, "--intro", "日本", str(self.zip), "a.exe"], [*win_stub, "--intro", "日本", win_zip, "a.exe"],
             'mksfx: --intro: code page 1252 has no character for "日"'),
            ([*stub, "--codepage", "1300", str(self.zip), "a.exe"], [*win_stub, "--codepage", "1300", win_zip, "a.exe"],
             'mksfx: --codepage: "1300" is not a supported code page (1250-1258, 874, 932, 936, 949, 950)'),
            ([*stub, "--span", "60k", str(self.zip), "a.zip"], [*win_stub, "--span", "60k", win_zip, "a.zip"], None),
        ]
        for linux_args, windows_args, message in cases:
            with self.subTest(" ".join(windows_args[2:])):
                l = self.linux(linux_args, folder)
                w = self.windows(windows_args, folder)
                self.assertEqual(l.returncode, 1)
                self.assertEqual(w.returncode, 1)
                text = w.stderr.decode("utf-8", errors="replace").replace("\r\n", "\n")
                self.assertEqual(text.count("\n"), 1, text)
                if message:
                    self.assertEqual(text, message + "\n")
                self.assertEqual(text, l.stderr.decode("utf-8", errors="replace"))
                self.assertEqual(tree(folder), [])

        # Windows' own answers: the archive as output, and --sign without
        # osslsigncode on the PATH.
        copy = folder / "same.zip"
        copy.write_bytes(self.zip.read_bytes())
        w = self.windows([*win_stub, "same.zip", "SAME.ZIP"], folder)
        self.assertEqual(w.returncode, 1)
        self.assertIn(b"the output is the archive itself", w.stderr)
        self.assertEqual(copy.read_bytes(), self.zip.read_bytes())
        w = self.windows([*win_stub, "--sign", "c.pem", "k.pem", win_zip, "s.exe"], folder)
        self.assertEqual(w.returncode, 1)
        self.assertEqual(w.stderr.replace(b"\r\n", b"\n"), b"mksfx: --sign: osslsigncode.exe was not found on the PATH\n")
        # Built without liblzma: --lzma says so in one line, with a level or without.
        for option in ("--lzma", "--lzma=6"):
            w = self.windows([*win_stub, option, win_zip, "l.exe"], folder)
            self.assertEqual(w.returncode, 1)
            self.assertEqual(w.stderr.replace(b"\r\n", b"\n"),
                             b"mksfx: --lzma: this mksfx was built without liblzma; use the Linux mksfx to re-encode\n")
        self.assertEqual(tree(folder), ["same.zip"])


if __name__ == "__main__":
    unittest.main()
