"""Start-up of a finished self-extractor under Wine: the -info switch, the
refusals (unfinished file, damaged header, Win32s) and the introductory
message box, read back from the real boxes."""

import unittest

import winebench
from winebench import make_sfx, make_zip, patch_record, win_path

CAPTION = "Quobix Self-Extractor"
INCOMPLETE = "This is an incomplete self-extractor;\nplease re-create the file and try again."
HEADER_CORRUPT = "Quobix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
NEEDS_WIN95 = "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT"

# Fields of the configuration record: (offset, width).
STRINGS_OFFSET = (0x10, 4)
BUILD_COMPLETE = (0x2A, 2)

INFO = "-win32 -le -overwrite"

# Record patches. Each needs --no-stub-crc, or the checksum would catch it first.
UNFINISHED = [(BUILD_COMPLETE, 0)]
STRINGS_PAST_END = [(STRINGS_OFFSET, 0x7FFFFF00)]


def plain_box(text, caption=CAPTION):
    """A box with OK alone, no icon and no owner."""
    return {"caption": caption, "text": text, "buttons": ["OK"], "icon": "none", "owner": None}


def error_box(text):
    return {"caption": CAPTION, "text": text, "buttons": ["OK"], "icon": "error", "owner": None}


def shown(box):
    return {k: box[k] for k in ("caption", "text", "buttons", "icon", "owner")}


class StartupCase(unittest.TestCase):
    """Builds finished files from the win64 stub and runs them."""

    @classmethod
    def setUpClass(cls):
        winebench.require_stub()
        cls.bench = winebench.current()
        folder = cls.bench.new_dir(cls.__name__)
        cls.zip = make_zip(folder / "files.zip", {"readme.txt": b"hello\r\n", "sub/data.bin": bytes(range(256))})

    def build(self, name, options, patches=()):
        """A finished file NAME (its name also selects the Windows version
        the prefix reports for it), with record fields overwritten."""
        exe = make_sfx(self.bench.new_dir(name) / name, self.zip, *options)
        for (offset, width), value in patches:
            patch_record(exe, offset, value, width)
        return exe

    def run_to_single_box(self, exe, tail, expected, code):
        """Starts EXE with the command tail, expects exactly one box that
        looks like EXPECTED, answers OK and expects exit code CODE with no
        further window."""
        run = self.bench.drive("start", f'"{win_path(exe)}"{tail}', "box", "press", "OK", "wait-exit")
        self.assertEqual(shown(run.one("box")), expected, run.report())
        self.assertEqual(run.exit["code"], code)
        self.assertEqual(run.exit["windows"], [], "no window after the box")
        return run


class InfoSwitch(StartupCase):
    def test_info_shows_string_5_in_a_plain_box_and_ends(self):
        # name, options, patches, command tail, expected text
        cases = [
            ("info", ["--info", INFO], [], " -info", INFO),
            ("info_in_word", ["--info", INFO], [], ' /auto "C:\\my-infos"', INFO),
            ("info_custom_caption", ["--info", INFO, "--caption", "Custom Caption"], [], " -info", INFO),
            ("info_with_intro", ["--info", INFO, "--intro", "never shown", "--intro-yesno"], [], " -info", INFO),
            ("info_unfinished", ["--info", INFO, "--no-stub-crc"], UNFINISHED, " -info", INFO),
        ]
        for name, options, patches, tail, text in cases:
            with self.subTest(name):
                exe = self.build(name + ".exe", options, patches)
                self.run_to_single_box(exe, tail, plain_box(text), 0)


