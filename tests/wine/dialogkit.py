"""What the dialog scenarios (test_dialog_*.py) share: finished files made
from small archives, the helper programs of these scenarios (statushook.dll,
fakearchiver.exe), the driver run in the background while a second driver,
the probe, acts on the dialog, and the record of what a dialog showed.

The helper programs come from the win64 build of this folder (the PE32
suite takes those of the win32 build).
"""

import json
import subprocess
import time
import unittest
from pathlib import Path

import winebench
from winebench import WINE64, win_path

HERE = Path(__file__).resolve().parent
# Where the scenarios keep what they make once for every run (a compiled locale).
TOOLS_DIR = winebench.REPO / "build" / "wine-ui-tools"

CAPTION = "Quobix Self-Extractor"

# Control ids of the main dialog.
UNZIP, CLOSE = 1, 2
PROMPT, OVERWRITE, BLANK_LINE, HELP, FOLDER_LABEL = 101, 102, 103, 104, 105
FOLDER, STATUS, HIDDEN_CHECK, ABOUT, ARCHIVER, BROWSE, METER = 106, 109, 111, 112, 113, 115, 201

# Window messages the scenarios send or post.
WM_KEYDOWN, WM_CHAR, WM_LBUTTONDOWN = 0x100, 0x102, 0x201
EM_GETLIMITTEXT = 0xD5
MTM_SETRANGE, MTM_GETRANGE, MTM_SETPOS, MTM_GETPOS = 0x400, 0x401, 0x402, 0x403
COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT = 13, 14

# The date every test archive gives its entries (UTC: the bench runs with TZ=UTC).
ENTRY_TIME = (2001, 2, 3, 4, 5, 6)

def tool(name, folder=None):
    """Path of a helper program of the driver's build (statushook.dll,
    fakearchiver.exe, runprobe.exe); a missing one is an error saying how
    to build it."""
    path = Path(folder or winebench.DRIVER_DIR) / name
    if not path.exists():
        raise AssertionError(f"{path} is missing; {winebench.BUILD_HINT}")
    return path


def quoted(path):
    return f'"{win_path(path)}"'


