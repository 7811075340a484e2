"""The Wine test bench: one Xvfb, one private Wine prefix and one warm
wineserver per test run, and the helpers that scenarios use to build
finished files and drive them through sfxdriver.exe.

Everything this module starts is ended by Bench.stop(): the prefix's
processes (wineserver -k, then any process whose environment names the
prefix), Xvfb by its PID, and the run's temporary folder.
"""

import fcntl
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
XVFB = "Xvfb"

# Build outputs. The driver and the sample program come from the win64
# build of this folder (run.py --driver-dir points elsewhere); SFXWINE_STUB
# and SFXWINE_MKSFX name another stub or builder.
DRIVER_DIR = REPO / "build" / "win64" / "tests" / "wine"
STUB = Path(os.environ.get("SFXWINE_STUB", REPO / "build" / "win64" / "sfxstub.exe"))
MKSFX = Path(os.environ.get("SFXWINE_MKSFX", REPO / "build" / "host" / "tools" / "mksfx" / "mksfx"))
TEMPLATE_ROOT = REPO / "build" / "wine-template"

# Bump when the template's set-up changes, so that old templates are not used.
TEMPLATE_LAYOUT = "vd1"

VIRTUAL_DESKTOP_REG = (
    "REGEDIT4\n\n"
    "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\n"
    '"Desktop"="Default"\n\n'
    "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\n"
    '"Default"="1024x768"\n'
)

BUILD_HINT = "build it with: cmake --preset win64 && cmake --build --preset win64 -j2"


class BenchError(Exception):
    """The bench itself could not be set up or kept running."""


def missing_tools():
    """Names of the programs the bench needs that are not installed."""
    missing = [p for p in (WINE64, WINESERVER) if not os.access(p, os.X_OK)]
    if not shutil.which(XVFB):
        missing.append(XVFB)
    return missing


