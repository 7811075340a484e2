"""Entry names beyond the ANSI code page: archives written by Python's
zipfile and 7-Zip (UTF-8 names, flag bit 11) and by Info-ZIP zip (UTF-8
names from Unix, which mksfx marks with a Unicode Path field), extracted on
code page 1252 and on code page 932; the names on disk read from the Linux
side, the status line and the overwrite question in the dialog's code page.
And entries named after devices, refused with nothing created."""

import os
import shutil
import subprocess
import unittest
import zipfile
from pathlib import Path

import dialogkit
from dialogkit import CAPTION, CLOSE, FOLDER, STATUS, UNZIP, WindowLog, quoted
from test_dialog_main import japanese_locale
from winebench import make_sfx, win_path

FILES = {
    "\u00dcbersicht.txt": b"German\n",
    "\u65e5\u672c\u8a9e.txt": b"Japanese\n",
    "smile \U0001F600.txt": b"emoji\n",
    "Gr\u00fc\u00dfe/\u65e5\u672c.txt": b"in a folder\n",
}

# What the status line shows of each file ("Unzipping " and the name part).
SHOWN = {
    1252: ["\u00dcbersicht.txt", "???.txt", "smile ?.txt", "??.txt"],
    932: ["?bersicht.txt", "\u65e5\u672c\u8a9e.txt", "smile ?.txt", "\u65e5\u672c.txt"],
}
CODEC = {1252: "cp1252", 932: "cp932"}


def python_zip(work):
    path = work / "python.zip"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in FILES.items():
            z.writestr(zipfile.ZipInfo(name, date_time=dialogkit.ENTRY_TIME), data)
    return path


def tool_zip(work, command):
    """An archive a command line tool makes of the files, in a folder of their own."""
    tree = work / "tree"
    if tree.exists():
        shutil.rmtree(tree)
    for name, data in FILES.items():
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        (tree / name).write_bytes(data)
    path = work / (command[0] + ".zip")
    env = dict(os.environ, LC_ALL="C.UTF-8")
    r = subprocess.run(command + [str(path)] + sorted(os.listdir(tree)), cwd=tree, env=env,
                       capture_output=True, timeout=60)
    if r.returncode != 0:
        raise AssertionError(f"{command} failed: {r.stdout!r} {r.stderr!r}")
    return path


ARCHIVES = {
    "python": python_zip,
    "7z": lambda work: tool_zip(work, ["7z", "a", "-tzip", "-bd"]),
    "zip": lambda work: tool_zip(work, ["zip", "-q", "-r"]),
}


class UnicodeNames(dialogkit.DialogScenario):
    uses_hook = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        locale = japanese_locale()
        if locale is None:
            raise AssertionError("no ja_JP locale can be compiled here (package locales, scripts/setup.sh)")
        cls.envs = {1252: cls.bench.env, 932: dict(cls.bench.env, LOCPATH=str(locale), LANG="ja_JP.UTF-8")}

    def status_texts(self, log, code_page):
        """The status line's texts, decoded from the code page they were set in."""
        return [t.encode("latin-1").decode(CODEC[code_page]) for t in WindowLog(log).texts(STATUS)]

    def test_archives_of_three_tools_on_two_code_pages(self):
        for tool, make in ARCHIVES.items():
            work = self.bench.new_dir(f"unicode-{tool}")
            archive = make(work)
            exe = make_sfx(work / "setup.exe", archive)
            for code_page, env in self.envs.items():
                with self.subTest(tool=tool, code_page=code_page):
                    out = work / f"out{code_page}"
                    log_env, log = self.window_log(exe)
                    run = dialogkit.BackgroundDrive(self.bench, log_env + [
                        "start", quoted(exe), "dialog", "set-text", FOLDER, win_path(out), "click", UNZIP,
                        "box", "press", "OK", "dialog", "command", CLOSE, "wait-exit"], env=env).finish()
                    self.assertEqual(run.one("started")["acp"], code_page)
                    self.assertEqual(run.one("box")["text"], "4 file(s) unzipped successfully")
                    self.assertFilesEqual(out, FILES)
                    shown = self.status_texts(log, code_page)
                    for name in SHOWN[code_page]:
                        self.assertIn("Unzipping " + name, shown)

    def test_the_overwrite_question_names_the_file_in_the_code_page(self):
        work = self.bench.new_dir("unicode-overwrite")
        exe = make_sfx(work / "setup.exe", python_zip(work))
        for code_page, env in self.envs.items():
            with self.subTest(code_page=code_page):
                out = work / f"out{code_page}"
                for name, data in FILES.items():
                    (out / name).parent.mkdir(parents=True, exist_ok=True)
                    (out / name).write_bytes(b"old")
                run = dialogkit.BackgroundDrive(self.bench, [
                    "start", quoted(exe), "dialog", "set-text", FOLDER, win_path(out), "click", UNZIP,
                    "box", "press", "NO", "box", "press", "CANCEL", "wait-exit"], env=env).finish()
                first, second = run.boxes
                folder = win_path(out)
                self.assertEqual(first["text"], f"File {folder}\\{SHOWN[code_page][0]} already exists.  Overwrite file?")
                self.assertEqual(second["text"], f"File {folder}\\{SHOWN[code_page][1]} already exists.  Overwrite file?")
                self.assertEqual(first["caption"], CAPTION)
                for name in FILES:
                    self.assertEqual((out / name).read_bytes(), b"old", name)


class DeviceNames(dialogkit.DialogScenario):
    """mksfx refuses such names, so the finished file is patched afterwards."""

    def test_device_names_are_refused_with_nothing_created(self):
        for device in ["sub/nul.txt", "CON", "com1.log", "aux. "]:
            with self.subTest(device=device):
                work = self.bench.new_dir("device")
                stand_in = "x" * len(device)
                archive = dialogkit.make_zip(work / "archive.zip", {
                    "first.txt": b"first\n", stand_in: b"payload\n", "last.txt": b"last\n"})
                # Without the whole-archive check, which would take the patch
                # for damage before the name is looked at.
                exe = make_sfx(work / "setup.exe", archive, "--no-archive-crc")
                data = exe.read_bytes()
                self.assertEqual(data.count(stand_in.encode()), 2)
                exe.write_bytes(data.replace(stand_in.encode(), device.encode()))
                out = work / "out"
                run = self.bench.drive("start", quoted(exe), "dialog", "set-text", FOLDER, win_path(out),
                                       "click", UNZIP, "box", "press", "OK", "wait-exit")
                box = run.one("box")
                self.assertEqual(box["text"], f"Unsafe file name in Zip file: {device} - unzip operation cancelled.")
                self.assertEqual(box["icon"], "error")
                self.assertEqual(sorted(p.relative_to(out).as_posix() for p in out.rglob("*")), ["first.txt"])


if __name__ == "__main__":
    unittest.main()