class Probe:
    """A second driver that acts on a window found by its title (find) while
    the first one drives the program; returns its events, raises on an
    error."""

    def __init__(self, bench):
        self.bench = bench

    def __call__(self, *commands, timeout=60):
        r = subprocess.run([WINE64, str(self.bench.driver), *map(str, commands)], env=self.bench.env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        out = r.stdout.decode("utf-8", "replace")
        events = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
        if r.returncode != 0:
            raise AssertionError(f"probe {list(commands)} failed:\n{out}\n{r.stderr.decode(errors='replace')[-1500:]}")
        return events


class BackgroundDrive:
    """sfxdriver.exe running its commands while the scenario goes on."""

    def __init__(self, bench, commands, env=None):
        self.bench = bench
        self.commands = [str(c) for c in commands]
        self.started = time.monotonic()
        self.proc = subprocess.Popen([WINE64, str(bench.driver), *self.commands], env=env or bench.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     start_new_session=True)

    def finish(self, timeout=60, check=True):
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            self.bench.recover()
            raise AssertionError(f"the driver hung for {timeout} s\n{out.decode(errors='replace')}")
        run = winebench.DriverRun(self.commands, self.proc.returncode, out.decode("utf-8", "replace"),
                                  err.decode("utf-8", "replace"), time.monotonic() - self.started)
        if check and self.proc.returncode != 0:
            raise AssertionError(f"the driver failed\n{run.report()}")
        return run


class WindowHook:
    """statushook.dll installed for the desktop by a resident driver. A
    program started with `env SFXTEST_TEXTLOG=FILE` records in FILE the
    texts, fonts and visibility changes of its windows (see WindowLog): the
    status line's texts can be read after the dialog has ended.

    The holder keeps the hook until its release file exists. Each holder
    gets a file name of its own that does not exist yet: a name that an
    earlier holder's release had already made would end the new holder at
    once, and with it the hook."""

    def __init__(self, bench):
        bench.hooks_started = getattr(bench, "hooks_started", 0) + 1
        self.release = bench.tmp / f"hook-release-{bench.hooks_started}"
        if self.release.exists():
            raise AssertionError(f"{self.release} exists before its holder started")
        self.proc = subprocess.Popen(
            [WINE64, str(bench.driver), "hook", win_path(tool("statushook.dll", bench.driver_dir)), "hold",
             win_path(self.release)],
            env=bench.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            start_new_session=True)
        line = self.proc.stdout.readline().decode(errors="replace")
        if '"hooked"' not in line:
            self.proc.kill()
            raise AssertionError(f"the text hook could not be installed: {line}")

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        self.release.touch()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def window_hook(bench):
    """The bench's text hook, installed on first use and again after the
    prefix was restarted (which ends its holder)."""
    hook = getattr(bench, "window_hook", None)
    if hook is None or not hook.alive():
        hook = bench.window_hook = WindowHook(bench)
    return hook


class WindowLog:
    """What statushook.dll recorded for one program, in order: records of
    (kind, control id, value) with kind "T" (a text set; value the text),
    "F" (a font set; value (face, height, charset)), "S" (shown or
    hidden; value True or False) or "L" (a window's layout, asked for by the
    driver's layout command; value a Placed)."""

    def __init__(self, path):
        self.records = []
        if not Path(path).exists():
            raise AssertionError(f"no window log {path}: the program's windows were not hooked")
        # One record a line, ended by "\n" alone: a text may hold a "\r"
        # (splitlines would cut it there).
        for line in Path(path).read_text(encoding="latin-1").split("\n"):
            if not line:
                continue
            kind, ident, *rest = line.split("\t")
            if kind == "T":
                value = "\t".join(rest).replace("\\n", "\n")
            elif kind == "F":
                value = (rest[0], int(rest[1]), int(rest[2]))
            elif kind == "L":
                numbers = list(map(int, rest[3:12]))
                value = Placed(int(ident), rest[0], int(rest[1]), rest[2] == "1", tuple(numbers[0:4]),
                               tuple(numbers[4:6]), tuple(numbers[6:8]), numbers[8],
                               "\t".join(rest[12:]).replace("\\n", "\n"))
            else:
                value = rest[0] == "1"
            self.records.append((kind, int(ident), value))

    def texts(self, ident):
        return [v for k, i, v in self.records if k == "T" and i == ident]

    def fonts(self, ident):
        return [v for k, i, v in self.records if k == "F" and i == ident]

    def shown(self, ident):
        return [v for k, i, v in self.records if k == "S" and i == ident]

    def layouts(self):
        """Each layout recorded, as a list of Placed: the window first, then
        its controls."""
        found = []
        for kind, ident, value in self.records:
            if kind == "L":
                if ident == 0:
                    found.append([])
                found[-1].append(value)
        return found

    def after_start(self):
        """The records from the dialog's title on: what the dialog did once
        it had come up."""
        for n, (kind, ident, _) in enumerate(self.records):
            if kind == "T" and ident == 0:
                view = WindowLog.__new__(WindowLog)
                view.records = self.records[n:]
                return view
        return self


class Placed:
    """One window of a recorded layout: id (0: the window itself), class,
    style, visible, rect (on the screen: left, top, right, bottom; the
    window's client area, a control's whole window), client (width,
    height), text_size (width, height of its text as the control lays it
    out with its own font), check (the width of a check box's mark) and
    text."""

    def __init__(self, ident, cls, style, visible, rect, client, text_size, check, text):
        self.id, self.cls, self.style, self.visible = ident, cls, style, visible
        self.rect, self.client, self.text_size, self.check, self.text = rect, client, text_size, check, text

    def __repr__(self):
        return f"<{self.cls} {self.id} {self.rect} text {self.text_size} {self.text!r}>"


def make_zip(path, entries, stored=False):
    """An archive of entries (name -> bytes; a name ending in / is a folder)
    with the fixed entry date."""
    import zipfile
    method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(path, "w") as z:
        for name, data in entries.items():
            info = zipfile.ZipInfo(name, date_time=ENTRY_TIME)
            info.compress_type = method
            z.writestr(info, data)
    return Path(path)


def make_encrypted_zip(path, entries, password):
    """An archive of entries (name -> bytes) that zip -r -P encrypts with
    password, made from a folder beside it; zip adds the folders too."""
    path = Path(path)
    tree = path.parent / (path.stem + ".tree")
    for name, data in entries.items():
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        (tree / name).write_bytes(data)
    subprocess.run(["zip", "-q", "-r", "-P", password, str(path), "."], cwd=tree, check=True, timeout=60)
    return path


def entry_mtime():
    import calendar
    return calendar.timegm(ENTRY_TIME + (0, 0, 0))


class DialogScenario(unittest.TestCase):
    """Base of the dialog scenarios: the bench, finished files and the
    common driver scripts."""

    hook = None
    uses_hook = False

    @classmethod
    def setUpClass(cls):
        cls.bench = winebench.current()
        missing = winebench.stub_missing()
        if missing:
            raise AssertionError(f"{missing}; {winebench.BUILD_HINT} (and cmake --build --preset host --target mksfx)")
        cls.probe = Probe(cls.bench)
        if cls.uses_hook:
            cls.hook = window_hook(cls.bench)

    def sfx(self, entries, *options, name="setup.exe", stored=False, folder=None):
        """A finished file in a fresh folder, with the options of mksfx."""
        work = self.bench.new_dir(self.id().rsplit(".", 1)[-1])
        archive = make_zip(work / "archive.zip", entries, stored=stored)
        if folder is not None:
            options = ("--folder", folder) + options
        return winebench.make_sfx(work / name, archive, *options)

    def title(self, exe):
        return f"{CAPTION} - {Path(exe).name}"

    def window_log(self, exe):
        """The driver command that gives a run of exe a fresh window log,
        and the log's path (read it with WindowLog)."""
        if not self.hook:
            raise AssertionError(f"{type(self).__name__} needs uses_hook = True")
        self.hook = window_hook(self.bench)
        log = Path(exe).parent / "windows.log"
        if log.exists():
            log.unlink()
        return ["env", "SFXTEST_TEXTLOG=" + win_path(log)], log

    def assertFilesEqual(self, folder, expected):
        """folder holds exactly the files of expected (relative name -> bytes)."""
        found = {}
        for p in sorted(Path(folder).rglob("*")):
            if p.is_file():
                found[p.relative_to(folder).as_posix()] = p.read_bytes()
        self.assertEqual(sorted(found), sorted(expected))
        for name, data in expected.items():
            self.assertEqual(found[name], data, name)
