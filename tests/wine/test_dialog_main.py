"""The main dialog as it comes up: title, prompt, the proposed folder, the
overwrite option, Browse, the folder edit's limit and the dialog font on a
double-byte code page."""

import shutil
import subprocess
import unittest

import dialogkit
from dialogkit import (BROWSE, CAPTION, CLOSE, EM_GETLIMITTEXT, FOLDER, HIDDEN_CHECK, METER, OVERWRITE, PROMPT,
                       STATUS, UNZIP, WM_CHAR, quoted)
from winebench import win_path

ENTRIES = {"readme.txt": b"hello\n"}
PROMPT_TEXT = "To unzip all files in {} to the specified folder press the Unzip button."


class DialogAsShown(dialogkit.DialogScenario):
    def show(self, exe, *setup):
        """The dialog right after it came up; the scenario then closes it.
        setup: driver commands before the start (env ...)."""
        run = self.bench.drive(*setup, "start", quoted(exe), "dialog", "command", CLOSE, "wait-exit")
        self.assertEqual(run.exit["code"], 1)
        self.assertEqual(run.boxes, [])
        dialog = run.one("dialog")
        dialog["by_id"] = {c["id"]: c for c in dialog["controls"]}
        return dialog

    def test_title_prompt_and_controls(self):
        # file name, mksfx options, expected title, name in the prompt
        name24 = "abcdefghijklmnopqrst.exe"
        name25 = "abcdefghijklmnopqrstu.exe"
        cases = [
            (name24, (), f"{CAPTION} - {name24}", name24),
            (name25, (), f"{CAPTION} - {name25}", "this self-extractor file"),
            ("setup.exe", ("--caption", "Acme Tools", "--title-from-caption"), "Acme Tools", "setup.exe"),
            ("setup.exe", ("--caption", "", "--title-from-caption"), "Setup", "setup.exe"),
            ("setup.exe", ("--caption", "Acme Tools"), f"{CAPTION} - setup.exe", "setup.exe"),
        ]
        self.assertEqual((len(name24), len(name25)), (24, 25))
        for name, options, title, shown in cases:
            with self.subTest(name=name, options=options):
                dialog = self.show(self.sfx(ENTRIES, *options, name=name, folder="C:\\out"))
                self.assertEqual(dialog["title"], title)
                c = dialog["by_id"]
                self.assertEqual(c[PROMPT]["text"], PROMPT_TEXT.format(shown))
                self.assertEqual(dialog["defid"], UNZIP)
                self.assertTrue(c[UNZIP]["default"] and c[UNZIP]["enabled"])
                self.assertFalse(c[CLOSE]["default"])
                self.assertTrue(c[BROWSE]["visible"])
                self.assertFalse(c[HIDDEN_CHECK]["visible"])
                self.assertFalse(c[METER]["visible"])
                self.assertEqual(c[METER]["class"], "Meter")
                self.assertEqual(c[STATUS]["text"], "")
                self.assertTrue(c[STATUS]["visible"])

    def test_overwrite_check_box_follows_the_configuration(self):
        for options, check in [((), 0), (("--overwrite",), 1)]:
            with self.subTest(options=options):
                dialog = self.show(self.sfx(ENTRIES, *options, folder="C:\\out"))
                self.assertEqual(dialog["by_id"][OVERWRITE]["check"], check)

    def test_proposed_folder(self):
        long_value = "C:\\" + "x" * 300
        # preset folder, extra environment, expected edit text (None: the
        # executable's own folder)
        cases = [
            ("D:\\some folder\\out", [], "D:\\some folder\\out"),
            (".\\", [], ".\\"),
            (".", [], None),
            ("", ["TMP=C:\\tmpa\\", "TEMP=C:\\tempb"], "C:\\tmpa"),
            ("", ["TMP=C:\\tmpa", "TEMP=C:\\tempb"], "C:\\tmpa"),
            ("", ["TMP=C:\\", "TEMP=C:\\tempb"], "C:\\"),
            ("", ["TMP=C:\\tmpa\\\\", "TEMP=C:\\tempb"], "C:\\tmpa\\\\"),
            ("", ["TMP=", "TEMP=C:\\tempb\\"], "C:\\tempb"),
            ("", [f"TMP={long_value}", "TEMP=C:\\tempb"], "C:\\tempb"),
            ("", ["TMP=", "TEMP="], "C:\\windows\\TEMP"),
            # 0x95 0x5C: a bullet and a backslash on this code page, one
            # character on code page 932 (CodePage932 below).
            ("", ["TMP=C:\\a\u2022\\b", "TEMP=C:\\tempb"], "C:\\a\u2022\\b"),
        ]
        for preset, environment, expected in cases:
            with self.subTest(preset=preset, environment=environment):
                exe = self.sfx(ENTRIES, folder=preset)
                setup = [word for value in environment for word in ("env", value)]
                dialog = self.show(exe, *setup)
                if expected is None:
                    expected = win_path(exe.parent)
                    self.assertEqual(dialog["by_id"][FOLDER]["text"].lower(), expected.lower())
                else:
                    self.assertEqual(dialog["by_id"][FOLDER]["text"], expected)

    def test_browse_needs_version_4(self):
        for version, present in [("nt351", False), ("win95", True), ("nt40", True)]:
            with self.subTest(version=version):
                exe = self.sfx(ENTRIES, name=f"browse-{version}.exe", folder="C:\\out")
                self.bench.set_windows_version(exe.name, version)
                dialog = self.show(exe)
                self.assertEqual(BROWSE in dialog["by_id"], present)

    def test_browse_opens_the_folder_browser_and_cancel_keeps_the_folder(self):
        exe = self.sfx(ENTRIES, folder="C:\\kept")
        run = self.bench.drive("start", quoted(exe), "dialog", "click", BROWSE,
                               "dialog-title", "Browse for Folder", "click", "CANCEL", "wait-gone",
                               "dialog", "get-text", FOLDER, "command", CLOSE, "wait-exit")
        browser = run.of("dialog")[1]
        self.assertEqual(browser["owner"]["title"], self.title(exe))
        self.assertFalse(browser["owner"]["enabled"])
        self.assertIn("Unzip to Folder:", [c["text"] for c in browser["controls"]])
        self.assertEqual(run.one("text")["text"], "C:\\kept")
        self.assertEqual(run.exit["code"], 1)

    def test_folder_edit_refuses_a_261st_character(self):
        exe = self.sfx(ENTRIES, folder="C:\\out")
        typed = "C:\\" + "f" * 256                 # 259 characters
        background = dialogkit.BackgroundDrive(self.bench, ["start", quoted(exe), "dialog",
                                                            "wait-text", dialogkit.BLANK_LINE, "done",
                                                            "command", CLOSE, "wait-exit"])
        events = self.probe("find", self.title(exe),
                            "send", FOLDER, EM_GETLIMITTEXT, 0, 0,
                            "set-text", FOLDER, typed,
                            "send", FOLDER, WM_CHAR, ord("x"), 1, "get-text", FOLDER,
                            "send", FOLDER, WM_CHAR, ord("y"), 1, "get-text", FOLDER,
                            "set-text", dialogkit.BLANK_LINE, "done")
        background.finish()
        self.assertEqual([e["result"] for e in events if e["event"] == "sent"][0], 260)
        after_260, after_261 = [e["text"] for e in events if e["event"] == "text"]
        self.assertEqual(len(after_260), 260)
        self.assertIn("x", after_260)
        self.assertEqual(after_261, after_260)


