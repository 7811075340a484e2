"""The Unzip command: the report, the dialog that stays open or ends, the
folder check, the overwrite question, unattended mode and when the progress
meter takes the status line's place. A fatal error in a run, a user abort
and the meter of a big archive are scenarios of scenarios.py, which the
PE32 suite runs as well."""

import os
import unittest

import dialogkit
from dialogkit import (CAPTION, CLOSE, FOLDER, METER, OVERWRITE, STATUS, UNZIP, WM_LBUTTONDOWN, WindowLog,
                       entry_mtime, quoted)
from winebench import win_path

ENTRIES = {
    "a.txt": b"first file\n",
    "docs/": b"",
    "docs/b.txt": b"second file, in a folder\n" * 40,
    "empty.txt": b"",
}
FILES = {name: data for name, data in ENTRIES.items() if not name.endswith("/")}
TOTAL_SIZE_FIELD = 24          # offset of totalSize in the configuration record


def controls(dialog):
    return {c["id"]: c for c in dialog["controls"]}


class UnzipCommand(dialogkit.DialogScenario):
    uses_hook = True

    def destination(self, exe):
        return exe.parent / "out"

    def assertExtracted(self, folder, files):
        self.assertFilesEqual(folder, files)
        for name in files:
            self.assertEqual(int((folder / name).stat().st_mtime), entry_mtime(), name)

    def assertIdleAfterRun(self, dialog):
        """Close is the default button from the first Unzip on; Unzip is
        enabled again."""
        c = controls(dialog)
        self.assertEqual(dialog["defid"], CLOSE)
        self.assertTrue(c[CLOSE]["default"])
        self.assertFalse(c[UNZIP]["default"])
        self.assertTrue(c[UNZIP]["enabled"])

    def test_report_and_a_second_unzip(self):
        exe = self.sfx(ENTRIES)
        out = self.destination(exe)
        log_env, log = self.window_log(exe)
        run = self.bench.drive(*log_env, "start", quoted(exe), "dialog", "set-text", FOLDER, win_path(out),
                               "click", UNZIP, "box", "press", "OK", "dialog",
                               "click", OVERWRITE, "wait-check", OVERWRITE, 1,
                               "click", UNZIP, "box", "press", "OK", "dialog",
                               "command", CLOSE, "wait-exit")
        for box in run.boxes:
            self.assertEqual(box["text"], "3 file(s) unzipped successfully")
            self.assertEqual(box["caption"], CAPTION)
            self.assertEqual(box["buttons"], ["OK"])
            self.assertEqual(box["icon"], "none")
            self.assertEqual(box["owner"]["title"], self.title(exe))
        self.assertEqual(len(run.boxes), 2)
        first, after_one, after_two = run.of("dialog")
        for dialog in (after_one, after_two):
            self.assertIdleAfterRun(dialog)
            self.assertEqual(controls(dialog)[STATUS]["text"], "3 file(s) unzipped successfully")
            self.assertFalse(controls(dialog)[METER]["visible"])
        self.assertEqual(run.exit["code"], 0)
        self.assertExtracted(out, FILES)
        # Both runs went through every file with data.
        status = WindowLog(log).texts(STATUS)
        self.assertEqual(status.count("Unzipping a.txt"), 2)
        self.assertEqual(status.count("Unzipping b.txt"), 2)

    def test_an_empty_folder_is_refused(self):
        exe = self.sfx(ENTRIES, folder="C:\\unused")
        run = self.bench.drive("start", quoted(exe), "dialog", "set-text", FOLDER, "", "click", UNZIP,
                               "box", "press", "OK", "dialog", "command", CLOSE, "wait-exit")
        box = run.one("box")
        self.assertEqual(box["text"], "No folder specified.")
        self.assertEqual(box["icon"], "error")
        self.assertEqual(box["caption"], CAPTION)
        self.assertEqual(box["owner"]["title"], self.title(exe))
        self.assertIdleAfterRun(run.of("dialog")[-1])
        self.assertEqual(run.exit["code"], 1, "closed without a completed run")

    def test_overwrite_question(self):
        # answer, files afterwards (a.txt existed), report (None: aborted)
        new_b = ENTRIES["docs/b.txt"]
        cases = [
            ("YES", {"a.txt": ENTRIES["a.txt"], "docs/b.txt": new_b, "empty.txt": b""}, "3 file(s) unzipped successfully"),
            ("NO", {"a.txt": b"old\n", "docs/b.txt": new_b, "empty.txt": b""}, "2 file(s) unzipped successfully"),
            ("CANCEL", {"a.txt": b"old\n"}, None),
        ]
        for answer, files, report in cases:
            with self.subTest(answer=answer):
                exe = self.sfx(ENTRIES, folder=win_path(self.bench.tmp / "unused"))
                out = self.destination(exe)
                out.mkdir()
                (out / "a.txt").write_bytes(b"old\n")
                log_env, log = self.window_log(exe)
                commands = [*log_env, "start", quoted(exe), "dialog", "set-text", FOLDER, win_path(out),
                            "click", UNZIP, "box", "press", answer]
                if report:
                    commands += ["box", "press", "OK", "dialog", "command", CLOSE]
                run = self.bench.drive(*commands, "wait-exit")
                question = run.boxes[0]
                self.assertEqual(question["text"],
                                 f"File {win_path(out)}\\a.txt already exists.  Overwrite file?")
                self.assertEqual(question["buttons"], ["YES", "NO", "CANCEL"])
                self.assertEqual(question["icon"], "none")
                self.assertEqual(question["owner"]["title"], self.title(exe))
                self.assertFilesEqual(out, files)
                status = WindowLog(log).texts(STATUS)
                if report:
                    self.assertEqual(run.boxes[1]["text"], report)
                    self.assertEqual(status[-1], report)
                else:
                    # The dialog ends by itself after the run.
                    self.assertEqual(len(run.boxes), 1)
                    self.assertEqual(status[-1], "Unzip Aborted")
                    self.assertEqual(run.exit["windows"], [])
                self.assertEqual(run.exit["code"], 0 if answer == "YES" else 1)

    def test_unattended_runs_close_by_themselves(self):
        # mksfx options, command-line switches, folder given on the command
        # line (None: the configured one, relative to the file's folder)
        other = self.bench.new_dir("unattended") / "unattended folder"
        cases = [
            (("--auto",), "", None),
            ((), " /AUTO", None),
            ((), " -auto", None),
            ((), f' /AUTO "{win_path(other)}" ignored words', other),
        ]
        for options, switches, folder in cases:
            with self.subTest(options=options, switches=switches):
                exe = self.sfx(ENTRIES, *options, folder=".\\configured")
                out = folder or exe.parent / "configured"
                log_env, log = self.window_log(exe)
                run = self.bench.drive(*log_env, "start", quoted(exe) + switches, "timeout", 30000, "wait-exit",
                                       timeout=60)
                self.assertEqual(run.exit["code"], 0)
                self.assertEqual([w for w in run.exit["windows"] if w["event"] == "box"], [])
                self.assertExtracted(out, FILES)
                texts = WindowLog(log)
                self.assertEqual(texts.texts(0), [self.title(exe)], "the dialog came up")
                self.assertEqual(texts.texts(FOLDER), [win_path(out) if folder else ".\\configured"])
                self.assertEqual(texts.texts(STATUS)[-1], "3 file(s) unzipped successfully")

    def test_noauto_keeps_the_dialog_interactive(self):
        exe = self.sfx(ENTRIES, "--auto", folder=".\\configured")
        run = self.bench.drive("start", quoted(exe) + " /NOAUTO", "dialog",
                               "timeout", 1000, "wait-exit", check=False)
        # The dialog waits for the user: the driver gave up waiting for it
        # to end, and nothing was unzipped.
        self.assertIn("still running", run.one("error")["message"])
        self.assertEqual(controls(run.one("dialog"))[STATUS]["text"], "")
        self.assertFalse((exe.parent / "configured").exists())


