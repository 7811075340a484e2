"""Installer runs of the real program: a program started after the run
(--run), a private temporary folder removed afterwards (--temp) and silent
mode (--silent, /SILENT), each with its exit code.

The program is runprobe.exe of the win64 build: it writes its command line,
its current folder and the names in it to SFXPROBE_OUT and ends with the
code given as its first argument. The stub's temporary folder is the TMP
given to it, a fresh folder per scenario, so that what is left there shows.
Silent runs are watched from their first instruction: no window may appear,
hidden or shown."""

import os
import shutil
import threading
import time
import unittest
from pathlib import Path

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
        entries["consoleprobe.exe"] = (self.bench.driver_dir / "consoleprobe.exe").read_bytes()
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

    def run_file(self, exe, tail, commands, watch=False, limited=True, tmp=None, extra_env=()):
        """Runs the file with TMP and SFXPROBE_OUT inside its folder, as a
        standard user's program (unelevated) unless limited is false."""
        work = exe.parent
        env = ["env", f"TMP={tmp or win_path(work / 'tmp')}", "env", f"SFXPROBE_OUT={win_path(work / 'probe.txt')}"]
        for e in extra_env:
            env += ["env", e]
        return self.bench.drive("timeout", 20000, *env, *(["watch"] if watch else []),
                                *(["limited"] if limited else []),
                                "start", quoted(exe) + tail, *commands, "wait-exit", timeout=60)

    def probe_output(self, exe):
        """What runprobe.exe wrote: its command line, folder and files; None
        when it did not run."""
        out = exe.parent / "probe.txt"
        if not out.exists():
            return None
        lines = out.read_text(encoding="utf-8").splitlines()
        return {"command": lines[0][len("command "):], "folder": lines[1][len("folder "):],
                "acl": lines[2].split()[1:],
                "files": sorted(line[len("file "):] for line in lines[3:])}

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
                self.assertEqual(got["files"], ["a.txt", "consoleprobe.exe", "runprobe.exe", "sub"])

        with self.subTest("missing_program"):
            exe = self.finished("run_missing", "--folder", out_folder, "--run", "missing.exe 3")
            run = self.run_file(exe, " /AUTO", ["box", "press", "OK"], watch=True)
            self.assertEqual(run.exit["code"], 2, run.report())
            box = run.one("box")
            # The system's reason follows on its own line.
            head, reason = box["text"].split("\n")
            self.assertEqual(head, f"The program {win_path(exe.parent / 'out')}\\missing.exe could not be started:")
            self.assertRegex(reason, r"^[A-Z][^\n]*[a-z]\.$", run.report())
            self.assertNotIn("error", reason.lower(), run.report())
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
                    self.assertEqual(got["files"], ["a.txt", "consoleprobe.exe", "runprobe.exe", "sub"])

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
            # The whole-archive check stops a damaged file before its first
            # write; without the check, the entries before the damage are out.
            ("damaged_archive", ["--silent"], True, False, False, None, "", 2, None),
            ("damaged_archive_unchecked", ["--silent", "--no-archive-crc"], True, False, False, None, "", 2,
             b"first\n"),
            ("declined_platform", ["--silent"], False, False, False, UNSUPPORTED_VERSION, "", 2, None),
            ("encrypted", [], False, True, False, None, " /SILENT", 2, None),
            ("switch", [], False, False, False, None, ' /SILENT /AUTO "{out}"', 0, b"first\n"),
            ("switch_after_folder", ["--run", "runprobe.exe 4"], False, False, False, None, " /AUTO {out} /silent",
             4, b"first\n"),
            ("missing_program", ["--silent", "--run", "missing.exe"], False, False, False, None, "", 2, b"first\n"),
            # The switches in other orders: a switch is never taken for the folder.
            ("auto_then_silent", [], False, False, False, None, " /AUTO /SILENT", 0, b"first\n"),
            ("silent_between", [], False, False, False, None, " /AUTO /SILENT {out}", 0, b"first\n"),
            ("hyphens_any_case", [], False, False, False, None, " -auto -Silent", 0, b"first\n"),
            ("after_quoted_folder", [], False, False, False, None, ' -AUTO "{out}" /silent', 0, b"first\n"),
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
                # Nothing made at the drive's root or beside the file for a switch.
                for stray in ("SILENT", "silent", "Silent"):
                    self.assertFalse((exe.parent / stray).exists(), stray)
                    self.assertFalse(Path("/" + stray).exists(), stray)
                if name == "switch_after_folder":
                    self.assertEqual(self.probe_output(exe)["folder"].rstrip("\\"), win_path(exe.parent / "out"))

    # ---- the private temporary folder under attack, and what the program starts

    def unix_path(self, windows):
        """The Linux path of a Z: path, or of a C: path in the prefix (whose
        names Wine matches in any case)."""
        drive, parts = windows[0].upper(), windows[3:].split("\\")
        if drive == "Z":
            return Path("/", *parts)
        path = self.bench.prefix / "drive_c"
        for part in parts:
            same = [p for p in path.iterdir() if p.name.lower() == part.lower()] if path.is_dir() else []
            path = same[0] if same else path / part
        return path

    @staticmethod
    def snapshot(root):
        """Every path under root with its kind and content, links unfollowed."""
        tree = {}
        for path in sorted(root.rglob("*")):
            key = str(path.relative_to(root))
            if path.is_symlink():
                tree[key] = "link " + os.readlink(path)
            elif path.is_dir():
                tree[key] = "folder"
            else:
                tree[key] = path.read_bytes()
        return tree

    def test_links_planted_during_the_run(self):
        """An attacker on the same machine plants links in the user's
        temporary folder while the program runs, from the Linux side. The
        removal never follows one: nothing outside is touched. Wine opens
        what a Unix link points to whatever the call asks (it has no
        reparse points for them), so the stub cannot remove such a link
        without reaching its target: it leaves the link, and with it the
        folder, and removes all else. Windows opens a link itself, and
        there the link goes too."""
        def file_link(temp, outside):
            (temp / "flink").symlink_to(outside / "f.txt")
            return ["flink"]

        def folder_link(temp, outside):
            (temp / "dlink").symlink_to(outside / "od")
            return ["dlink"]

        def deep_folder_link(temp, outside):
            (temp / "sub" / "dlink").symlink_to(outside)
            return ["sub", "sub/dlink"]

        def root_replaced(temp, outside):
            temp.rename(temp.with_name(temp.name + ".moved"))
            temp.symlink_to(outside)
            return None

        for name, plant in [("file_link", file_link), ("folder_link", folder_link),
                            ("deep_folder_link", deep_folder_link), ("root_replaced", root_replaced)]:
            with self.subTest(name):
                exe = self.finished(f"links_{name}", "--temp", "--run", "runprobe.exe 5")
                outside = exe.parent / "outside"
                (outside / "od").mkdir(parents=True)
                (outside / "f.txt").write_bytes(b"keep me\n")
                (outside / "od" / "g.txt").write_bytes(b"keep me too\n")
                before = self.snapshot(outside)
                go = exe.parent / "go"
                runs = []
                driver = threading.Thread(target=lambda: runs.append(self.run_file(
                    exe, "", [], extra_env=[f"SFXPROBE_WAIT={win_path(go)}"])))
                driver.start()
                try:
                    deadline = time.monotonic() + 30
                    while self.probe_output(exe) is None and time.monotonic() < deadline:
                        time.sleep(0.05)
                    got = self.probe_output(exe)
                    self.assertIsNotNone(got)
                    temp = self.unix_path(got["folder"].rstrip("\\"))
                    left = plant(temp, outside)
                finally:
                    go.write_bytes(b"")
                    driver.join()
                run = runs[0]
                self.assertEqual(run.exit["code"], 5, run.report())
                self.assertEqual(self.snapshot(outside), before)
                if left is None:
                    # The link in its place is not the folder made: neither
                    # it nor the moved folder is touched.
                    self.assertEqual(os.readlink(temp), str(outside))
                    moved = temp.with_name(temp.name + ".moved")
                    self.assertEqual(sorted(self.snapshot(moved)),
                                     ["a.txt", "consoleprobe.exe", "runprobe.exe", "sub", "sub/b.txt"])
                else:
                    self.assertEqual(sorted(self.snapshot(temp)), left)

    def test_programs_that_outlive_the_run(self):
        """The folder stays until every process the program started has
        ended, and goes then; the exit code is the program's own."""
        cases = [
            # name, program, environment, exit code
            ("child_started", "runprobe.exe 6", ["SFXPROBE_CHILD=1"], 6),
            ("console_program", "consoleprobe.exe 3", [], 3),
        ]
        for name, program, env, code in cases:
            with self.subTest(name):
                exe = self.finished(f"outlive_{name}", "--temp", "--run", program)
                run = self.run_file(exe, "", [], extra_env=env)
                self.assertEqual(run.exit["code"], code, run.report())
                self.assertIsNotNone(self.probe_output(exe))
                if env:
                    child = exe.parent / "probe.txt.child"
                    self.assertEqual(child.read_text() if child.exists() else None, "child first\n")
                self.assertEqual(list((exe.parent / "tmp").iterdir()), [])

    def test_elevated_private_folder(self):
        """Elevated (as Wine starts programs), the private folder is made in
        the Windows folder's TEMP with an access list of SYSTEM and the
        Administrators alone, and is gone afterwards. Wine keeps no access
        list given when a folder is made: it turns it into Unix permissions
        and reads back a list made from them. What shows of ours is that no
        one else may enter (the default of an unelevated run, also read here,
        lets everyone in)."""
        acls = {}
        for limited in (False, True):
            exe = self.finished("elevated" if not limited else "unelevated", "--temp", "--run", "runprobe.exe 4")
            go = exe.parent / "go"
            runs = []
            driver = threading.Thread(target=lambda: runs.append(self.run_file(
                exe, "", [], limited=limited, extra_env=[f"SFXPROBE_WAIT={win_path(go)}"])))
            driver.start()
            try:
                deadline = time.monotonic() + 30
                while self.probe_output(exe) is None and time.monotonic() < deadline:
                    time.sleep(0.05)
                got = self.probe_output(exe)
                self.assertIsNotNone(got)
                folder = got["folder"].rstrip("\\")
                mode = self.unix_path(folder).stat().st_mode & 0o777
            finally:
                go.write_bytes(b"")
                driver.join()
            self.assertEqual(runs[0].exit["code"], 4, runs[0].report())
            self.assertFalse(self.unix_path(folder).exists())
            acls[limited] = [entry.split(":")[0] for entry in got["acl"] if entry != "protected"]
            if not limited:
                self.assertRegex(folder.lower(), r"^c:\\windows\\temp\\qsfx[0-9a-f]{8}$")
                self.assertEqual(mode & 0o007, 0, oct(mode))
        self.assertIn("S-1-1-0", acls[True])          # everyone, by default
        self.assertNotIn("S-1-1-0", acls[False])
        self.assertIn("S-1-5-18", acls[False])

    def test_temp_outside_the_code_page(self):
        """TMP with letters code page 1252 lacks: the folder is made there,
        the program started in it, and it is removed."""
        tmp = "C:\\tmpu\\\u0141ukasz\u65e5\u672c"
        unix_tmp = self.unix_path(tmp)
        unix_tmp.mkdir(parents=True, exist_ok=True)
        exe = self.finished("unicode_tmp", "--temp", "--run", "runprobe.exe 5 %FOLDER%")
        run = self.run_file(exe, "", [], tmp=tmp)
        self.assertEqual(run.exit["code"], 5, run.report())
        got = self.probe_output(exe)
        self.assertIsNotNone(got, run.report())
        folder = got["folder"].rstrip("\\")
        self.assertTrue(folder.startswith(tmp + "\\QSFX"), folder)
        self.assertEqual(got["command"], f'"{folder}\\runprobe.exe" 5 {folder}')
        self.assertEqual(got["files"], ["a.txt", "consoleprobe.exe", "runprobe.exe", "sub"])
        self.assertEqual(list(unix_tmp.iterdir()), [])

    def test_patched_program_path(self):
        """A program path patched in the file to climb out of the folder is
        refused before anything starts."""
        for name, patched in [("dot_dot", b"..\\"), ("dots_and_blank", b". .\\"), ("dot_dot_blank", b".. \\")]:
            with self.subTest(name):
                placeholder = patched.replace(b".", b"x")
                exe = self.finished(f"patched_{name}", "--folder", ".\\out",
                                    "--run", '"' + (placeholder + b'runprobe.exe" 3').decode())
                # The first copy is the command; the information text that
                # mksfx writes names it too.
                data = exe.read_bytes()
                self.assertEqual(data.count(placeholder + b"runprobe.exe"), 2)
                exe.write_bytes(data.replace(placeholder + b"runprobe.exe", patched + b"runprobe.exe", 1))
                # The checksum of the stub would find the change: the patch
                # turns it off, as whoever patched the file could.
                patch_record(exe, 8, 0, 4)
                shutil.copy(self.bench.driver_dir / "runprobe.exe", exe.parent / "runprobe.exe")
                run = self.run_file(exe, " /AUTO", ["box", "press", "OK"])
                self.assertEqual(run.exit["code"], 2, run.report())
                out = win_path(exe.parent / "out")
                self.assertEqual(run.one("box")["text"],
                                 f"The program {out}\\{patched.decode()}runprobe.exe could not be started:\n"
                                 "its name is not a safe name in the folder.")
                self.assertIsNone(self.probe_output(exe))

    def test_device_names_refused(self):
        """Entries named as devices are refused with nothing created. mksfx
        refuses such names, so each file is built with a harmless name of
        the same length and then patched, as a damaged or tampered file
        would hold it."""
        cases = [
            # the name as built, as patched
            ("CONINX", "CONIN$"),
            ("conoutX.txt", "conout$.txt"),
            ("sub/COM\u00e9.log", "sub/COM\u00b9.log"),    # UTF-8: a superscript one
            ("LPT\u00e9", "LPT\u00b3"),
            ("a/Cox .x", "a/Con .x"),
        ]
        for built, patched in cases:
            with self.subTest(patched):
                work = self.bench.new_dir("device")
                archive = dialogkit.make_zip(work / "archive.zip", {built: b"x", "after.txt": b"y"}, stored=True)
                # Without the whole-archive check, which would take the patch
                # for damage before the name is looked at.
                exe = dialogkit.winebench.make_sfx(work / "device.exe", archive, "--no-archive-crc")
                data = exe.read_bytes()
                old, new = built.encode(), patched.encode()
                self.assertEqual(len(old), len(new))
                self.assertEqual(data.count(old), 2)      # the local and the central header
                exe.write_bytes(data.replace(old, new))
                out = work / "out"
                run = self.bench.drive("timeout", 20000, "start", quoted(exe) + f" /AUTO {win_path(out)}",
                                       "box", "press", "OK", "wait-exit", timeout=60)
                self.assertEqual(run.exit["code"], 2, run.report())
                self.assertEqual(run.one("box")["text"],
                                 f"Unsafe file name in Zip file: {patched} - unzip operation cancelled.")
                self.assertEqual(set(self.snapshot(work)), {"archive.zip", "device.exe"})

if __name__ == "__main__":
    unittest.main()
