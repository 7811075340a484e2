"""The exit code of every way out of the real program, as one table: 0
after a run that extracted every entry (and for -info), 1 when the user
declined or cancelled, 2 after a fatal error or a refusal. With several runs
in one dialog the last one decides. Also /AUTO with a folder over 260
characters: refused with a box, nothing extracted."""

import shutil
import unittest

import dialogkit
from dialogkit import CAPTION, CLOSE, OVERWRITE, UNZIP, quoted
from winebench import patch_record, win_path

ENTRIES = {"a.txt": b"first\n", "sub/b.txt": b"second\n"}
UNSUPPORTED = "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT"
TOO_LONG = "The folder is too long: a folder may have at most 260 characters.\nNothing was unzipped."
BUILD_COMPLETE = (0x2A, 0, 2)
SUCCESS = "2 file(s) unzipped successfully"


class ExitCodes(dialogkit.DialogScenario):
    def finished(self, name, *options, entries=ENTRIES, encrypted=False):
        """A finished file proposing .\\out beside it."""
        work = self.bench.new_dir(name)
        if encrypted:
            archive = dialogkit.make_encrypted_zip(work / "archive.zip", entries, "secret")
        else:
            archive = dialogkit.make_zip(work / "archive.zip", entries, stored=True)
        return dialogkit.winebench.make_sfx(work / f"{name}.exe", archive, "--folder", ".\\out", *options)

    def test_every_way_out(self):
        long_folder = "C:\\" + "\\".join(["f" * 49] * 6)       # 302 characters
        self.assertGreater(len(long_folder), 300)

        def damage(exe):
            # A byte of the stored second entry: its CRC no longer matches.
            data = bytearray(exe.read_bytes())
            data[data.rindex(b"second\n")] ^= 0x01
            exe.write_bytes(bytes(data))

        def unfinished(exe):
            offset, value, width = BUILD_COMPLETE
            patch_record(exe, offset, value, width)

        def old_files(exe):
            out = exe.parent / "out"
            (out / "sub").mkdir(parents=True)
            for name in ENTRIES:
                (out / name).write_bytes(b"old")

        # name, mksfx options, change to the file or its folder, command
        # tail, driver commands after the start, Windows version, exit code,
        # every entry extracted afresh
        d = ["dialog"]
        close = ["dialog", "command", CLOSE]
        ok = ["box", "press", "OK"]
        cases = [
            ("unattended", [], None, " /AUTO", [], None, 0, True),
            ("info", ["--info", "About this file"], None, " -info", ok, None, 0, False),
            ("run_then_close", [], None, "", d + ["click", UNZIP] + ok + close, None, 0, True),
            ("close_without_run", [], None, "", close, None, 1, False),
            ("intro_no", ["--intro", "Go on?", "--intro-yesno"], None, "", ["box", "press", "NO"], None, 1, False),
            ("intro_cancel", ["--intro", "Go on?", "--intro-okcancel"], None, "", ["box", "press", "CANCEL"], None, 1,
             False),
            ("overwrite_cancel", [], old_files, "", d + ["click", UNZIP, "box", "press", "CANCEL"], None, 1, False),
            ("overwrite_no_keeps_a_file", [], old_files, "",
             d + ["click", UNZIP, "box", "press", "NO", "box", "press", "YES"] + ok + close, None, 1, False),
            # The first run kept a file, the second overwrote everything:
            # the last run decides.
            ("last_run_decides", [], old_files, "",
             d + ["click", UNZIP, "box", "press", "NO", "box", "press", "NO"] + ok +
             d + ["click", OVERWRITE, "wait-check", OVERWRITE, 1, "click", UNZIP] + ok + close, None, 0, True),
            ("unfinished", ["--no-stub-crc"], unfinished, "", ok, None, 2, False),
            ("header_corrupt", [], lambda exe: patch_record(exe, 0x20, 0xFF, 1), "", ok, None, 2, False),
            ("unsupported_platform", [], None, "", ok, "win31", 2, False),
            ("damaged_archive", [], damage, " /AUTO", ok, None, 2, False),
            ("wrong_password", [], None, " /AUTO",
             ["dialog-title", f"{CAPTION} - Password", "set-text", 402, "wrong", "send-command", 1] + ok, None, 2, False),
            ("auto_folder_too_long", [], None, f' /AUTO "{long_folder}"', ok, None, 2, False),
        ]
        for name, options, change, tail, commands, version, code, extracted in cases:
            with self.subTest(name):
                exe = self.finished(name, *options, encrypted=name == "wrong_password")
                if change:
                    change(exe)
                if version:
                    self.bench.set_windows_version(exe.name, version)
                run = self.bench.drive("timeout", 20000, "start", quoted(exe) + tail, *commands, "wait-exit",
                                       timeout=60)
                self.assertEqual(run.exit["code"], code, run.report())
                out = exe.parent / "out"
                fresh = all((out / n).exists() and (out / n).read_bytes() == data for n, data in ENTRIES.items())
                self.assertEqual(fresh, extracted)
                if name == "unsupported_platform":
                    self.assertEqual(run.one("box")["text"], UNSUPPORTED)
                if name == "auto_folder_too_long":
                    box = run.one("box")
                    self.assertEqual(box["text"], TOO_LONG)
                    self.assertEqual(box["icon"], "error")
                    self.assertFalse(out.exists())
                    self.assertEqual(sorted(p.name for p in exe.parent.iterdir()), ["archive.zip", exe.name])
                if name == "last_run_decides":
                    self.assertEqual([b["text"] for b in run.boxes][-2:], ["0 file(s) unzipped successfully", SUCCESS])


if __name__ == "__main__":
    unittest.main()