def japanese_locale():
    """A compiled ja_JP.UTF-8 locale for Wine's code page 932, or None when
    it cannot be made on this machine."""
    root = dialogkit.TOOLS_DIR / "locale"
    if (root / "ja_JP.UTF-8" / "LC_CTYPE").exists():
        return root
    if not shutil.which("localedef"):
        return None
    root.mkdir(parents=True, exist_ok=True)
    r = subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", str(root / "ja_JP.UTF-8")],
                       capture_output=True, timeout=120)
    return root if (root / "ja_JP.UTF-8" / "LC_CTYPE").exists() and r.returncode in (0, 1) else None


class CodePage932(dialogkit.DialogScenario):
    """The stub on a Japanese system: the dialog font of the prompt and the
    status line, and folder names whose second byte is a backslash."""

    uses_hook = True

    # U+8868 is 0x95 0x5C in code page 932: its trail byte is a backslash.
    TRAIL_BACKSLASH = "\u8868"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.locale = japanese_locale()
        if cls.locale is None:
            raise AssertionError("no ja_JP locale can be compiled here (package locales, scripts/setup.sh)")
        cls.env = dict(cls.bench.env, LOCPATH=str(cls.locale), LANG="ja_JP.UTF-8")

    def drive(self, commands):
        return dialogkit.BackgroundDrive(self.bench, commands, env=self.env).finish()

    def test_prompt_and_status_line_use_the_double_byte_font(self):
        template_font = ("MS Sans Serif", -11, 1)     # 8 points at 96 pixels per inch
        helv = ("Helv", 14, 128)
        for env, code_page, prompt_font in [(self.bench.env, 1252, template_font), (self.env, 932, helv)]:
            with self.subTest(code_page=code_page):
                exe = self.sfx(ENTRIES, folder="C:\\out")
                log_env, log = self.window_log(exe)
                run = dialogkit.BackgroundDrive(self.bench, log_env + ["start", quoted(exe), "dialog",
                                                                       "command", CLOSE, "wait-exit"], env=env).finish()
                self.assertEqual(run.one("started")["acp"], code_page)
                fonts = dialogkit.WindowLog(log)
                for ident in (PROMPT, STATUS):
                    self.assertEqual(fonts.fonts(ident)[-1], prompt_font, ident)
                for ident in (UNZIP, CLOSE, FOLDER, dialogkit.FOLDER_LABEL, OVERWRITE, METER):
                    self.assertEqual(fonts.fonts(ident), [template_font], ident)

    def test_a_trail_byte_backslash_is_refused(self):
        # TMP with such a character falls through to TEMP; a typed folder
        # with it is refused by Unzip with a box of its own.
        exe = self.sfx(ENTRIES, folder="")
        run = self.drive(["env", f"TMP=C:\\a{self.TRAIL_BACKSLASH}b", "env", "TEMP=C:\\tempb",
                          "start", quoted(exe), "dialog", "get-text", FOLDER,
                          "set-text", FOLDER, f"C:\\a{self.TRAIL_BACKSLASH}b", "click", UNZIP,
                          "box", "press", "OK", "dialog", "command", CLOSE, "wait-exit"])
        self.assertEqual(run.one("started")["acp"], 932)
        self.assertEqual(run.one("text")["text"], "C:\\tempb")
        box = run.one("box")
        self.assertEqual(box["text"], "The selected folder contains unsupported\n"
                                      "characters, please choose a different folder.")
        self.assertEqual(box["icon"], "error")
        self.assertEqual(box["caption"], CAPTION)
        after = run.of("dialog")[-1]
        self.assertTrue({c["id"]: c for c in after["controls"]}[UNZIP]["enabled"])
        self.assertEqual(after["defid"], CLOSE)


if __name__ == "__main__":
    unittest.main()
