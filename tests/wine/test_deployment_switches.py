"""The switches that deployment tools send, on the real program: /S and
/VERYSILENT as /SILENT, /D= and /DIR= giving the folder, /? and /HELP
listing the switches. One table: each switch, the exit code, where the
files went, and what the user saw (nothing at all for a silent run, the
folder in the dialog's field, the help box read back)."""

import unittest

import dialogkit
from dialogkit import CAPTION, CLOSE, FOLDER, UNZIP, quoted
from winebench import win_path

ENTRIES = {"a.txt": b"first\n", "sub/b.txt": b"second\n"}
HELP_START = "Switches:\n/SILENT, /S, /VERYSILENT: unzip without the dialog and any box\n"
HELP_END = "\n\nExit codes: 0 every file unzipped; 1 declined, cancelled or a file kept; 2 an error"


class DeploymentSwitches(dialogkit.DialogScenario):
    def finished(self, name, *options, encrypted=False):
        """A finished file proposing .\\out beside it, in a fresh folder."""
        work = self.bench.new_dir(name)
        if encrypted:
            archive = dialogkit.make_encrypted_zip(work / "archive.zip", ENTRIES, "secret")
        else:
            archive = dialogkit.make_zip(work / "archive.zip", ENTRIES, stored=True)
        return dialogkit.winebench.make_sfx(work / f"{name}.exe", archive, "--folder", ".\\out", *options)

    def test_each_switch(self):
        ok = ["box", "press", "OK"]
        # name, mksfx options, command tail ({other}: the other folder, which
        # has a blank in its name), driver commands ({other} there too), exit
        # code, where every entry is afterwards ("out", "other" or None),
        # what is seen: "nothing" (watched from the start), "help" (one box),
        # "dialog"
        cases = [
            ("silent", [], " /SILENT", [], 0, "out", "nothing"),
            ("nsis_silent", [], " /S", [], 0, "out", "nothing"),
            ("inno_silent", [], " /VERYSILENT", [], 0, "out", "nothing"),
            # NSIS: /D= comes last and holds blanks without quotes.
            ("nsis_folder", [], " /S /D={other}", [], 0, "other", "nothing"),
            ("inno_folder", [], ' /VERYSILENT /DIR="{other}"', [], 0, "other", "nothing"),
            ("inno_folder_any_case", [], ' -verysilent -dir="{other}"', [], 0, "other", "nothing"),
            # Without silence the folder is the one the dialog shows.
            ("folder_in_the_dialog", [], " /D={other}",
             ["dialog", "wait-text", FOLDER, "{other}", "click", UNZIP] + ok + ["command", CLOSE], 0, "other",
             "dialog"),
            ("folder_in_the_dialog_closed", [], ' /DIR="{other}"',
             ["dialog", "wait-text", FOLDER, "{other}", "command", CLOSE], 1, None, "dialog"),
            # A file that runs unattended takes it as /AUTO's folder.
            ("folder_unattended_file", ["--auto"], ' /DIR="{other}"', [], 0, "other", "dialog"),
            # The refusals of /SILENT come with its other names.
            ("nsis_silent_encrypted", [], " /S", [], 2, None, "nothing"),
            ("inno_silent_encrypted", [], " /VERYSILENT", [], 2, None, "nothing"),
            ("help", [], " /?", ok, 0, None, "help"),
            ("help_word_over_silence", [], " /S /HELP", ok, 0, None, "help"),
            ("help_on_a_silent_file", ["--silent"], " -help", ok, 0, None, "help"),
        ]
        for name, options, tail, commands, code, where, seen in cases:
            with self.subTest(name):
                exe = self.finished(name, *options, encrypted=name.endswith("_encrypted"))
                other = win_path(exe.parent / "my other")
                commands = [other if c == "{other}" else c for c in commands]
                watch = ["watch"] if seen == "nothing" else []
                run = self.bench.drive("timeout", 20000, *watch, "start", quoted(exe) + tail.format(other=other),
                                       *commands, "wait-exit", timeout=60)
                self.assertEqual(run.exit["code"], code, run.report())
                for folder in ("out", "other"):
                    path = exe.parent / ("my other" if folder == "other" else "out")
                    fresh = all((path / n).exists() and (path / n).read_bytes() == d for n, d in ENTRIES.items())
                    self.assertEqual(fresh, where == folder, f"{folder}\n{run.report()}")
                    if where != folder:
                        self.assertFalse(path.exists(), folder)
                if seen == "nothing":
                    self.assertEqual(run.exit["watched"], [], run.report())
                    self.assertEqual(run.exit["windows"], [], run.report())
                if seen == "help":
                    box = run.one("box")
                    self.assertTrue(box["text"].startswith(HELP_START), box["text"])
                    self.assertTrue(box["text"].endswith(HELP_END), box["text"])
                    for switch in ("/AUTO [folder]", "/D=folder (last), /DIR=folder", "/NOAUTO", "-info",
                                   "/?, /HELP"):
                        self.assertIn(switch, box["text"])
                    self.assertEqual(box["caption"], CAPTION)
                    self.assertEqual(box["icon"], "none")
                    self.assertEqual(box["buttons"], ["OK"])
                if seen == "dialog" and name != "folder_unattended_file":
                    self.assertEqual(sum(1 for e in run.events if e.get("event") == "dialog"), 1, run.report())

    def test_unicode_folder(self):
        """A folder on the command line with letters code page 1252 lacks,
        given in Unicode (CreateProcessW): the files land there with their
        names intact; the dialog's field shows it as the code page can, '?'
        for each letter it lacks."""
        entries = dict(ENTRIES)
        entries["Gr\u00fc\u00dfe/\u65e5\u672c.txt"] = b"third\n"
        ok = ["box", "press", "OK"]
        # name, command tail ({u}: the folder), driver commands ({shown}: the
        # folder as the field shows it), what is seen
        cases = [
            ("auto", " /AUTO {u}", [], "dialog"),
            ("auto_quoted", ' /AUTO "{u}"', [], "dialog"),
            ("nsis", " /S /D={u}", [], "nothing"),
            ("inno", ' /VERYSILENT /DIR="{u}"', [], "nothing"),
            ("dialog", " /D={u}", ["dialog", "wait-text", FOLDER, "{shown}", "click", UNZIP] + ok + ["command", CLOSE],
             "dialog"),
        ]
        for name, tail, commands, seen in cases:
            with self.subTest(name):
                work = self.bench.new_dir(f"unicode_{name}")
                archive = dialogkit.make_zip(work / "archive.zip", entries)
                exe = dialogkit.winebench.make_sfx(work / f"{name}.exe", archive, "--folder", ".\\out")
                target = work / "\u0141ukasz \u65e5\u672c" / "out"
                u = win_path(target)
                shown = u.replace("\u0141", "?").replace("\u65e5", "?").replace("\u672c", "?")
                commands = [shown if c == "{shown}" else c for c in commands]
                watch = ["watch"] if seen == "nothing" else []
                run = self.bench.drive("timeout", 20000, *watch, "wide", "start", quoted(exe) + tail.format(u=u),
                                       *commands, "wait-exit", timeout=60)
                self.assertEqual(run.exit["code"], 0, run.report())
                got = {str(p.relative_to(target)): p.read_bytes() for p in target.rglob("*") if p.is_file()}
                self.assertEqual(got, entries, run.report())
                # Nothing under the name the code page shows, nor in the proposed folder.
                self.assertEqual(sorted(p.name for p in work.iterdir()),
                                 sorted(["archive.zip", exe.name, "\u0141ukasz \u65e5\u672c"]))
                if seen == "nothing":
                    self.assertEqual(run.exit["watched"], [], run.report())


if __name__ == "__main__":
    unittest.main()