def win_path(path):
    """The Windows form of a Linux path: Z:\\ is the Linux root."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def prefix_processes(prefix):
    """(pid, command line) of every process whose environment holds
    WINEPREFIX=prefix."""
    marker = b"\0WINEPREFIX=" + str(prefix).encode() + b"\0"
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker not in b"\0" + f.read() + b"\0":
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        found.append((int(entry), cmdline))
    return found


def _kill_prefix_processes(prefix):
    for pid, _ in prefix_processes(prefix):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def wine_env(prefix, display):
    env = dict(os.environ)
    for name in ("LC_ALL", "LC_CTYPE", "WINEARCH", "WINELOADER", "WINESERVER"):
        env.pop(name, None)
    env.update(
        WINEPREFIX=str(prefix),
        DISPLAY=f":{display}",
        WINEDEBUG="-all",
        TZ="UTC",
        LANG="C.UTF-8",
        WINEDLLOVERRIDES="mscoree,mshtml=",
    )
    return env


def _run(args, env, timeout, what):
    try:
        r = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        raise BenchError(f"{what}: timed out after {timeout} s") from e
    if r.returncode != 0:
        raise BenchError(f"{what}: exit code {r.returncode}\n{r.stdout.decode(errors='replace')}"
                         f"{r.stderr.decode(errors='replace')}")
    return r


def ensure_template(display, log=print):
    """The prefix template for this Wine version, created once: wineboot
    --init plus the virtual desktop (which spares the 2 s Wine waits for a
    window manager whenever a window closes)."""
    version = subprocess.run([WINE64, "--version"], capture_output=True, text=True,
                             timeout=60).stdout.strip() or "unknown"
    key = re.sub(r"[^A-Za-z0-9.+-]+", "_", version) + "-" + TEMPLATE_LAYOUT
    TEMPLATE_ROOT.mkdir(parents=True, exist_ok=True)
    final = TEMPLATE_ROOT / key
    if (final / ".complete").exists():
        return final
    with open(TEMPLATE_ROOT / (key + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if (final / ".complete").exists():
            return final
        if final.exists():
            shutil.rmtree(final)
        staging = Path(tempfile.mkdtemp(prefix=key + ".", dir=TEMPLATE_ROOT))
        prefix = staging / "prefix"
        log(f"wine bench: creating the prefix template for {version} (once, about 20 s)")
        env = wine_env(prefix, display)
        try:
            _run([WINE64, "wineboot", "--init"], env, 300, "wineboot --init")
            reg = staging / "desktop.reg"
            reg.write_text(VIRTUAL_DESKTOP_REG)
            _run([WINE64, "regedit", "/s", str(reg)], env, 120, "regedit (virtual desktop)")
            _run([WINESERVER, "-w"], env, 300, "wineserver -w")
            reg.unlink()
            (prefix / ".complete").write_text(version + "\n")
            os.rename(prefix, final)
        finally:
            _kill_prefix_processes(prefix)
            shutil.rmtree(staging, ignore_errors=True)
        return final


class DriverRun:
    """The outcome of one sfxdriver.exe run: its JSON events in order."""

    def __init__(self, commands, returncode, stdout, stderr, seconds):
        self.commands = commands
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.seconds = seconds
        self.events = []
        for line in stdout.splitlines():
            line = line.strip()
            if line.startswith("{"):
                try:
                    self.events.append(json.loads(line))
                except ValueError:
                    pass

    def of(self, kind):
        return [e for e in self.events if e.get("event") == kind]

    def one(self, kind):
        found = self.of(kind)
        if len(found) != 1:
            raise AssertionError(f"expected one {kind!r} event, got {len(found)}\n{self.report()}")
        return found[0]

    @property
    def boxes(self):
        return self.of("box")

    @property
    def exit(self):
        return self.one("exit")

    def report(self):
        return (f"driver commands: {self.commands}\nexit code {self.returncode} after {self.seconds:.2f} s\n"
                f"stdout:\n{self.stdout}\nstderr:\n{self.stderr[-2000:]}")


class Bench:
    """One Xvfb, one private prefix copied from the template, a persistent
    wineserver and a resident idle process that keeps it warm."""

    def __init__(self, driver_dir=DRIVER_DIR, keep=False, log=print):
        self.driver_dir = Path(driver_dir)
        self.keep = keep
        self.log = log
        self.tmp = None
        self.xvfb = None
        self.display = None
        self.prefix = None
        self.env = None
        self.idle = None
        self._dirs = 0

    # ------------------------------------------------------------ lifecycle

    @property
    def driver(self):
        return self.driver_dir / "sfxdriver.exe"

    @property
    def sample(self):
        return self.driver_dir / "sample.exe"

    def start(self):
        missing = missing_tools()
        if missing:
            raise BenchError("not installed: " + ", ".join(missing) + " (run scripts/setup.sh)")
        for exe in (self.driver, self.sample):
            if not exe.exists():
                raise BenchError(f"{exe} is missing; {BUILD_HINT}")
        self.tmp = Path(tempfile.mkdtemp(prefix="sfxwine-"))
        self._start_xvfb()
        template = ensure_template(self.display, self.log)
        self.prefix = self.tmp / "prefix"
        subprocess.run(["cp", "-a", str(template), str(self.prefix)], check=True, timeout=120)
        self.env = wine_env(self.prefix, self.display)
        self.warm_up()

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                [XVFB, "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=open(self.tmp / "xvfb.log", "wb"), start_new_session=True)
            os.close(write_end)
            write_end = None
            text = b""
            deadline = time.monotonic() + 20
            while not text.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise BenchError("Xvfb did not report its display within 20 s")
                chunk = os.read(read_end, 64)
                if not chunk:
                    raise BenchError("Xvfb ended at start-up: " + (self.tmp / "xvfb.log").read_text()[-500:])
                text += chunk
            self.display = int(text)
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

    def warm_up(self):
        """Persistent server plus one idle GUI process: later programs start
        in a fraction of a second."""
        # The server stays in the background: it must not hold our pipes.
        with open(self.tmp / "wineserver.log", "ab") as log:
            r = subprocess.run([WINESERVER, "-p"], env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                               stderr=log, timeout=60)
        if r.returncode != 0:
            raise BenchError(f"wineserver -p: exit code {r.returncode}")
        ready = self.tmp / "idle.ready"
        if ready.exists():
            ready.unlink()
        self.idle = subprocess.Popen([WINE64, str(self.sample), "idle", win_path(ready)], env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 120
        while not ready.exists():
            if self.idle.poll() is not None:
                raise BenchError(f"the idle process ended with {self.idle.returncode} during warm-up")
            if time.monotonic() > deadline:
                raise BenchError("the idle process was not ready within 120 s")
            time.sleep(0.02)

    def kill_wine(self):
        """Ends every process of the prefix, the server included."""
        if self.env:
            try:
                subprocess.run([WINESERVER, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=20)
            except subprocess.TimeoutExpired:
                pass
        if self.prefix:
            _kill_prefix_processes(self.prefix)
        if self.idle:
            try:
                self.idle.kill()
                self.idle.wait(timeout=5)
            except (OSError, subprocess.TimeoutExpired):
                pass
            self.idle = None

    def recover(self):
        """After a hung program: a clean server, warm again."""
        self.kill_wine()
        self.warm_up()

    def stop(self):
        try:
            self.kill_wine()
        finally:
            if self.xvfb:
                self.xvfb.terminate()
                try:
                    self.xvfb.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    self.xvfb.kill()
                    self.xvfb.wait(timeout=5)
                self.xvfb = None
            if self.tmp and not self.keep:
                shutil.rmtree(self.tmp, ignore_errors=True)

    # ------------------------------------------------------------ helpers

    def new_dir(self, name):
        """A fresh folder for one scenario, inside the run's temporary folder."""
        self._dirs += 1
        d = self.tmp / "work" / f"{self._dirs:03d}-{re.sub(r'[^A-Za-z0-9_.-]+', '_', name)[:60]}"
        d.mkdir(parents=True)
        return d

    def wine(self, *args, timeout=60):
        """Runs a Wine tool (reg, regedit, winepath, cmd...) in the prefix."""
        return _run([WINE64, *args], self.env, timeout, "wine64 " + " ".join(args))

    def reg_add(self, key, name, data, kind="REG_SZ"):
        args = ["reg", "add", key]
        args += ["/ve"] if name is None else ["/v", name]
        self.wine(*args, "/t", kind, "/d", str(data), "/f")

    def set_windows_version(self, exe_name, version):
        """The Windows version one program sees (win31, win95, win98, nt40,
        winxp, win10...), by its file name."""
        self.reg_add(f"HKCU\\Software\\Wine\\AppDefaults\\{exe_name}", "Version", version)

    def drive(self, *commands, timeout=30, check=True):
        """Runs sfxdriver.exe with these commands (see sfxdriver.cpp) and
        returns its events. A driver that reports a failure raises
        AssertionError with its whole report (unless check is false); one
        that hangs is killed, the prefix is restarted, and AssertionError is
        raised."""
        commands = [str(c) for c in commands]
        started = time.monotonic()
        proc = subprocess.Popen([WINE64, str(self.driver), *commands], env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            self.recover()
            run = DriverRun(commands, None, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"),
                            time.monotonic() - started)
            raise AssertionError(f"the driver hung for {timeout} s; the prefix was restarted\n{run.report()}")
        run = DriverRun(commands, proc.returncode, out.decode("utf-8", "replace"),
                        err.decode("utf-8", "replace"), time.monotonic() - started)
        if check and proc.returncode != 0:
            raise AssertionError(f"the driver failed\n{run.report()}")
        return run


# The bench of this run: set by run.py, or started on first use when the
# scenarios run under plain unittest.
CURRENT = None


def current():
    global CURRENT
    if CURRENT is None:
        import atexit
        bench = Bench()
        atexit.register(bench.stop)
        bench.start()
        CURRENT = bench
    return CURRENT


# ---------------------------------------------------------------- finished files

RECORD_SIGNATURE = b"VRQ\x01sfx\x02"
RECORD_SIZE = 60


def stub_missing():
    """Why scenarios on the stub cannot run yet, or None."""
    for path in (STUB, MKSFX):
        if not path.exists():
            return f"{path} is missing"
    return None


def require_stub():
    """Raises AssertionError, with how to build them, when the stub or mksfx
    is missing: a scenario never skips."""
    why = stub_missing()
    if why:
        raise AssertionError(f"{why}; {BUILD_HINT} (mksfx: cmake --preset host && "
                             "cmake --build --preset host --target mksfx -j2)")


def make_zip(path, entries):
    """A small ZIP archive: entries maps names to contents (bytes)."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(zipfile.ZipInfo(name, date_time=(2001, 2, 3, 4, 5, 6)), data,
                       compress_type=zipfile.ZIP_DEFLATED)
    return Path(path)


def make_sfx(out, zip_path, *options):
    """Builds a finished self-extractor with mksfx from the stub of the
    win64 build; options are passed through unchanged."""
    args = [str(MKSFX), *options, "--stub", str(STUB), str(zip_path), str(out)]
    r = subprocess.run(args, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise AssertionError(f"mksfx failed ({r.returncode}): {args}\n{r.stdout}{r.stderr}")
    return Path(out)


def record_offset(data):
    """File offset of the configuration record in a finished file."""
    at = data.find(RECORD_SIGNATURE)
    if at < 0:
        raise AssertionError("no configuration record in the finished file")
    if data.find(RECORD_SIGNATURE, at + 1) >= 0:
        raise AssertionError("the record signature occurs twice in the finished file")
    return at


def patch_record(path, field_offset, value, width):
    """Overwrites one little-endian field of the configuration record."""
    data = bytearray(Path(path).read_bytes())
    at = record_offset(data) + field_offset
    data[at:at + width] = value.to_bytes(width, "little")
    Path(path).write_bytes(data)


def read_record_field(path, field_offset, width):
    data = Path(path).read_bytes()
    at = record_offset(data) + field_offset
    return int.from_bytes(data[at:at + width], "little")
