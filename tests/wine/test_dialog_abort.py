"""User abort during a run: a left click or a key press on the dialog asks
"Abort unzip operation?"; No lets the run complete, Yes ends it with "Unzip
Aborted" and the dialog ends.

The event is posted right behind the click on Unzip: the run starts while
handling that click, so the event waits in the queue for the run's first
look at it, after its first write, with most of the file still to come. The
question comes at that known point of the run on any machine, however fast."""

import os
import unittest

import dialogkit
from dialogkit import (CAPTION, CLOSE, FOLDER, STATUS, UNZIP, WM_CHAR, WM_KEYDOWN, WM_LBUTTONDOWN,
                       WindowLog, entry_mtime, quoted)

# Stored, so that the end record lies beyond 0x80000 and the meter shows at
# once; many writes long.
SIZE = 2 << 20


class UserAbort(dialogkit.DialogScenario):
    uses_hook = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.data = os.urandom(SIZE)

    def test_events_during_a_run(self):
        # target control (0: the dialog), message, wParam, lParam, answer to
        # the question (None: no question is asked)
        cases = [
            (0, WM_LBUTTONDOWN, 1, 0x00100010, "NO"),
            (CLOSE, WM_LBUTTONDOWN, 1, 0x00050005, "YES"),
            (FOLDER, WM_KEYDOWN, 0x41, 0x001E0001, "NO"),
            (FOLDER, WM_CHAR, 0x61, 0x001E0001, None),          # transition bit clear: dropped
            (FOLDER, WM_CHAR, 0x61, 0xC01E0001, "YES"),
        ]
        for target, message, wparam, lparam, answer in cases:
            with self.subTest(target=target, message=hex(message), lparam=hex(lparam)):
                exe = self.sfx({"big.bin": self.data}, folder=".\\out", stored=True)
                out = exe.parent / "out"
                log_env, log = self.window_log(exe)
                commands = [*log_env, "start", quoted(exe), "dialog", "click", UNZIP,
                            "post", target, message, wparam, lparam, "timeout", 60000, "box"]
                if answer == "NO":
                    commands += ["press", "NO", "box", "press", "OK", "dialog", "command", CLOSE]
                elif answer == "YES":
                    commands += ["press", "YES"]
                else:
                    commands += ["press", "OK", "dialog", "command", CLOSE]
                run = self.bench.drive(*commands, "wait-exit", timeout=120)
                self.assertEqual(run.exit["code"], 1 if answer == "YES" else 0)
                written = out / "big.bin"
                status = WindowLog(log).texts(STATUS)
                if answer:
                    question = run.boxes[0]
                    self.assertEqual(question["text"], "Abort unzip operation?")
                    self.assertEqual(question["caption"], CAPTION)
                    self.assertEqual(question["buttons"], ["YES", "NO"])
                    self.assertEqual(question["icon"], "question")
                    self.assertEqual(question["owner"]["title"], self.title(exe))
                if answer == "YES":
                    # The file written so far stays, incomplete and without
                    # the entry's time; the dialog ends by itself.
                    self.assertEqual(len(run.boxes), 1)
                    self.assertEqual(status[-1], "Unzip Aborted")
                    self.assertEqual(run.exit["windows"], [])
                    self.assertLess(written.stat().st_size, SIZE)
                    self.assertNotEqual(int(written.stat().st_mtime), entry_mtime())
                else:
                    self.assertEqual(run.boxes[-1]["text"], "1 file(s) unzipped successfully")
                    self.assertEqual(len(run.boxes), 2 if answer else 1)
                    self.assertEqual(written.read_bytes(), self.data)
                    self.assertEqual(int(written.stat().st_mtime), entry_mtime())


if __name__ == "__main__":
    unittest.main()
