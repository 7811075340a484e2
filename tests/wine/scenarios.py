"""Scenarios written once for two benches: the Wine suite runs them on the
PE32+ stub (test_scenarios.py), the PE32 suite on the PE32 stub we ship,
under 32-bit Wine in an emulated guest (tests/pe32/run.py).

Each scenario has two halves. prepare(s) builds the scenario's files in its
slot s and says what the driver runs there (s.drive, s.probe, s.hook_start,
s.wait); check(s, t) then asserts, with t a unittest.TestCase, on what the
runs left: the driver's events (s.run), the files (s.at_result), window
logs. On the Wine bench a driver run happens when it is asked for; the PE32
bench writes the runs down, boots the guest once for every scenario and
checks afterwards. The driver commands are those of sfxdriver.cpp.

SCENARIOS at the end is the table both suites run, in order.
"""

import calendar
import os
import random
import re
import struct
import subprocess
import sys
import time
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.dont_write_bytecode = True

import dialogkit  # noqa: E402
import signing  # noqa: E402
import test_integrity as integrity  # noqa: E402
import test_resources  # noqa: E402
from dialogkit import (BROWSE, CAPTION, CLOSE, FOLDER, HIDDEN_CHECK, METER, OVERWRITE, PROMPT, STATUS, UNZIP,  # noqa: E402
                       WM_CHAR, WM_KEYDOWN, WM_LBUTTONDOWN, WindowLog, entry_mtime)

HEADER_CORRUPT = integrity.HEADER_CORRUPT
PROMPT_TEXT = "To unzip all files in {} to the specified folder press the Unzip button."
REPORT = "{} file(s) unzipped successfully"
# Under the report when the program of --run did not start for a kept file.
PROGRAM_KEPT = ("The program was not started, because an existing file was kept.\n"
                "Unzip again and overwrite the files to start it.")
# Exit codes: every entry extracted (or -info), declined or cancelled, a
# fatal error or refusal.
EXIT_DONE, EXIT_DECLINED, EXIT_FATAL = 0, 1, 2

# ---------------------------------------------------------------- archives

# name -> (contents, modification time as UTC seconds); a name ending in /
# is a folder. Odd seconds are rounded by the ZIP date's 2 s steps.
def _tree():
    text = "".join(f"line {n}: the quick brown fox jumps over the lazy dog\r\n" for n in range(4000)).encode()
    return {
        "readme.txt": (b"hello\r\n", 978307200),                    # 2001-01-01 00:00:00
        "empty.txt": (b"", 1000000001),
        "docs/": (None, 1100000000),
        "docs/guide.txt": (text, 1234567891),
        "docs/deep/more/leaf.dat": (bytes(range(256)) * 33, 1500000000),
        "data/random.bin": (os.urandom(70000), 1600000000),         # stored (zip -n .bin)
        "empty folder/": (None, 1300000000),
        "name with spaces.txt": (b"spaces\n", 1700000003),
    }


def zip_tree(folder, tree, password=None):
    """An archive made by Info-ZIP's zip from real files with these dates
    (TZ=UTC), .bin files stored, encrypted with password; returns its
    path."""
    src = folder / "src"
    for name, (data, mtime) in tree.items():
        p = src / name
        if data is None:
            p.mkdir(parents=True, exist_ok=True)
        else:
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(data)
    for name, (data, mtime) in sorted(tree.items(), key=lambda kv: -kv[0].count("/")):
        os.utime(src / name, (mtime, mtime))
    archive = folder / "archive.zip"
    subprocess.run(["zip", "-q", "-r", "-X", "-n", ".bin", *(["-P", password] if password else []), str(archive), "."],
                   cwd=src, check=True, env={**os.environ, "TZ": "UTC"}, timeout=120)
    return archive


def small_zip(path, entries, stored=False):
    return dialogkit.make_zip(path, entries, stored=stored)


def tree_of(folder):
    """name -> (bytes, whole-second mtime) of the files, name -> None of
    the folders, under folder."""
    found = {}
    for p in sorted(Path(folder).rglob("*")):
        rel = p.relative_to(folder).as_posix()
        found[rel + "/" if p.is_dir() else rel] = None if p.is_dir() else (p.read_bytes(), int(p.stat().st_mtime))
    return found


def unzipped_by_unzip(archive, out, password=None):
    """What Info-ZIP's unzip makes of the archive (TZ=UTC)."""
    r = subprocess.run(["unzip", "-qq", "-o", *(["-P", password] if password else []), str(archive), "-d", str(out)],
                       capture_output=True, text=True, env={**os.environ, "TZ": "UTC"}, timeout=120)
    if r.returncode != 0:
        raise AssertionError(f"unzip failed ({r.returncode}): {r.stdout}{r.stderr}")
    return tree_of(out)


def assert_same_as_unzip(t, archive, out, password=None):
    """The stub's folder holds what unzip makes of the archive: the same
    files and folders, byte for byte, with the same dates."""
    t.assertTrue(Path(out).is_dir(), f"{out} was not made")
    expected = unzipped_by_unzip(archive, Path(out).parent / (Path(out).name + ".unzip"), password)
    found = tree_of(out)
    t.assertEqual(sorted(found), sorted(expected), "names")
    for name, want in expected.items():
        if want is None:
            continue
        data, mtime = found[name]
        t.assertEqual(data, want[0], f"contents of {name}")
        t.assertEqual(mtime, want[1], f"date of {name}: {time.strftime('%F %T', time.gmtime(mtime))} "
                                      f"against unzip's {time.strftime('%F %T', time.gmtime(want[1]))}")