class ProgressDisplay(dialogkit.DialogScenario):
    """Whether the meter replaces the status line during a run."""

    uses_hook = True

    def run_unattended(self, entries, stored, total_size=None):
        """An unattended run; total_size replaces the configuration's sum of
        the entries' sizes (which the timer compares with the bytes out)."""
        if total_size is None:
            exe = self.sfx(entries, "--auto", folder=".\\out", stored=stored)
        else:
            exe = self.sfx(entries, "--auto", "--no-stub-crc", folder=".\\out", stored=stored)
            dialogkit.winebench.patch_record(exe, TOTAL_SIZE_FIELD, total_size, 4)
        log_env, log = self.window_log(exe)
        run = self.bench.drive(*log_env, "start", quoted(exe), "timeout", 60000,
                               "wait-exit", timeout=90)
        self.assertEqual(run.exit["code"], 0)
        self.assertFilesEqual(exe.parent / "out", {n: d for n, d in entries.items()})
        return exe, WindowLog(log).after_start()

    def test_no_meter_for_a_small_archive(self):
        exe, log = self.run_unattended({"small.txt": b"small\n" * 100}, stored=False)
        self.assertEqual(log.shown(METER), [])
        self.assertEqual(log.texts(STATUS), ["", "", "Unzipping small.txt", "1 file(s) unzipped successfully"])

    def test_first_timer_tick_decides(self):
        # Zeros pack small, so the end record lies far below 0x80000 and the
        # timer decides. Whether less than a third of the total is out at
        # the first tick is set by the total the configuration claims: a
        # huge one, or one below 3 (whose third is 0).
        #
        # The run is held where the tick is sure to find it going: a click
        # queued behind the one on Unzip asks "Abort unzip operation?" at
        # the run's first look at its queue. While that box is open a tick
        # decides nothing; the driver keeps the program suspended for longer
        # than a tick, answers No and lets it go on. The tick due by then is
        # the first with no box open, and the run's next look, at its next
        # write, takes it.
        zeros = bytes(1 << 20)
        entries = {f"zeros{n}.bin": zeros for n in range(1, 7)}
        for total_size, meter in [(0x7FFFFFFF, [True, False]), (2, [])]:
            with self.subTest(total_size=total_size):
                exe = self.sfx(entries, "--no-stub-crc", folder=".\\out")
                dialogkit.winebench.patch_record(exe, TOTAL_SIZE_FIELD, total_size, 4)
                log_env, log = self.window_log(exe)
                run = self.bench.drive(*log_env, "start", quoted(exe), "dialog", "click", UNZIP,
                                       "post", 0, WM_LBUTTONDOWN, 1, 0x00100010, "timeout", 60000, "box",
                                       "suspend", "sleep", 800, "answer", "NO", "resume",
                                       "box", "press", "OK", "dialog", "command", CLOSE, "wait-exit", timeout=90)
                question, report = run.boxes
                self.assertEqual(question["text"], "Abort unzip operation?")
                self.assertEqual(report["text"], "6 file(s) unzipped successfully")
                self.assertEqual(run.exit["code"], 0)
                self.assertFilesEqual(exe.parent / "out", entries)
                log = WindowLog(log).after_start()
                self.assertLess(exe.stat().st_size, 0x80000)
                self.assertEqual(log.shown(METER), meter)
                status = log.texts(STATUS)
                self.assertIn("Unzipping zeros1.bin", status)
                self.assertEqual(status[-1], "6 file(s) unzipped successfully")
                if meter:
                    # The status line showed the first file until the tick.
                    kinds = [(k, i) for k, i, _ in log.records]
                    self.assertLess(log.records.index(("T", STATUS, "Unzipping zeros1.bin")),
                                    kinds.index(("S", METER)))


if __name__ == "__main__":
    unittest.main()
