"""Close during a run: Alt+F4, the system menu's Close and a click posted to
the Close button ask "Abort unzip operation?" as a click on Close does; the
dialog stays while the question is open. No lets the run complete (exit code
0 once the dialog is closed), Yes ends it (exit code 1).
The second click of a double click on Unzip asks nothing.

Each event is posted right behind the click on Unzip, so that it waits for
the run's first look at its queue (see UserAbort in scenarios.py)."""

import os
import unittest

import dialogkit
from dialogkit import CLOSE, UNZIP, WM_LBUTTONDOWN, quoted

SIZE = 2 << 20                  # stored: the meter shows at once, the run makes many writes
WM_SYSKEYDOWN, WM_SYSCOMMAND, BM_CLICK = 0x104, 0x112, 0xF5
VK_F4, SC_CLOSE = 0x73, 0xF060
ALT_F4_LPARAM = 0x203E0001      # the Alt bit (29) and the scan code of F4


class CloseDuringRun(dialogkit.DialogScenario):
    # The status line after an abort ("Unzip Aborted") is read back by the
    # abort scenarios; here the question, the exit code and the partial file
    # tell whether Close stopped the run.

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.data = os.urandom(SIZE)

    def test_close_asks_whether_to_abort(self):
        # how Close comes, the message posted to the dialog (target 0) or a
        # control, the answer
        cases = [
            ("alt_f4", 0, WM_SYSKEYDOWN, VK_F4, ALT_F4_LPARAM, "NO"),
            ("system_menu", 0, WM_SYSCOMMAND, SC_CLOSE, 0, "YES"),
            ("posted_click", CLOSE, BM_CLICK, 0, 0, "YES"),
        ]
        for name, target, message, wparam, lparam, answer in cases:
            with self.subTest(name):
                exe = self.sfx({"big.bin": self.data}, folder=".\\out", stored=True, name=f"{name}.exe")
                commands = ["start", quoted(exe), "dialog", "click", UNZIP, "post", target, message, wparam, lparam,
                            "timeout", 60000, "box"]
                if answer == "NO":
                    commands += ["press", "NO", "box", "press", "OK", "dialog", "command", CLOSE]
                else:
                    commands += ["press", "YES"]
                run = self.bench.drive(*commands, "wait-exit", timeout=120)
                question = run.boxes[0]
                self.assertEqual(question["text"], "Abort unzip operation?")
                self.assertEqual(question["buttons"], ["YES", "NO"])
                self.assertEqual(question["owner"]["title"], self.title(exe), "the dialog is still there")
                written = exe.parent / "out" / "big.bin"
                if answer == "NO":
                    self.assertEqual(run.boxes[1]["text"], "1 file(s) unzipped successfully")
                    self.assertEqual(written.read_bytes(), self.data)
                    self.assertEqual(run.exit["code"], 0)
                else:
                    self.assertEqual(len(run.boxes), 1)
                    self.assertLess(written.stat().st_size, SIZE)
                    self.assertEqual(run.exit["code"], 1)
                self.assertEqual(run.exit["windows"], [])

    def test_second_click_of_a_double_click_on_unzip(self):
        exe = self.sfx({"big.bin": self.data}, folder=".\\out", stored=True)
        # Both clicks are queued before the dialog sees the first, as in a
        # quick double click.
        run = self.bench.drive("start", quoted(exe), "dialog", "post", UNZIP, BM_CLICK, 0, 0,
                               "post", UNZIP, WM_LBUTTONDOWN, 1, 0x00050005, "timeout", 60000, "box",
                               "press", "OK", "dialog", "command", CLOSE, "wait-exit", timeout=120)
        self.assertEqual([b["text"] for b in run.boxes], ["1 file(s) unzipped successfully"])
        self.assertEqual((exe.parent / "out" / "big.bin").read_bytes(), self.data)
        self.assertEqual(run.exit["code"], 0)


if __name__ == "__main__":
    unittest.main()
