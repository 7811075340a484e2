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

import os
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
from dialogkit import (BROWSE, CAPTION, CLOSE, FOLDER, HIDDEN_CHECK, METER, PROMPT, STATUS, UNZIP,  # noqa: E402
                       WM_CHAR, WM_KEYDOWN, WM_LBUTTONDOWN, WindowLog, entry_mtime)

HEADER_CORRUPT = integrity.HEADER_CORRUPT
PROMPT_TEXT = "To unzip all files in {} to the specified folder press the Unzip button."
REPORT = "{} file(s) unzipped successfully"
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
    unattended): the meter takes the status line's place from the start
    and gives it back for the report, as read by statushook.dll."""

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
        t.assertEqual(log.shown(STATUS), [False, True])
        t.assertNotIn("Unzipping big.bin", log.texts(STATUS))
        t.assertEqual(log.texts(STATUS)[-1], REPORT.format(1))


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


class UserAbort(Scenario):
    """User abort during a run: a left click or a key press on the dialog
    asks "Abort unzip operation?"; No lets the run complete, Yes ends it with
    "Unzip Aborted" and the dialog ends (exit code 1, the file left short and
    without the entry's time). A WM_CHAR without its transition bit is
    dropped: nothing is asked.

    The event (message, wparam, lparam to control target, 0: the dialog) is
    posted right behind the click on Unzip: the run starts while handling
    that click, so the event waits for the run's first look at its queue,
    after its first write, with most of the file still to come. The question
    comes at that known point of the run on any machine, however fast."""

    # Stored, so that the end record lies beyond 0x80000 and the meter shows
    # at once; many writes long.
    SIZE = 2 << 20

    def prepare(self, s):
        data = os.urandom(self.SIZE)
        exe = s.sfx(small_zip(s.folder / "big.zip", {"big.bin": data}, stored=True), "--folder", ".\\out",
                    name="abort.exe")
        s.notes.update(out=s.folder / "out", data=data, title=f"{CAPTION} - {exe.name}", log=s.folder / "windows.log")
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
            # The file written so far stays, incomplete and without the
            # entry's time; the dialog ends by itself.
            t.assertEqual(len(run.boxes), 1, run.report())
            t.assertEqual(status[-1], "Unzip Aborted")
            t.assertEqual(run.exit["windows"], [], run.report())
            t.assertLess(written.stat().st_size, self.SIZE)
            t.assertNotEqual(int(written.stat().st_mtime), entry_mtime())
        else:
            t.assertEqual(run.boxes[-1]["text"], REPORT.format(1), run.report())
            t.assertEqual(len(run.boxes), 2 if self.answer else 1, run.report())
            t.assertEqual(written.read_bytes(), s.notes["data"])
            t.assertEqual(int(written.stat().st_mtime), entry_mtime())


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
    """A set of three 50 KB disks (.zip volumes) made by mksfx --span, run
    from removable drive A: whose disk the driver swaps through Wine's
    mount manager at each "Please insert disk N" prompt: the report, exit
    code 0, the files as unzip makes them of the original archive."""

    timeout = 400
    DISK_SIZE = "50k"         # above the 48 KiB the stub may take, with its strings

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
    """A byte in the middle of the code."""
    start, end = f.pe.section_range(".text")
    return (start + end) // 2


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
    PasswordDialog("password_dialog"),
    SpannedSet("spanned_set"),
    RunProgram("run_program"),
    SilentRun("silent_existing_file"),
]
