"""The publisher's own brand (mksfx --own-brand) in the real program: no
window or box names Quobix, every caption is the publisher's title, About
and Help show the publisher's texts, and the buttons close up where Run
Quobix was. The same file without the option keeps the product's texts."""

import subprocess
import unittest

import dialogkit
from dialogkit import ABOUT, ARCHIVER, CLOSE, FOLDER, HELP, UNZIP, quoted
from winebench import win_path

TITLE = "Widgetron Setup"
BRAND = ("--own-brand", "--caption", TITLE, "--product-name", "Widgetron", "--product-version", "2.5",
         "--company", "Widgetron Ltd.")
ABOUT_TEXT = "Widgetron\nVersion 2.5\n\nWidgetron Ltd."
HELP_TEXT = ('To unzip all files, press the "Unzip" button. They are unzipped into the folder named in the '
             '"Unzip to folder" field, which is created if it does not exist.\n\n'
             "Any standard zip utility can also unzip this file.")
PASSWORD_EDIT, OK = 402, 1
COLUMN = [UNZIP, ARCHIVER, CLOSE, ABOUT, HELP]      # the buttons' column, top to bottom
FILES = {"a.txt": b"new a\n", "b.txt": b"new b\n"}


def texts(event):
    """Every text of a dialog or box event: title or caption, controls, buttons."""
    found = [event.get("title", ""), event.get("caption", ""), event.get("text", "")]
    found += [c["text"] for c in event.get("controls", [])]
    found += event.get("buttons", [])
    return [t for t in found if t]


class OwnBrand(dialogkit.DialogScenario):
    def encrypted_sfx(self, name, *options):
        """A finished file of an archive encrypted with "secret"."""
        work = self.bench.new_dir(self.id().rsplit(".", 1)[-1])
        source = work / "files"
        source.mkdir()
        for entry, data in FILES.items():
            (source / entry).write_bytes(data)
        archive = work / "files.zip"
        subprocess.run(["zip", "-q", "-P", "secret", str(archive), *FILES], cwd=source, check=True, timeout=60)
        return dialogkit.winebench.make_sfx(work / name, archive, *options)

    def column(self, exe, ids):
        """The main dialog as it came up and the window rectangles of the
        buttons ids."""
        run = self.bench.drive("start", quoted(exe), "dialog", *[a for i in ids for a in ("rect", i)],
                               "command", CLOSE, "wait-exit")
        self.assertEqual(run.exit["code"], 1)
        return run.of("dialog")[0], [e["window"] for e in run.of("rect")]

    def test_no_window_or_box_names_the_product(self):
        exe = self.encrypted_sfx("widgetron-setup.exe", *BRAND)
        out = exe.parent / "out"
        out.mkdir()
        (out / "a.txt").write_bytes(b"old\n")
        run = self.bench.drive(
            "start", quoted(exe), "dialog",
            "click", HELP, "box", "press", "OK", "dialog",
            "click", ABOUT, "box", "press", "OK", "dialog",
            "set-text", FOLDER, "", "click", UNZIP, "box", "press", "OK", "dialog",
            "set-text", FOLDER, win_path(out), "click", UNZIP,
            "dialog-title", TITLE, "type", PASSWORD_EDIT, "secret", "send-command", OK,
            "box", "press", "NO", "box", "press", "OK", "dialog", "command", CLOSE, "wait-exit")
        help_box, about_box, error_box, question, report = run.boxes
        self.assertEqual(help_box["text"], HELP_TEXT)
        self.assertEqual(about_box["text"], ABOUT_TEXT)
        self.assertEqual(error_box["text"], "No folder specified.")
        self.assertEqual(error_box["icon"], "error")
        self.assertEqual(question["text"], f"File {win_path(out)}\\a.txt already exists.  Overwrite file?")
        self.assertEqual(report["text"], "1 file(s) unzipped successfully")
        for box in run.boxes:
            self.assertEqual(box["caption"], TITLE, box["text"])
        dialogs = run.of("dialog")
        main = dialogs[0]
        self.assertEqual(main["title"], f"{TITLE} - {exe.name}")
        self.assertEqual([d["title"] for d in dialogs if d["title"] != main["title"]], [TITLE], "the password dialog")
        self.assertNotIn(ARCHIVER, {c["id"] for c in main["controls"]})
        shown = [t for event in dialogs + run.boxes for t in texts(event)]
        self.assertIn("&About", shown)
        self.assertEqual([t for t in shown if "quobix" in t.lower()], [])
        self.assertEqual((out / "a.txt").read_bytes(), b"old\n")
        self.assertEqual((out / "b.txt").read_bytes(), FILES["b.txt"])

        # -info, before any dialog.
        info = self.bench.drive("start", quoted(exe) + " -info", "box", "press", "OK", "wait-exit").one("box")
        self.assertEqual(info["caption"], TITLE)
        self.assertNotIn("quobix", info["text"].lower())

    def test_buttons_close_up_where_run_quobix_was(self):
        branded_ids = [UNZIP, CLOSE, ABOUT, HELP]
        plain_dialog, plain = self.column(self.sfx(FILES, "--caption", TITLE), COLUMN)
        branded_dialog, branded = self.column(self.sfx(FILES, *BRAND), branded_ids)
        # Without the option: Run Quobix is there, with its text.
        buttons = {c["id"]: c for c in plain_dialog["controls"] if c["class"] == "Button"}
        self.assertEqual(buttons[ARCHIVER]["text"], "Run &Quobix")
        self.assertTrue(buttons[ARCHIVER]["visible"])
        self.assertEqual(plain_dialog["title"], f"{dialogkit.CAPTION} - setup.exe")
        # With it: the button is gone, and each button below takes the place
        # of the one above, so the four keep the spacing of five and the
        # dialog its size.
        buttons = {c["id"]: c for c in branded_dialog["controls"] if c["class"] == "Button"}
        self.assertNotIn(ARCHIVER, buttons)
        self.assertTrue(all(buttons[i]["visible"] for i in branded_ids))
        self.assertEqual(branded, plain[:4])
        # Equal steps, to the pixel that rounding dialog units leaves, and
        # none with room for a button between.
        steps = [b[1] - a[1] for a, b in zip(branded, branded[1:])]
        height = branded[0][3] - branded[0][1]
        self.assertLessEqual(max(steps) - min(steps), 1, steps)
        self.assertLess(max(steps), 2 * height, steps)
        self.assertEqual(branded_dialog["rect"], plain_dialog["rect"])


if __name__ == "__main__":
    unittest.main()