def unzipped_by_7z(archive, out, password=None):
    """What 7-Zip extracts from the archive: name -> bytes of the files,
    name -> None of the folders."""
    r = subprocess.run(["7z", "x", "-bd", "-bso0", "-y", f"-p{password or ''}", f"-o{out}", str(archive)],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise AssertionError(f"7z x failed ({r.returncode}): {r.stdout}{r.stderr}")
    return {name: None if value is None else value[0] for name, value in tree_of(out).items()}


def assert_same_as_7z(t, archive, out):
    """The stub's folder holds what 7-Zip extracts from the archive, byte
    for byte; each file carries its entry's DOS date and time (TZ=UTC)."""
    t.assertTrue(Path(out).is_dir(), f"{out} was not made")
    expected = unzipped_by_7z(archive, Path(out).parent / (Path(out).name + ".7z"))
    found = tree_of(out)
    t.assertEqual(sorted(found), sorted(expected), "names")
    with zipfile.ZipFile(archive) as z:
        dates = {i.filename: calendar.timegm(i.date_time + (0, 0, 0)) for i in z.infolist()}
    for name, want in expected.items():
        if want is None:
            continue
        data, mtime = found[name]
        t.assertEqual(data, want, f"contents of {name}")
        t.assertEqual(mtime, dates[name], f"date of {name}")


def lzma_entries(exe):
    """How many entries of a finished file are LZMA (method 14)."""
    with zipfile.ZipFile(exe) as z:
        return sum(1 for i in z.infolist() if i.compress_type == zipfile.ZIP_LZMA)


def compressible(size, seed=1):
    """Text of random words: LZMA makes about a third of it, in many
    pieces of output."""
    rng = random.Random(seed)
    words = ["".join(rng.choice("abcdefghijklmnop") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
    parts, length = [], 0
    while length < size:
        word = rng.choice(words) + (" " if rng.random() < 0.9 else "\r\n")
        parts.append(word)
        length += len(word)
    return "".join(parts).encode()[:size]


def file_count(archive):
    with zipfile.ZipFile(archive) as z:
        return sum(1 for i in z.infolist() if not i.is_dir())


def shown(box):
    return {k: box[k] for k in ("caption", "text", "buttons", "icon", "owner")}


def no_boxes(run):
    return [w for w in run.exit["windows"] if w["event"] == "box"]


# ---------------------------------------------------------------- scenarios

class Scenario:
    """A row of the table: a name (also the slot's folder name), the
    guest's time limit in seconds, and prepare/check."""

    timeout = 300

    def __init__(self, name, **params):
        self.name = name
        self.__dict__.update(params)

    def prepare(self, s):
        raise NotImplementedError

    def check(self, s, t):
        raise NotImplementedError


class InfoBox(Scenario):
    """-info shows the configured text in a box with OK alone, no icon and
    no owner, and the program ends with 0 and no other window."""

    def prepare(self, s):
        exe = s.sfx(small_zip(s.folder / "files.zip", {"a.txt": b"a"}), "--info", self.text)
        s.drive("main", "start", s.quoted(exe) + " -info", "box", "press", "OK", "wait-exit")

    def check(self, s, t):
        run = s.run("main")
        t.assertEqual(shown(run.one("box")),
                      {"caption": CAPTION, "text": self.text, "buttons": ["OK"], "icon": "none", "owner": None},
                      run.report())
        t.assertEqual(run.exit["code"], EXIT_DONE, run.report())
        t.assertEqual(run.exit["windows"], [], run.report())


class AutoUnzip(Scenario):
    """/AUTO FOLDER unzips without a box and ends with 0; the folder holds
    what unzip makes of the same archive, dates included. With sign, the
    file is built with --crc-after-headers and signed by osslsigncode
    first (checked on the host: a signature that verifies, the archive
    still readable). With resources, the file carries an icon, version
    information and the administrator level, which the driver reads back
    before the run."""

    sign = False
    resources = False

    def prepare(self, s):
        archive = zip_tree(s.folder, _tree())
        options = ["--folder", "C:\\not used", *(["--crc-after-headers"] if self.sign else [])]
        if self.resources:
            icon = s.folder / "app.ico"
            icon.write_bytes(test_resources.icon_file([16, 32, 48, 256]))
            options += ["--icon", str(icon), "--require-admin"]
            for option, (_, text) in test_resources.VERSION.items():
                options += [option, text]
        exe = s.sfx(archive, *options)
        if self.sign:
            cert, key = signing.make_certificate(s.folder)
            signed = signing.sign(exe, s.folder / "signed.exe", cert, key)
            verified = signing.verify(signed, cert)
            if verified.returncode != 0:
                raise AssertionError(f"osslsigncode verify: {verified.stdout}{verified.stderr}")
            if not signing.certificates(signed.read_bytes()):
                raise AssertionError("no certificate in the signed file")
            exe.unlink()
            exe = signed
        s.notes["archive"] = archive
        s.notes["out"] = s.folder / "unzipped here"
        looks = ["resources", s.win(exe)] if self.resources else []
        s.drive("main", *looks, "start", f'{s.quoted(exe)} /AUTO "{s.win(s.notes["out"])}"', "wait-exit")

    def check(self, s, t):
        run = s.run("main")
        if self.resources:
            found = run.one("resources")
            t.assertEqual((found["fileVersion"], found["productVersion"]), ("2.5.1.77", "2.5.0.0"), run.report())
            t.assertEqual(found["strings"], dict(test_resources.VERSION.values()), run.report())
            t.assertEqual((found["iconGroups"], found["loadedWidths"]), (["#1"], [16, 32, 48, 256]), run.report())
        t.assertEqual(no_boxes(run), [], run.report())
        t.assertEqual(run.exit["code"], EXIT_DONE, run.report())
        assert_same_as_unzip(t, s.notes["archive"], s.at_result(s.notes["out"]))


class LzmaUnzip(Scenario):
    """LZMA entries (method 14), /AUTO: an archive made by 7-Zip
    (7z a -tzip -mm=LZMA) as it is, or one made by zip and re-encoded by
    mksfx --lzma. Exit code 0, no box, and the folder holds what 7-Zip
    extracts from the archive, with the entries' dates."""

    def prepare(self, s):
        tree = _tree()
        if self.maker == "7z":
            zip_tree(s.folder, tree)          # the files, with their dates
            src = s.folder / "src"
            archive = s.folder / "lzma.zip"
            subprocess.run(["7z", "a", "-tzip", "-mm=LZMA", "-bd", "-bso0", str(archive), "."], cwd=src, check=True,
                           env={**os.environ, "TZ": "UTC"}, capture_output=True, timeout=120)
            exe = s.sfx(archive, "--folder", "C:\\not used")
        else:
            archive = zip_tree(s.folder, tree)
            exe = s.sfx(archive, "--lzma", "--folder", "C:\\not used")
        # At least the two long files are LZMA (short ones may not shrink).
        if lzma_entries(exe) < 2:
            raise AssertionError(f"{exe} holds {lzma_entries(exe)} LZMA entries, not the two long files")
        s.notes.update(archive=archive, out=s.folder / "out")
        s.drive("main", "start", f'{s.quoted(exe)} /AUTO "{s.win(s.notes["out"])}"', "wait-exit")

    def check(self, s, t):
        run = s.run("main")
        t.assertEqual(no_boxes(run), [], run.report())
        t.assertEqual(run.exit["code"], EXIT_DONE, run.report())
        assert_same_as_7z(t, s.notes["archive"], s.at_result(s.notes["out"]))


class DialogUnzip(Scenario):
    """The main dialog as the user sees it (title, prompt, buttons, the
    hidden controls), a folder typed in, Unzip, the report box owned by the
    dialog, OK, then Close: exit code 0, the files as unzip makes them."""

    def prepare(self, s):
        archive = zip_tree(s.folder, _tree())
        exe = s.sfx(archive, "--folder", "C:\\proposed", name="dialog.exe")
        s.notes.update(archive=archive, out=s.folder / "out", exe_name=exe.name)
        s.drive("main", "start", s.quoted(exe), "dialog", "set-text", FOLDER, s.win(s.notes["out"]),
                "click", UNZIP, "box", "press", "OK", "dialog", "command", CLOSE, "wait-exit")

    def check(self, s, t):
        run = s.run("main")
        title = f"{CAPTION} - {s.notes['exe_name']}"
        first, after = run.of("dialog")
        c = {x["id"]: x for x in first["controls"]}
        t.assertEqual(first["title"], title)
        t.assertEqual(c[PROMPT]["text"], PROMPT_TEXT.format(s.notes["exe_name"]))
        t.assertEqual(c[FOLDER]["text"], "C:\\proposed")
        t.assertEqual(first["defid"], UNZIP)
        t.assertTrue(c[UNZIP]["default"] and c[UNZIP]["enabled"])
        t.assertEqual((c[UNZIP]["text"], c[CLOSE]["text"]), ("&Unzip", "&Close"))
        t.assertTrue(c[BROWSE]["visible"])
        t.assertFalse(c[HIDDEN_CHECK]["visible"])
        t.assertFalse(c[METER]["visible"])
        t.assertEqual(c[METER]["class"], "Meter")
        report = REPORT.format(file_count(s.notes["archive"]))
        box = run.one("box")
        t.assertEqual((box["caption"], box["text"], box["buttons"], box["icon"]), (CAPTION, report, ["OK"], "none"))
        t.assertEqual(box["owner"]["title"], title)
        a = {x["id"]: x for x in after["controls"]}
        t.assertEqual(a[STATUS]["text"], report)
        t.assertEqual(after["defid"], CLOSE)
        t.assertEqual(run.exit["code"], EXIT_DONE, run.report())
        t.assertEqual(run.exit["windows"], [], run.report())
        assert_same_as_unzip(t, s.notes["archive"], s.at_result(s.notes["out"]))


class ChangedByte(Scenario):
    """One byte of the finished file changed (at locate(Finished)): the
    integrity checks answer with the one box expected (None: they pass, the
    main dialog comes up and is closed)."""

    options = ()

    def prepare(self, s):
        exe = s.sfx(small_zip(s.folder / "files.zip", {"readme.txt": b"hello\r\n"}), *self.options,
                    name="changed.exe")
        f = integrity.Finished(exe.read_bytes())
        f.data[self.locate(f)] ^= 0x20
        exe.write_bytes(f.data)
        if self.box:
            s.drive("main", "start", s.quoted(exe), "box", "press", "OK", "wait-exit")
        else:
            s.drive("main", "start", s.quoted(exe), "dialog", "command", CLOSE, "wait-exit")

    def check(self, s, t):
        run = s.run("main")
        if self.box:
            t.assertEqual(shown(run.one("box")),
                          {"caption": CAPTION, "text": self.box, "buttons": ["OK"], "icon": "error", "owner": None},
                          run.report())
            t.assertEqual(run.exit["code"], EXIT_FATAL, run.report())
        else:
            t.assertEqual(run.boxes, [], run.report())
            t.assertEqual(len(run.of("dialog")), 1, run.report())
            t.assertEqual(run.exit["code"], EXIT_DECLINED, "Close before any run\n" + run.report())
        t.assertEqual(run.exit["windows"], [], run.report())


class MeterShown(Scenario):
    """An archive whose end record lies beyond 0x80000 (a stored megabyte,
    unattended): the meter comes up from the start below the status line,
    which names the file throughout and then carries the report, as read by
    statushook.dll."""

    timeout = 400

    def prepare(self, s):
        data = os.urandom(1 << 20)
        s.notes["files"] = {"big.bin": data}
        exe = s.sfx(small_zip(s.folder / "big.zip", s.notes["files"], stored=True), "--auto", "--folder", ".\\out")
        if exe.stat().st_size <= 0x80000:
            raise AssertionError("the finished file is too small to show the meter from the start")
        s.notes["out"] = s.folder / "out"
        s.notes["log"] = s.folder / "windows.log"
        s.hook_start()
        s.drive("main", "env", "SFXTEST_TEXTLOG=" + s.win(s.notes["log"]), "start", s.quoted(exe), "wait-exit")
        s.hook_stop()

    def check(self, s, t):
        run = s.run("main")
        t.assertEqual(no_boxes(run), [], run.report())
        t.assertEqual(run.exit["code"], EXIT_DONE, run.report())
        out = s.at_result(s.notes["out"])
        t.assertEqual({p.name: p.read_bytes() for p in out.iterdir()}, s.notes["files"])
        log = WindowLog(s.at_result(s.notes["log"])).after_start()
        t.assertTrue(log.records, "statushook.dll logged nothing\n" + s.read("hook.out") + s.read("hook.err"))
        t.assertEqual(log.shown(METER), [True, False])
        t.assertEqual(log.shown(STATUS), [])
        status = log.texts(STATUS)
        t.assertIn("Unzipping big.bin", status)
        t.assertEqual(status[-1], REPORT.format(1))
        # The name went up while the meter was shown.
        t.assertLess(log.records.index(("S", METER, True)), log.records.index(("T", STATUS, "Unzipping big.bin")))


class FatalErrorInRun(Scenario):
    """A file that cannot be created (a folder of its name is in the way):
    the error box owned by the dialog, OK, and the run's unwind ends the
    dialog with "Unzip Aborted" on its status line: exit code 2, no window
    left, the file before it unzipped."""

    def prepare(self, s):
        entries = {"a.txt": b"first file\n", "docs/": b"", "docs/b.txt": b"second\n" * 40}
        exe = s.sfx(small_zip(s.folder / "files.zip", entries), "--overwrite", "--folder", "C:\\x", name="fatal.exe")
        out = s.folder / "out"
        (out / "docs" / "b.txt").mkdir(parents=True)
        s.notes.update(out=out, title=f"{CAPTION} - {exe.name}", log=s.folder / "windows.log")
        s.notes["text"] = f"Can't create output file: {s.win(out)}\\docs\\b.txt"
        s.hook_start()
        s.drive("main", "env", "SFXTEST_TEXTLOG=" + s.win(s.notes["log"]), "start", s.quoted(exe), "dialog",
                "set-text", FOLDER, s.win(out), "click", UNZIP, "box", "press", "OK", "wait-exit")
        s.hook_stop()

    def check(self, s, t):
        run = s.run("main")
        box = run.one("box")
        t.assertEqual((box["text"], box["icon"], box["owner"]["title"]), (s.notes["text"], "error", s.notes["title"]),
                      run.report())
        t.assertEqual(WindowLog(s.at_result(s.notes["log"])).texts(STATUS)[-1], "Unzip Aborted")
        t.assertEqual(run.exit["code"], EXIT_FATAL, run.report())
        t.assertEqual(run.exit["windows"], [], run.report())
        out = s.at_result(s.notes["out"])
        t.assertTrue((out / "docs" / "b.txt").is_dir())
        t.assertEqual((out / "a.txt").read_bytes(), b"first file\n")


# Files that were in the destination before a run: older contents, and a
# date of their own (2005-03-18, an even second).
OLD_TIME = 1111111110


def old_files(out, names):
    """Writes an older file under each name in out; returns name -> (bytes,
    mtime) as tree_of gives them."""
    made = {}
    for name in names:
        p = Path(out) / name
        p.parent.mkdir(parents=True, exist_ok=True)
        data = f"the older {name}, there before the run\n".encode()
        p.write_bytes(data)
        os.utime(p, (OLD_TIME, OLD_TIME))
        made[name] = (data, OLD_TIME)
    return made


def assert_old_or_replaced(t, out, old, new):
    """Every file in out is one that was there before, untouched, or one
    of the archive's (new: name -> bytes), complete: nothing half written,
    no temporary file, nothing else. Returns the names replaced."""
    found = {name: v for name, v in tree_of(out).items() if v is not None}
    t.assertEqual(sorted(n for n in found if n not in old and n not in new), [], "files the run left beside")
    replaced = []
    for name, (data, mtime) in found.items():
        if name in old and (data, mtime) == old[name]:
            continue
        t.assertIn(name, new, f"{name} changed")
        t.assertEqual(data, new[name], f"{name} is not the archive's whole file")
        replaced.append(name)
    for name in old:
        t.assertIn(name, found, f"{name}, there before, is gone")
    return replaced


class UserAbort(Scenario):
    """User abort during a run: a left click or a key press on the dialog
    asks "Abort unzip operation?"; No lets the run complete, Yes ends it with
    "Unzip Aborted" and the dialog ends (exit code 1). The file being
    written is removed; with replacing, the older file of its name (the
    file built with --overwrite) stays as it was. A WM_CHAR without its
    transition bit is dropped: nothing is asked.

    The event (message, wparam, lparam to control target, 0: the dialog) is
    posted right behind the click on Unzip: the run starts while handling
    that click, so the event waits for the run's first look at its queue,
    after its first write, with most of the file still to come. The question
    comes at that known point of the run on any machine, however fast."""

    # Stored, so that the end record lies beyond 0x80000 and the meter shows
    # at once; many writes long. With lzma, text re-encoded by mksfx: still
    # more than 0x80000 bytes of archive, and many more writes.
    SIZE = 2 << 20
    LZMA_SIZE = 6 << 20
    replacing = False
    lzma = False

    def prepare(self, s):
        overwrite = ["--overwrite"] if self.replacing else []
        if self.lzma:
            data = compressible(self.LZMA_SIZE)
            exe = s.sfx(small_zip(s.folder / "big.zip", {"big.bin": data}, stored=True), "--lzma=1",
                        "--folder", ".\\out", *overwrite, name="abort.exe")
            if lzma_entries(exe) != 1 or exe.stat().st_size <= 0x80000:
                raise AssertionError(f"{exe}: expected one LZMA entry in more than 0x80000 bytes")
        else:
            data = os.urandom(self.SIZE)
            exe = s.sfx(small_zip(s.folder / "big.zip", {"big.bin": data}, stored=True), "--folder", ".\\out",
                        *overwrite, name="abort.exe")
        s.notes.update(out=s.folder / "out", data=data, title=f"{CAPTION} - {exe.name}", log=s.folder / "windows.log")
        s.notes["old"] = old_files(s.notes["out"], ["big.bin"]) if self.replacing else {}
        commands = ["env", "SFXTEST_TEXTLOG=" + s.win(s.notes["log"]), "start", s.quoted(exe), "dialog",
                    "click", UNZIP, "post", self.target, self.message, self.wparam, self.lparam, "box"]
        if self.answer == "NO":
            commands += ["press", "NO", "box", "press", "OK", "dialog", "command", CLOSE]
        elif self.answer == "YES":
            commands += ["press", "YES"]
        else:
            commands += ["press", "OK", "dialog", "command", CLOSE]
        s.hook_start()
        s.drive("main", *commands, "wait-exit")
        s.hook_stop()

    def check(self, s, t):
        run = s.run("main")
        t.assertEqual(run.exit["code"], EXIT_DECLINED if self.answer == "YES" else EXIT_DONE, run.report())
        written = s.at_result(s.notes["out"]) / "big.bin"
        status = WindowLog(s.at_result(s.notes["log"])).texts(STATUS)
        if self.answer:
            question = run.boxes[0]
            t.assertEqual((question["text"], question["caption"], question["buttons"], question["icon"]),
                          ("Abort unzip operation?", CAPTION, ["YES", "NO"], "question"), run.report())
            t.assertEqual(question["owner"]["title"], s.notes["title"])
        if self.answer == "YES":
            # Nothing unfinished stays under the entry's name, and an older
            # file of that name is untouched; the dialog ends by itself.
            t.assertEqual(len(run.boxes), 1, run.report())
            t.assertEqual(status[-1], "Unzip Aborted")
            t.assertEqual(run.exit["windows"], [], run.report())
            t.assertEqual(tree_of(s.at_result(s.notes["out"])), s.notes["old"])
        else:
            t.assertEqual(run.boxes[-1]["text"], REPORT.format(1), run.report())
            t.assertEqual(len(run.boxes), 2 if self.answer else 1, run.report())
            t.assertEqual(written.read_bytes(), s.notes["data"])
            t.assertEqual(int(written.stat().st_mtime), entry_mtime())


class WrongPassword(Scenario):
    """A wrong password, in a file built with --overwrite over a folder that
    holds older files of the archive's names: the run ends with the one
    error box and exit code 2, and every older file is as it was, with
    nothing beside it. With passing, the wrong password is one that passes
    the archive's one-byte check for the first file (one in 256 does): its
    data decrypts to rubbish, which is "Bad CRC", not "Incorrect password
    specified" and not the advice to download the file again."""

    TITLE, EDIT, OK = "Quobix Self-Extractor - Password", 402, 1
    RIGHT = "right one"
    FILES = {
        "a.txt": "".join(f"{n}: some text to deflate\r\n" for n in range(3000)).encode(),
        "b.txt": b"second file\r\n",
    }

    def prepare(self, s):
        src = s.folder / "src"
        src.mkdir()
        for name, data in self.FILES.items():
            (src / name).write_bytes(data)
        archive = s.folder / "locked.zip"
        subprocess.run(["zip", "-q", "-X", "-P", self.RIGHT, str(archive), *self.FILES], cwd=src, check=True,
                       timeout=60)
        header, check = first_encryption_header(archive)
        candidates = (f"wrong {n}" for n in range(100000))
        typed = next(p for p in candidates if zipcrypto_passes(p.encode(), header, check) == self.passing)
        exe = s.sfx(archive, "--overwrite", "--folder", "C:\\proposed", name="locked.exe")
        out = s.folder / "out"
        s.notes.update(out=out, old=old_files(out, self.FILES), win_out=s.win(out))
        s.drive("main", "start", s.quoted(exe), "dialog", "set-text", FOLDER, s.win(out), "click", UNZIP,
                "dialog-title", self.TITLE, "type", self.EDIT, typed, "send-command", self.OK,
                "box", "press", "OK", "wait-exit")

    def check(self, s, t):
        run = s.run("main")
        box = run.one("box")
        if self.passing:
            t.assertTrue(box["text"].startswith(f"ZIP damaged: file {s.notes['win_out']}\\a.txt: Bad CRC "),
                         run.report())
        else:
            t.assertEqual(box["text"], "Incorrect password specified", run.report())
        t.assertEqual((box["icon"], box["caption"]), ("error", CAPTION), run.report())
        t.assertEqual(run.exit["code"], EXIT_FATAL, run.report())
        t.assertEqual(tree_of(s.at_result(s.notes["out"])), s.notes["old"])


def first_encryption_header(archive):
    """The 12-byte encryption header of the archive's first entry and the
    byte its check compares with (the time's high byte with a data
    descriptor, else the CRC's)."""
    data = Path(archive).read_bytes()
    flags, time_, crc = int.from_bytes(data[6:8], "little"), int.from_bytes(data[10:12], "little"), \
        int.from_bytes(data[14:18], "little")
    start = 30 + int.from_bytes(data[26:28], "little") + int.from_bytes(data[28:30], "little")
    return data[start:start + 12], (time_ >> 8) if flags & 8 else (crc >> 24)


_CRC_TABLE = []
for _n in range(256):
    _c = _n
    for _ in range(8):
        _c = (_c >> 1) ^ 0xEDB88320 if _c & 1 else _c >> 1
    _CRC_TABLE.append(_c)


def zipcrypto_passes(password, header, check):
    """Whether password passes the traditional encryption's check byte."""
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(b):
        keys[0] = _CRC_TABLE[(keys[0] ^ b) & 0xFF] ^ (keys[0] >> 8)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = _CRC_TABLE[(keys[2] ^ (keys[1] >> 24)) & 0xFF] ^ (keys[2] >> 8)

    for b in password:
        update(b)
    plain = 0
    for c in header:
        t = (keys[2] | 2) & 0xFFFF
        plain = c ^ (((t * (t ^ 1)) >> 8) & 0xFF)
        update(plain)
    return plain == check


class SpannedCancel(Scenario):
    """A set of three 60 KB disks built with --overwrite, over a folder
    that holds older files of every name: Cancel at the prompt for disk 2,
    inside the data of the entry that goes on there, ends the run with exit
    code 1. The entries finished on disk 1 have replaced their older files,
    whole; every other older file is as it was, and nothing is beside them."""

    timeout = 400
    FILES = {
        "readme.txt": b"read me first\r\n" * 20,
        "data/one.bin": os.urandom(40000),
        "data/two.bin": os.urandom(30000),
        "last.txt": b"the end\n",
    }

    def prepare(self, s):
        s.sfx(small_zip(s.folder / "set.zip", self.FILES, stored=True), "--overwrite", "--exe-volumes",
              "--span", "60k", name="app.exe")
        disks = sorted((s.folder / "app.disks").iterdir(), key=lambda d: int(d.name))
        out = s.folder / "out"
        s.notes.update(out=out, old=old_files(out, self.FILES))
        s.drive("main", "insert", "A:", s.unix(disks[0]), "start", "A:\\app.exe",
                "dialog", "set-text", FOLDER, s.win(out), "click", UNZIP, "box", "press", "CANCEL", "wait-exit")

    def check(self, s, t):
        run = s.run("main")
        t.assertEqual(run.one("box")["text"], "Please insert disk 2 in drive A:.", run.report())
        t.assertEqual(run.exit["code"], EXIT_DECLINED, run.report())
        replaced = assert_old_or_replaced(t, s.at_result(s.notes["out"]), s.notes["old"], self.FILES)
        # readme.txt lies whole on disk 1; data/one.bin goes on onto disk 2.
        t.assertEqual(replaced, ["readme.txt"])


class PasswordDialog(Scenario):
    """An archive encrypted by zip -P: Unzip brings up the password dialog
    (its controls as the template makes them, owned by the disabled main
    dialog); the password typed, OK, the report, Close: the files as unzip
    -P makes them."""

    TITLE = "Quobix Self-Extractor - Password"
    TEXT, EDIT, OK = 401, 402, 1
    PASSWORD = "s3cret pw"

    def prepare(self, s):
        archive = zip_tree(s.folder, _tree(), password=self.PASSWORD)
        exe = s.sfx(archive, "--folder", "C:\\proposed", name="locked.exe")
        s.notes.update(archive=archive, out=s.folder / "out", title=f"{CAPTION} - {exe.name}")
        s.drive("main", "start", s.quoted(exe), "dialog", "set-text", FOLDER, s.win(s.notes["out"]),
                "click", UNZIP, "dialog-title", self.TITLE, "type", self.EDIT, self.PASSWORD, "send-command", self.OK,
                "box", "press", "OK", "dialog", "command", CLOSE, "wait-exit")

    def check(self, s, t):
        run = s.run("main")
        asked = run.of("dialog")[1]
        t.assertEqual(asked["title"], self.TITLE, run.report())
        t.assertEqual(asked["owner"]["title"], s.notes["title"])
        t.assertFalse(asked["owner"]["enabled"])
        t.assertEqual(asked["defid"], self.OK)
        t.assertEqual([(c["id"], c["class"].lower(), c["text"]) for c in asked["controls"]], [
            (self.TEXT, "static", "This self-extracting Zip file is password protected.\n\nPlease type the &password:"),
            (self.EDIT, "edit", ""),
            (self.OK, "button", "OK"),
            (CLOSE, "button", "Cancel"),
        ])
        box = run.one("box")
        t.assertEqual((box["text"], box["owner"]["title"]), (REPORT.format(file_count(s.notes["archive"])),
                                                             s.notes["title"]), run.report())
        t.assertEqual(run.exit["code"], EXIT_DONE, run.report())
        t.assertEqual(run.exit["windows"], [], run.report())
        assert_same_as_unzip(t, s.notes["archive"], s.at_result(s.notes["out"]), self.PASSWORD)


class SpannedSet(Scenario):
    """A set of three 60 KB disks (.zip volumes) made by mksfx --span, run
    from removable drive A: whose disk the driver swaps through Wine's
    mount manager at each "Please insert disk N" prompt: the report, exit
    code 0, the files as unzip makes them of the original archive."""

    timeout = 400
    DISK_SIZE = "60k"         # above the 56 KiB the stub may take, with its strings

    def prepare(self, s):
        archive = zip_tree(s.folder, _tree())
        s.sfx(archive, "--span", self.DISK_SIZE, name="app.exe")
        disks = sorted((s.folder / "app.disks").iterdir(), key=lambda d: int(d.name))
        labels = [(d / ".windows-label").read_text().strip() for d in disks]
        if labels != ["PKBACK# 001", "PKBACK# 002", "PKBACK# 003"]:
            raise AssertionError(f"expected three labelled disks, mksfx wrote {labels}")
        s.notes.update(archive=archive, out=s.folder / "out")
        swaps = [c for d in disks[1:] for c in ("box", "insert", "A:", s.unix(d), "press", "OK")]
        s.drive("main", "insert", "A:", s.unix(disks[0]), "start", "A:\\app.exe",
                "dialog", "set-text", FOLDER, s.win(s.notes["out"]), "click", UNZIP, *swaps,
                "box", "press", "OK", "dialog", "command", CLOSE, "wait-exit")

    def check(self, s, t):
        run = s.run("main")
        ask2, ask3, report = run.boxes
        for box, disk in ((ask2, 2), (ask3, 3)):
            t.assertEqual((box["text"], box["caption"], box["buttons"], box["owner"]["title"]),
                          (f"Please insert disk {disk} in drive A:.", CAPTION, ["OK", "CANCEL"],
                           f"{CAPTION} - app.exe"), run.report())
        t.assertEqual(report["text"], REPORT.format(file_count(s.notes["archive"])), run.report())
        t.assertEqual(run.exit["code"], EXIT_DONE, run.report())
        t.assertEqual(run.exit["windows"], [], run.report())
        assert_same_as_unzip(t, s.notes["archive"], s.at_result(s.notes["out"]))


class RunProgram(Scenario):
    """--run: after /AUTO has unzipped everything, runprobe.exe (the PE32
    build of tests/wine/runprobe.cpp) starts in the folder with %FOLDER%
    replaced; the self-extractor ends with its exit code and shows no box."""

    CODE = 9

    def prepare(self, s):
        entries = {"a.txt": b"first\n", "runprobe.exe": s.tool("runprobe.exe").read_bytes()}
        exe = s.sfx(small_zip(s.folder / "files.zip", entries), "--folder", ".\\out",
                    "--run", f"runprobe.exe {self.CODE} %FOLDER%", name="run.exe")
        s.notes["out"] = s.folder / "out"
        s.notes["win_out"] = s.win(s.notes["out"])
        s.drive("main", "start", s.quoted(exe) + " /AUTO", "wait-exit")

    def check(self, s, t):
        run = s.run("main")
        t.assertEqual(run.exit["code"], self.CODE, run.report())
        t.assertEqual(no_boxes(run), [], run.report())
        out = s.at_result(s.notes["out"])
        lines = (out / "probe.txt").read_text().splitlines()
        win_out = s.notes["win_out"]
        t.assertEqual(lines[0], f'command "{win_out}\\runprobe.exe" {self.CODE} {win_out}')
        t.assertEqual(lines[1].rstrip("\\"), f"folder {win_out}")
        t.assertEqual((out / "a.txt").read_bytes(), b"first\n")


class RunProgramKept(Scenario):
    """--run and No in the overwrite question: the run kept a file, so the
    program does not start. The report box says so under the count, with
    the warning icon; unattended, the program then ends with 1. In the
    dialog, Overwrite and a second Unzip start the program after all.
    Silent: no window at all, 1, and no program."""

    CODE = 6

    def prepare(self, s):
        entries = {"a.txt": b"new\n", "b.txt": b"second\n", "runprobe.exe": s.tool("runprobe.exe").read_bytes()}
        exe = s.sfx(small_zip(s.folder / "files.zip", entries), "--folder", ".\\out",
                    "--run", f"runprobe.exe {self.CODE}", name="kept.exe")
        out = s.folder / "out"
        out.mkdir()
        (out / "a.txt").write_bytes(b"old")
        s.notes["out"] = out
        keep = ["box", "press", "NO", "box", "press", "OK"]
        again = ["dialog", "click", OVERWRITE, "wait-check", OVERWRITE, 1, "click", UNZIP]
        tail, commands = {"dialog": ("", ["dialog", "click", UNZIP, *keep, *again]),
                          "auto": (" /AUTO", keep),
                          "silent": (" /SILENT", [])}[self.mode]
        s.drive("main", *(["watch"] if self.mode == "silent" else []), "start", s.quoted(exe) + tail, *commands,
                "wait-exit")

    def check(self, s, t):
        run = s.run("main")
        out = s.at_result(s.notes["out"])
        started = self.mode == "dialog"
        t.assertEqual(run.exit["code"], self.CODE if started else EXIT_DECLINED, run.report())
        t.assertEqual((out / "probe.txt").exists(), started, run.report())
        t.assertEqual((out / "a.txt").read_bytes(), b"new\n" if started else b"old")
        t.assertEqual((out / "b.txt").read_bytes(), b"second\n")
        if self.mode == "silent":
            t.assertEqual((run.exit["watched"], run.exit["windows"]), ([], []), run.report())
            return
        question, report = run.of("box")
        t.assertTrue(question["text"].endswith("a.txt already exists.  Overwrite file?"), run.report())
        t.assertEqual((report["caption"], report["text"], report["buttons"], report["icon"]),
                      (CAPTION, REPORT.format(2) + "\n\n" + PROGRAM_KEPT, ["OK"], "warning"), run.report())
        t.assertEqual(report["owner"]["title"], f"{CAPTION} - kept.exe")
        t.assertEqual(no_boxes(run), [], run.report())


class SilentRun(Scenario):
    """--silent with a file already there: nothing is asked, the file is
    kept, the exit code is 1, and the driver, watching from the first
    instruction, sees no window at all."""

    def prepare(self, s):
        exe = s.sfx(small_zip(s.folder / "files.zip", {"a.txt": b"new\n", "b.txt": b"second\n"}),
                    "--silent", "--folder", ".\\out", name="silent.exe")
        out = s.folder / "out"
        out.mkdir()
        (out / "a.txt").write_bytes(b"old")
        s.notes["out"] = out
        s.drive("main", "watch", "start", s.quoted(exe), "wait-exit")

    def check(self, s, t):
        run = s.run("main")
        t.assertEqual(run.exit["code"], EXIT_DECLINED, run.report())
        t.assertEqual((run.exit["watched"], run.exit["windows"]), ([], []), run.report())
        out = s.at_result(s.notes["out"])
        t.assertEqual((out / "a.txt").read_bytes(), b"old")
        t.assertEqual((out / "b.txt").read_bytes(), b"second\n")


def _code_byte(f):
    """A byte in the middle of the LZMA decoder's symbol loop: code that only
    an extraction runs, so that nothing but the stub checksum can notice it
    (a byte of code that runs first could stop the stub before its check).
    The stub's link map, beside the stub of its build, says where it is."""
    build = "win64" if f.pe.pe32plus else "win32"
    link_map = (REPO / "build" / build / "sfxstub.map").read_text()
    found = re.search(r"^ \.text\$_ZL9decodeRunj\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", link_map, re.M)
    if not found:
        raise AssertionError(f"the decoder's symbol loop is not in build/{build}/sfxstub.map")
    if f.pe.pe32plus:
        image_base = struct.unpack_from("<Q", f.data, f.pe.optional + 24)[0]
    else:
        image_base = struct.unpack_from("<I", f.data, f.pe.optional + 28)[0]
    rva = int(found.group(1), 16) + int(found.group(2), 16) // 2 - image_base
    text_rva, text_raw, text_size = f.pe.sections[".text"]
    if not text_rva <= rva < text_rva + text_size:
        raise AssertionError(f"the symbol loop at {rva:#x} is not in .text")
    return text_raw + rva - text_rva


SCENARIOS = [
    InfoBox("info", text="Quobix PE32 -info text"),
    AutoUnzip("auto_unzip"),
    DialogUnzip("dialog_unzip"),
    ChangedByte("changed_code_byte", locate=_code_byte, box=HEADER_CORRUPT),
    # With the checksum after the headers: e_lfanew + 248 (the end of the
    # PE32 optional header) is the first byte it covers.
    ChangedByte("changed_first_checked_byte", options=("--crc-after-headers",),
                locate=integrity.first_checked_header_byte, box=HEADER_CORRUPT),
    ChangedByte("changed_time_stamp_after_headers", options=("--crc-after-headers",),
                locate=integrity.time_stamp, box=None),
    AutoUnzip("signed_auto_unzip", sign=True),
    AutoUnzip("resources_signed_auto_unzip", sign=True, resources=True),
    MeterShown("meter_big_archive"),
    FatalErrorInRun("fatal_error_in_run"),
    # target control (0: the dialog), message, wParam, lParam, answer to the
    # question (None: no question is asked)
    UserAbort("abort_click_on_dialog_no", target=0, message=WM_LBUTTONDOWN, wparam=1, lparam=0x00100010,
              answer="NO"),
    UserAbort("abort_click_on_close_yes", target=CLOSE, message=WM_LBUTTONDOWN, wparam=1, lparam=0x00050005,
              answer="YES"),
    UserAbort("abort_key_in_folder_no", target=FOLDER, message=WM_KEYDOWN, wparam=0x41, lparam=0x001E0001,
              answer="NO"),
    UserAbort("abort_char_without_transition_dropped", target=FOLDER, message=WM_CHAR, wparam=0x61,
              lparam=0x001E0001, answer=None),
    UserAbort("abort_char_yes", target=FOLDER, message=WM_CHAR, wparam=0x61, lparam=0xC01E0001, answer="YES"),
    UserAbort("abort_replacing_yes", target=CLOSE, message=WM_LBUTTONDOWN, wparam=1, lparam=0x00050005,
              answer="YES", replacing=True),
    # A long LZMA entry: the question comes after its first write.
    UserAbort("abort_lzma_yes", target=0, message=WM_LBUTTONDOWN, wparam=1, lparam=0x00100010, answer="YES",
              lzma=True),
    UserAbort("abort_lzma_no", target=0, message=WM_LBUTTONDOWN, wparam=1, lparam=0x00100010, answer="NO",
              lzma=True),
    LzmaUnzip("lzma_by_7zip", maker="7z"),
    LzmaUnzip("lzma_by_mksfx", maker="mksfx"),
    PasswordDialog("password_dialog"),
    WrongPassword("wrong_password_keeps_old_files", passing=False),
    WrongPassword("wrong_password_passing_check_keeps_old_files", passing=True),
    SpannedSet("spanned_set"),
    SpannedCancel("spanned_cancel_keeps_old_files"),
    RunProgram("run_program"),
    SilentRun("silent_existing_file"),
    RunProgramKept("run_program_kept_file_dialog", mode="dialog"),
    RunProgramKept("run_program_kept_file_auto", mode="auto"),
    RunProgramKept("run_program_kept_file_silent", mode="silent"),
]
