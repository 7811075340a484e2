"""Installer runs of the real program: a program started after the run
(--run), a private temporary folder removed afterwards (--temp) and silent
mode (--silent, /SILENT), each with its exit code.

The program is runprobe.exe of the win64 build: it writes its command line,
its current folder and the names in it to SFXPROBE_OUT and ends with the
code given as its first argument. The stub's temporary folder is the TMP
given to it, a fresh folder per scenario, so that what is left there shows.
Silent runs are watched from their first instruction: no window may appear,
hidden or shown."""

import shutil
import unittest

import dialogkit
from dialogkit import CAPTION, UNZIP, quoted
from winebench import patch_record, win_path

ENTRIES = {"a.txt": b"first\n", "sub/b.txt": b"second\n"}
UNSUPPORTED_VERSION = "win31"


class Installer(dialogkit.DialogScenario):
    def finished(self, name, *options, damaged=False, encrypted=False):
        """A finished file holding ENTRIES and runprobe.exe, in a fresh folder."""
        work = self.bench.new_dir(name)
        entries = dict(ENTRIES)
        entries["runprobe.exe"] = (self.bench.driver_dir / "runprobe.exe").read_bytes()
        if encrypted:
            archive = dialogkit.make_encrypted_zip(work / "archive.zip", entries, "secret")
        else:
            archive = dialogkit.make_zip(work / "archive.zip", entries, stored=True)
        exe = dialogkit.winebench.make_sfx(work / f"{name}.exe", archive, *options)
        if damaged:
            # A byte of the stored second entry: its CRC no longer matches.
            data = bytearray(exe.read_bytes())
            data[data.rindex(b"second\n")] ^= 0x01
            exe.write_bytes(bytes(data))
        (work / "tmp").mkdir()
        return exe

    def run_file(self, exe, tail, commands, watch=False):
        """Runs the file with TMP and SFXPROBE_OUT inside its folder."""
        work = exe.parent
        env = ["env", f"TMP={win_path(work / 'tmp')}", "env", f"SFXPROBE_OUT={win_path(work / 'probe.txt')}"]
        return self.bench.drive("timeout", 20000, *env, *(["watch"] if watch else []),
                                "start", quoted(exe) + tail, *commands, "wait-exit", timeout=60)

    def probe_output(self, exe):
        """What runprobe.exe wrote: its command line, folder and files; None
        when it did not run."""
        out = exe.parent / "probe.txt"
        if not out.exists():
            return None
        lines = out.read_text().splitlines()
        return {"command": lines[0][len("command "):], "folder": lines[1][len("folder "):],
                "files": sorted(line[len("file "):] for line in lines[2:])}

    def assertUnchanged(self, exe, names):
        self.assertEqual(sorted(p.name for p in exe.parent.iterdir()), sorted(names))

    def test_run_program(self):
        out_folder = ".\\out"
        options = ["--folder", out_folder, "--run", 'runprobe.exe 7 %FOLDER% "two words"']
        for name, tail, commands in [
            ("dialog", "", ["dialog", "click", UNZIP]),
            ("unattended", " /AUTO", []),
        ]:
            with self.subTest(name):
                exe = self.finished(f"run_{name}", *options)
                run = self.run_file(exe, tail, commands)
                self.assertEqual(run.exit["code"], 7, run.report())
                # The run ends the dialog instead of the report box.
                self.assertEqual(run.boxes, [])
                self.assertEqual([w for w in run.exit["windows"] if w.get("event") == "box"], [], run.report())
                out = win_path(exe.parent / "out")
                got = self.probe_output(exe)
                self.assertIsNotNone(got, run.report())
                self.assertEqual(got["command"], f'"{out}\\runprobe.exe" 7 {out} "two words"')
                self.assertEqual(got["folder"].rstrip("\\"), out)
                self.assertEqual(got["files"], ["a.txt", "runprobe.exe", "sub"])

        with self.subTest("missing_program"):
            exe = self.finished("run_missing", "--folder", out_folder, "--run", "missing.exe 3")
            run = self.run_file(exe, " /AUTO", ["box", "press", "OK"], watch=True)
            self.assertEqual(run.exit["code"], 2, run.report())
            box = run.one("box")
            self.assertEqual(box["text"], f"The program {win_path(exe.parent / 'out')}\\missing.exe could not be started.")
            self.assertEqual(box["caption"], CAPTION)
            self.assertEqual(box["icon"], "error")
            # The watch sees what a run shows: the dialog and the box.
            classes = [w["class"] for w in run.exit["watched"]]
            self.assertIn("#32770", classes, run.report())
            self.assertIsNone(self.probe_output(exe))

    def test_temp_folder(self):
        # name, mksfx options, damaged, driver commands, exit code, probe runs
        cases = [
            ("with_run", ["--run", "runprobe.exe 5 %FOLDER%"], False, [], 5, True),
            ("without_run", [], False, [], 0, False),
            ("damaged", ["--run", "runprobe.exe 5"], True, ["box", "press", "OK"], 2, False),
        ]
        for name, options, damaged, commands, code, runs in cases:
            with self.subTest(name):
                exe = self.finished(f"temp_{name}", "--temp", *options, damaged=damaged)
                before = [p.name for p in exe.parent.iterdir()]
                run = self.run_file(exe, "", commands, watch=not commands)
                self.assertEqual(run.exit["code"], code, run.report())
                if not commands:
                    # No dialog and no box: nothing at all to see.
                    self.assertEqual(run.exit["watched"], [], run.report())
                    self.assertTrue(run.exit["hooked"])
                # The temporary folder is gone, and nothing else changed.
                self.assertEqual(list((exe.parent / "tmp").iterdir()), [])
                self.assertUnchanged(exe, before + (["probe.txt"] if runs else []))
                got = self.probe_output(exe)
                self.assertEqual(got is not None, runs, run.report())
                if runs:
                    tmp = win_path(exe.parent / "tmp")
                    folder = got["folder"].rstrip("\\")
                    self.assertTrue(folder.startswith(tmp + "\\"), got)
                    self.assertEqual(got["command"], f'"{folder}\\runprobe.exe" 5 {folder}')
                    self.assertEqual(got["files"], ["a.txt", "runprobe.exe", "sub"])

    def test_silent(self):
        def old_files(exe):
            out = exe.parent / "out"
            (out / "sub").mkdir(parents=True)
            for name in ENTRIES:
                (out / name).write_bytes(b"old")

        # name, mksfx options, damaged, encrypted, old files there, Windows
        # version, command tail, exit code, contents of out/a.txt afterwards
        cases = [
            ("existing_kept", ["--silent"], False, False, True, None, "", 1, b"old"),
            ("existing_overwritten", ["--silent", "--overwrite"], False, False, True, None, "", 0, b"first\n"),
            ("damaged_archive", ["--silent"], True, False, False, None, "", 2, b"first\n"),
            ("declined_platform", ["--silent"], False, False, False, UNSUPPORTED_VERSION, "", 2, None),
            ("encrypted", [], False, True, False, None, " /SILENT", 2, None),
            ("switch", [], False, False, False, None, ' /SILENT /AUTO "{out}"', 0, b"first\n"),
            ("switch_after_folder", ["--run", "runprobe.exe 4"], False, False, False, None, " /AUTO {out} /silent",
             4, b"first\n"),
            ("missing_program", ["--silent", "--run", "missing.exe"], False, False, False, None, "", 2, b"first\n"),
        ]
        for name, options, damaged, encrypted, old, version, tail, code, a_txt in cases:
            with self.subTest(name):
                folder = [] if "{out}" in tail else ["--folder", ".\\out"]
                exe = self.finished(f"silent_{name}", *folder, *options, damaged=damaged, encrypted=encrypted)
                if old:
                    old_files(exe)
                if version:
                    self.bench.set_windows_version(exe.name, version)
                run = self.run_file(exe, tail.format(out=win_path(exe.parent / "out")), [], watch=True)
                self.assertEqual(run.exit["code"], code, run.report())
                self.assertEqual(run.exit["watched"], [], run.report())
                self.assertEqual(run.exit["windows"], [], run.report())
                self.assertTrue(run.exit["hooked"])
                a = exe.parent / "out" / "a.txt"
                self.assertEqual(a.read_bytes() if a.exists() else None, a_txt)
                if name == "switch_after_folder":
                    self.assertEqual(self.probe_output(exe)["folder"].rstrip("\\"), win_path(exe.parent / "out"))


if __name__ == "__main__":
    unittest.main()
