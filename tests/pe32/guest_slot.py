"""The PE32 bench's slot for a scenario of tests/wine/scenarios.py: the
scenario's folder in the shared folder on the host (folder) before the boot,
in the guest (GUEST_WORK/name) during it, and the guest's copy (result)
after. What prepare() asks to run is written down as the scenario's run.sh
(with driver scripts beside it), which guest-run.sh runs in the guest."""

import shlex
import subprocess
from pathlib import Path

import signing
import winebench

GUEST_WORK = "/tmp/pe32"          # where guest-run.sh runs the scenarios
REPO = Path(__file__).resolve().parents[2]
TOOLS = REPO / "build" / "win32" / "tests" / "wine"   # the PE32 build of the helpers

# The driver's time limit for each of its waits: Wine under emulation on a
# loaded host is slow, and the guest's own time limit per scenario is the
# real bound.
DRIVER_WAIT_MS = 240000
# And for each message it sends to the program's windows (reading a text is
# two of them): a program under emulation can take seconds to answer.
SEND_TIMEOUT_MS = 60000


def script_token(token):
    """One token of a driver script (see sfxdriver.cpp): quoted with
    escapes when it holds blanks, quotes, backslashes or a leading #."""
    token = str(token)
    if token and not any(c in token for c in ' \t\r\n"\\') and not token.startswith("#"):
        return token
    escaped = token.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\t", "\\t")
    return f'"{escaped}"'


class Slot:
    def __init__(self, share, index, scenario):
        self.scenario = scenario
        self.name = f"{index:02d}-{scenario.name}"
        self.folder = Path(share) / "scenarios" / self.name
        self.result = Path(share) / "results" / self.name
        self.guest = f"{GUEST_WORK}/{self.name}"
        self.lines = []
        self.notes = {}              # what prepare() wants check() to know
        self.folder.mkdir(parents=True)

    def win(self, path):
        """The path, inside this folder, as the guest's Wine sees it."""
        return "Z:" + self.unix(path).replace("/", "\\")

    def unix(self, path):
        """The path, inside this folder, as a Linux path in the guest."""
        rel = Path(path).relative_to(self.folder).as_posix()
        return self.guest if rel == "." else f"{self.guest}/{rel}"

    def quoted(self, path):
        return f'"{self.win(path)}"'

    def at_result(self, path):
        """Where a path of this folder is after the run."""
        return self.result / Path(path).relative_to(self.folder)

    def tool(self, name):
        """A helper program of the PE32 build (runprobe.exe, ...)."""
        path = TOOLS / name
        if not path.exists():
            raise AssertionError(f"{path} is missing (cmake --build --preset win32)")
        return path

    # ---------------------------------------------------------- what runs

    def drive(self, name, *commands, background=False):
        """sfxdriver.exe runs these commands in the guest (in the
        background: while the next lines run; wait() waits for it); check()
        reads the outcome with run(name)."""
        commands = ["timeout", DRIVER_WAIT_MS, "send-timeout", SEND_TIMEOUT_MS, *commands]
        (self.folder / f"{name}.txt").write_text(" ".join(script_token(c) for c in commands) + "\n",
                                                 encoding="utf-8")
        self.notes.setdefault("drives", {})[name] = [str(c) for c in commands]
        self.lines.append(f"drive {name}" + (" &" if background else ""))

    def probe(self, name, *commands):
        """A second sfxdriver.exe runs these commands in the guest, on a
        window it finds by its title; check() reads the outcome with
        run(name)."""
        self.notes.setdefault("drives", {})[name] = [str(c) for c in commands]
        self.lines.append(f"probe {name} " + " ".join(shlex.quote(str(c)) for c in commands))

    def wait(self):
        self.lines.append("wait")

    def hook_start(self):
        """The text hook for the runs that follow (until hook_stop)."""
        self.lines.append("hook_start || exit 1")

    def hook_stop(self):
        self.lines.append("hook_stop")

    def finish(self):
        (self.folder / "run.sh").write_text("\n".join(self.lines) + "\n")
        (self.folder / "timeout").write_text(f"{self.scenario.timeout}\n")

    # ---------------------------------------------------------- outcome

    def read(self, name, default=""):
        p = self.result / name
        return p.read_text(encoding="utf-8", errors="replace") if p.exists() else default

    def run(self, name):
        """The driver run NAME as a DriverRun; a run that never ended is an
        AssertionError."""
        rc = self.read(f"{name}.rc").strip()
        times = self.read(f"{name}.time").split()
        seconds = float(times[1]) - float(times[0]) if len(times) == 2 else 0.0
        run = winebench.DriverRun(self.notes["drives"][name], int(rc) if rc else None, self.read(f"{name}.out"),
                                  self.read(f"{name}.err"), seconds)
        if run.returncode is None:
            raise AssertionError(f"the driver run {name} did not end\n{run.report()}")
        if run.returncode != 0:
            raise AssertionError(f"{name} failed\n{run.report()}")
        return run

    # ---------------------------------------------------------- building

    def sfx(self, archive, *options, name="setup.exe"):
        """A finished file made by mksfx with its default stub, checked to
        be PE32 (with --span: the one on disk 1 of NAME.disks)."""
        exe = self.folder / name
        args = [str(winebench.MKSFX), *options, str(archive), str(exe)]
        r = subprocess.run(args, capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise AssertionError(f"mksfx failed ({r.returncode}): {args}\n{r.stdout}{r.stderr}")
        if "--span" in options:
            exe = exe.with_suffix(".disks") / "1" / name
        if signing.PeLayout(exe.read_bytes()).pe32plus:
            raise AssertionError(f"mksfx's default stub made a PE32+ file: {exe}")
        return exe
