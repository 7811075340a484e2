"""The commands that extract nothing: Run Quobix with a registered (fake)
archiver or without one, Help and About."""

import shutil
import unittest

import dialogkit
from dialogkit import ABOUT, ARCHIVER, CAPTION, CLOSE, HELP, quoted
from winebench import win_path

ENTRIES = {"a.txt": b"a\n"}
ARCHIVER_KEY = "HKCR\\quobix\\shell\\open\\command"
NOT_FOUND = "Quobix not found on your system."


def catalogue_text(index):
    """Text `index` of the message catalogue as the build packs it."""
    for line in (dialogkit.winebench.REPO / "src" / "messages" / "texts.txt").read_text().splitlines():
        number, _, text = line.partition("\t")
        if number == str(index):
            return text.replace("\\n", "\n").replace('\\"', '"')
    raise KeyError(index)


class RunArchiver(dialogkit.DialogScenario):
    def setUp(self):
        self.addCleanup(self.unregister)

    def register(self, value):
        """The archiver's open command, until the scenario ends."""
        self.bench.reg_add(ARCHIVER_KEY, None, value)

    def unregister(self):
        try:
            self.bench.wine("reg", "delete", "HKCR\\quobix", "/f")
        except dialogkit.winebench.BenchError:
            pass                                # was not registered

    def fake_archiver(self, folder):
        """A copy of fakearchiver.exe in folder; it writes its command line
        to cmdline.txt beside itself."""
        folder.mkdir(parents=True, exist_ok=True)
        exe = folder / "fakearchiver.exe"
        shutil.copy(dialogkit.tool("fakearchiver.exe", self.bench.driver_dir), exe)
        return exe

    def test_the_archiver_gets_the_quoted_path_and_the_dialog_ends(self):
        deep = "d" * 100
        # The long case: a program path of about 240 characters (the value
        # itself must fit 260) and a path of this file of about 240.
        # folder of the archiver (relative to the scenario's), registered
        # value (PROGRAM stands for the archiver's path), folder of the
        # finished file (relative), expected program part
        cases = [
            ("plain", 'PROGRAM "%1"', "here", "PROGRAM "),
            ("plain", "PROGRAM", "here", "PROGRAM "),
            ("plain", '"PROGRAM" /open "%1" /more', "here", '"PROGRAM" '),
            # The usual install place: a quoted program path with blanks.
            ("Program Files/Quobix", '"PROGRAM" "%1"', "my files", '"PROGRAM" '),
            (f"{deep}/{deep[:80]}", "PROGRAM %1", f"{deep}/{deep[:90]}", "PROGRAM "),
        ]
        for archiver_folder, value, exe_folder, program_part in cases:
            with self.subTest(value=value, long=len(archiver_folder) > 50):
                work = self.bench.new_dir("archiver")
                fake = self.fake_archiver(work / archiver_folder)
                (work / exe_folder).mkdir(parents=True, exist_ok=True)
                exe = self.sfx(ENTRIES)
                exe = exe.rename(work / exe_folder / exe.name)
                self.register(value.replace("PROGRAM", win_path(fake)))
                run = self.bench.drive("start", quoted(exe), "dialog", "click", ARCHIVER, "wait-exit")
                self.assertEqual(run.exit["code"], 1, "nothing was unzipped")
                self.assertEqual(run.exit["windows"], [], "no box, and the dialog has ended")
                expected = program_part.replace("PROGRAM", win_path(fake)) + f'"{win_path(exe)}"'
                self.assertGreater(len(expected), 100)
                self.assertEqual((fake.parent / "cmdline.txt").read_text(), expected)

    def test_without_the_archiver_the_dialog_stays(self):
        # No key, and a registered value too long for the 261-byte buffer.
        for value in [None, "C:\\" + "p" * 254 + ".exe %1"]:
            with self.subTest(value=value and len(value)):
                if value:
                    self.register(value)
                self.assertNotFound()

    def assertNotFound(self):
        exe = self.sfx(ENTRIES)
        run = self.bench.drive("start", quoted(exe), "dialog", "click", ARCHIVER, "box", "press", "OK",
                               "dialog", "command", CLOSE, "wait-exit")
        box = run.one("box")
        self.assertEqual(box["text"], catalogue_text(27))
        self.assertTrue(box["text"].startswith(NOT_FOUND + "\n\n"))
        self.assertEqual(box["caption"], CAPTION)
        self.assertEqual(box["buttons"], ["OK"])
        self.assertEqual(box["icon"], "none")
        self.assertEqual(box["owner"]["title"], self.title(exe))
        self.assertEqual(run.exit["code"], 1)


class HelpAndAbout(dialogkit.DialogScenario):
    def test_boxes(self):
        exe = self.sfx(ENTRIES, name="my-setup.exe")
        run = self.bench.drive("start", quoted(exe), "dialog",
                               "click", HELP, "box", "press", "OK",
                               "dialog", "click", ABOUT, "box", "press", "OK",
                               "dialog", "command", CLOSE, "wait-exit")
        help_box, about_box = run.boxes
        self.assertEqual(help_box["text"], catalogue_text(38).replace("%s", "my-setup.exe"))
        self.assertIn('press the "Unzip" button', help_box["text"])
        self.assertIn("Quobix Self-Extractor", about_box["text"])
        self.assertIn("Version 1.0", about_box["text"])
        self.assertIn("Copyright", about_box["text"])
        for box in run.boxes:
            self.assertEqual(box["caption"], CAPTION)
            self.assertEqual(box["buttons"], ["OK"])
            self.assertEqual(box["icon"], "none")
            self.assertEqual(box["owner"]["title"], self.title(exe))
        self.assertEqual(len(run.of("dialog")), 3, "the dialog stays after each box")
        self.assertEqual(run.exit["code"], 1)


if __name__ == "__main__":
    unittest.main()
