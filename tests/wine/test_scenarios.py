"""The scenarios of scenarios.py on the Wine bench: the same table that the
PE32 suite runs on the stub we ship, here on the PE32+ stub. One test per
row; each driver run happens when prepare() asks for it."""

import unittest
from pathlib import Path

import dialogkit
import scenarios
import signing
import winebench
from winebench import win_path


class LiveSlot:
    """A scenario's folder on the Wine bench: paths are the same for the
    driver as for the checks, and runs are kept by name for check()."""

    def __init__(self, bench, scenario):
        self.bench = bench
        self.scenario = scenario
        self.folder = bench.new_dir(scenario.name)
        self.notes = {}
        self.runs = {}
        self.background = {}

    def win(self, path):
        return win_path(path)

    def unix(self, path):
        return str(path)

    def quoted(self, path):
        return f'"{win_path(path)}"'

    def at_result(self, path):
        return Path(path)

    def tool(self, name):
        return dialogkit.tool(name, self.bench.driver_dir)

    def drive(self, name, *commands, background=False):
        commands = ["timeout", 60000, *commands]
        if background:
            self.background[name] = dialogkit.BackgroundDrive(self.bench, commands)
        else:
            self.runs[name] = self.bench.drive(*commands, timeout=180, check=False)

    def probe(self, name, *commands):
        self.runs[name] = self.bench.drive(*commands, timeout=180, check=False)

    def wait(self):
        for name, drive in self.background.items():
            self.runs[name] = drive.finish(timeout=180, check=False)
        self.background = {}

    def hook_start(self):
        dialogkit.window_hook(self.bench)

    def hook_stop(self):
        pass                                # the bench's hook serves every scenario

    def read(self, name, default=""):
        return default

    def run(self, name):
        run = self.runs[name]
        if run.returncode != 0:
            raise AssertionError(f"{name} failed\n{run.report()}")
        return run

    def sfx(self, archive, *options, name="setup.exe"):
        """A finished file made by mksfx from the PE32+ stub of the win64
        build (with --span: the one on disk 1 of NAME.disks)."""
        exe = winebench.make_sfx(self.folder / name, archive, *options)
        if "--span" in options:
            exe = exe.with_suffix(".disks") / "1" / name
        if not signing.PeLayout(exe.read_bytes()).pe32plus:
            raise AssertionError(f"the Wine bench made a PE32 file: {exe}")
        return exe


class Scenarios(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        winebench.require_stub()
        cls.bench = winebench.current()


def _scenario_test(scenario):
    def test(self):
        slot = LiveSlot(self.bench, scenario)
        scenario.prepare(slot)
        slot.wait()
        scenario.check(slot, self)
    test.__doc__ = (type(scenario).__doc__ or "").strip().split("\n")[0]
    return test


for _scenario in scenarios.SCENARIOS:
    setattr(Scenarios, f"test_{_scenario.name}", _scenario_test(_scenario))


if __name__ == "__main__":
    unittest.main()