class Refusals(StartupCase):
    def test_refused_files_and_platforms_show_one_box_and_end(self):
        # name, options, patches, Windows version (None: the prefix's NT 6.1),
        # command tail, expected box
        cases = [
            ("unfinished", ["--no-stub-crc"], UNFINISHED, None, "", error_box(INCOMPLETE)),
            ("unfinished_intro", ["--no-stub-crc", "--intro", "not yet"], UNFINISHED, None, "",
             error_box(INCOMPLETE)),
            ("strings_past_end", ["--no-stub-crc"], STRINGS_PAST_END, None, "", error_box(HEADER_CORRUPT)),
            # The integrity checks run before -info is looked at.
            ("strings_past_end_info", ["--no-stub-crc", "--info", INFO], STRINGS_PAST_END, None, " -info",
             error_box(HEADER_CORRUPT)),
            ("win32s", [], [], "win31", "", plain_box(NEEDS_WIN95)),
            ("win32s_intro", ["--intro", "not shown"], [], "win31", "", plain_box(NEEDS_WIN95)),
            # -info comes before the platform test, the platform test before
            # the completion test.
            ("win32s_info", ["--info", INFO], [], "win31", " -info", plain_box(INFO)),
            ("win32s_unfinished", ["--no-stub-crc"], UNFINISHED, "win31", "", plain_box(NEEDS_WIN95)),
            # Windows 95 and NT 4 pass the platform test.
            ("win95_unfinished", ["--no-stub-crc"], UNFINISHED, "win95", "", error_box(INCOMPLETE)),
            ("nt40_unfinished", ["--no-stub-crc"], UNFINISHED, "nt40", "", error_box(INCOMPLETE)),
        ]
        for name, options, patches, version, tail, expected in cases:
            with self.subTest(name):
                exe = self.build(name + ".exe", options, patches)
                if version:
                    self.bench.set_windows_version(exe.name, version)
                # -info ends with 0, every refusal with 2.
                self.run_to_single_box(exe, tail, expected, 0 if expected["text"] == INFO else 2)


class IntroBox(StartupCase):
    TEXT = 'Welcome to the "Foo" package.\nIt unpacks into a folder of your choice.'

    def test_declining_the_intro_ends_without_another_window(self):
        # name, options, buttons, answer, caption
        cases = [
            ("intro_yesno_no", ["--intro-yesno"], ["YES", "NO"], "NO", CAPTION),
            ("intro_okcancel_cancel", ["--intro-okcancel"], ["OK", "CANCEL"], "CANCEL", CAPTION),
            ("intro_caption_no", ["--intro-yesno", "--caption", "Setup of Foo"], ["YES", "NO"], "NO",
             "Setup of Foo"),
        ]
        for name, options, buttons, answer, caption in cases:
            with self.subTest(name):
                exe = self.build(name + ".exe", ["--intro", self.TEXT, *options])
                run = self.bench.drive("start", f'"{win_path(exe)}"', "box", "press", answer, "wait-exit")
                expected = {"caption": caption, "text": self.TEXT, "buttons": buttons, "icon": "none",
                            "owner": None}
                self.assertEqual(shown(run.one("box")), expected, run.report())
                self.assertEqual(run.exit["code"], 1)
                self.assertEqual(run.exit["windows"], [], "nothing after declining")

    def test_accepting_the_intro_leads_to_the_main_dialog(self):
        # name, options, buttons, answer, caption
        cases = [
            ("intro_ok", [], ["OK"], "OK", CAPTION),
            ("intro_yesno_yes", ["--intro-yesno"], ["YES", "NO"], "YES", CAPTION),
            ("intro_okcancel_ok", ["--intro-okcancel", "--caption", "Setup of Foo"], ["OK", "CANCEL"], "OK",
             "Setup of Foo"),
        ]
        for name, options, buttons, answer, caption in cases:
            with self.subTest(name):
                exe = self.build(name + ".exe", ["--intro", self.TEXT, *options])
                run = self.bench.drive("start", f'"{win_path(exe)}"', "box", "press", answer, "dialog", "kill")
                expected = {"caption": caption, "text": self.TEXT, "buttons": buttons, "icon": "none",
                            "owner": None}
                self.assertEqual(shown(run.one("box")), expected, run.report())
                self.assertEqual(len(run.of("dialog")), 1, run.report())


if __name__ == "__main__":
    unittest.main()
