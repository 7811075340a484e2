"""The bench itself: sfxdriver.exe against the sample program, so that a
fault in the driver is not mistaken for one in the stub."""

import unittest

import winebench
from winebench import win_path

MB_OK, MB_OKCANCEL, MB_YESNO = 0x0, 0x1, 0x4
MB_ICONERROR, MB_ICONQUESTION, MB_ICONWARNING, MB_ICONINFORMATION = 0x10, 0x20, 0x30, 0x40


class DriverOnSample(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bench = winebench.current()

    def sample(self, *words):
        return " ".join([f'"{win_path(self.bench.sample)}"', *words])

    def test_message_boxes_are_described_and_answered(self):
        # flags, text, buttons, icon, the button pressed
        cases = [
            (MB_OK, "plain", ["OK"], "none", "OK"),
            (MB_OK | MB_ICONERROR, "two\nlines", ["OK"], "error", "OK"),
            (MB_YESNO | MB_ICONQUESTION, "question", ["YES", "NO"], "question", "YES"),
            (MB_OKCANCEL | MB_ICONWARNING, "warning", ["OK", "CANCEL"], "warning", "OK"),
            (MB_OK | MB_ICONINFORMATION, 'say "hi"', ["OK"], "information", "OK"),
            (MB_YESNO, "last", ["YES", "NO"], "none", "NO"),
        ]
        words = []
        commands = []
        for flags, text, _, _, press in cases:
            words += [f"{flags:x}", f'"caption {flags:x}"', '"' + text.replace('"', '\\"') + '"']
            commands += ["box", "press", press]
        run = self.bench.drive("start", self.sample("box", *words), *commands, "wait-exit")
        self.assertEqual(len(run.boxes), len(cases), run.report())
        for (flags, text, buttons, icon, _), box in zip(cases, run.boxes):
            with self.subTest(text=text):
                self.assertEqual(box["caption"], f"caption {flags:x}")
                self.assertEqual(box["text"], text)
                self.assertEqual(box["buttons"], buttons)
                self.assertEqual(box["icon"], icon)
                self.assertIsNone(box["owner"])
        self.assertEqual(run.exit["code"], 7)  # IDNO, the last answer
        self.assertEqual(run.exit["windows"], [])
        self.assertEqual(run.one("started")["acp"], 1252)

    def test_dialog_controls_are_read_set_and_clicked(self):
        run = self.bench.drive(
            "start", self.sample("dialog"),
            "dialog",
            "set-text", "106", "C:\\some folder\\x",
            "click", "103", "box", "press", "OK",
            "click", "102", "wait-check", "102", "0",
            "dialog",
            "click", "1", "wait-exit")
        first, second = run.of("dialog")
        self.assertEqual(first["title"], "Sample Dialog")
        self.assertEqual(first["defid"], 1)
        controls = {c["id"]: c for c in first["controls"]}
        self.assertEqual(controls[106]["text"], "C:\\start")
        self.assertEqual(controls[102]["check"], 1)
        self.assertTrue(controls[1]["default"])
        self.assertFalse(controls[2]["default"])
        self.assertFalse(controls[104]["enabled"])
        self.assertFalse(controls[105]["visible"])
        self.assertTrue(controls[103]["visible"] and controls[103]["enabled"])

        box = run.one("box")
        self.assertEqual(box["text"], "C:\\some folder\\x")
        self.assertEqual(box["icon"], "warning")
        self.assertEqual(box["owner"]["title"], "Sample Dialog")
        self.assertFalse(box["owner"]["enabled"], "the owner is disabled while its box is up")

        controls = {c["id"]: c for c in second["controls"]}
        self.assertEqual(controls[102]["check"], 0)
        self.assertEqual(run.exit["code"], 100)

    def test_environment_and_working_folder_reach_the_program(self):
        folder = self.bench.new_dir("where")
        run = self.bench.drive("env", "SFXTEST_VALUE=some value", "cwd", win_path(folder),
                               "start", self.sample("where", "SFXTEST_VALUE"), "box", "press", "OK", "wait-exit")
        box = run.one("box")
        self.assertEqual(box["text"], "some value")
        self.assertEqual(box["caption"].rstrip("\\").lower(), win_path(folder).lower())

    def test_failures_are_reported_and_end_the_program(self):
        # The program ends without the box the script waits for.
        run = self.bench.drive("start", self.sample("box"), "box", check=False)
        self.assertEqual(run.returncode, 1, run.report())
        error = run.one("error")
        self.assertIn("process ended", error["message"])
        self.assertEqual(error["code"], 0)

        # A box that never comes: the error lists the dialog that is up
        # instead, and the driver terminates the program.
        run = self.bench.drive("start", self.sample("dialog"), "dialog", "timeout", "300", "box", check=False)
        self.assertEqual(run.returncode, 1, run.report())
        error = run.one("error")
        self.assertIn("did not appear within 300 ms", error["message"])
        self.assertEqual([w.get("title") for w in error["windows"]], ["Sample Dialog"])
        leftovers = [c for _, c in winebench.prefix_processes(self.bench.prefix) if "sample.exe dialog" in c]
        self.assertEqual(leftovers, [])

        run = self.bench.drive("no-such-command", check=False)
        self.assertEqual(run.returncode, 2, run.report())

    def test_a_hung_driver_is_killed_and_the_prefix_recovers(self):
        with self.assertRaisesRegex(AssertionError, "hung"):
            self.bench.drive("timeout", "60000", "start", self.sample("dialog"), "box", timeout=1)
        self.assertEqual([c for _, c in winebench.prefix_processes(self.bench.prefix) if "sample.exe dialog" in c],
                         [])
        run = self.bench.drive("start", self.sample("box", "0", "after", "recovery"), "box", "press", "OK",
                               "wait-exit")
        self.assertEqual(run.one("box")["text"], "recovery")


if __name__ == "__main__":
    unittest.main()
