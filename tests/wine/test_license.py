"""The licence page of a file built with mksfx --license, in the real
program under Wine: it comes after the introduction and before the main
dialog, shows the publisher's text (read back from the edit control), has
Decline as its default button; every way of declining (the button, Enter,
Escape, the close box) ends with exit code 1 and writes nothing, Accept
leads to the main dialog and the files, and unattended and silent runs never
show it."""

import shutil
import unittest

import winebench
from winebench import make_sfx, make_zip, win_path

CAPTION = "Quobix Self-Extractor"
LICENSE_TEXT, ACCEPT, DECLINE = 301, 302, 2
UNZIP, CLOSE, FOLDER = 1, 2, 106
VK_RETURN, VK_ESCAPE = 0x0D, 0x1B
WM_CLOSE = 0x10
WS_VSCROLL, ES_MULTILINE, ES_READONLY = 0x00200000, 0x4, 0x800

FILES = {"readme.txt": b"hello\r\n", "sub/data.bin": bytes(range(256))}
INTRO = "Welcome to Foo."
# Lines long and many enough to scroll, a letter of code page 1252 beyond
# ASCII, and the three kinds of line end a licence file may have.
LICENSE_LINES = ["Licence agreement for Foo", "", "1. The café may use Foo on any number of machines."] + [
    f"{n}. Clause {n}: the quick brown fox jumps over the lazy dog." for n in range(2, 40)]


def controls(dialog):
    return {c["id"]: c for c in dialog["controls"]}


class LicensePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        winebench.require_stub()
        cls.bench = winebench.current()
        folder = cls.bench.new_dir(cls.__name__)
        cls.zip = make_zip(folder / "files.zip", FILES)
        cls.license = folder / "license.txt"
        text = "\n".join(LICENSE_LINES[:10]) + "\r\n" + "\r".join(LICENSE_LINES[10:]) + "\n"
        cls.license.write_bytes(text.encode("utf-8"))
        # What the edit control holds: every line end CRLF.
        cls.shown = "\r\n".join(LICENSE_LINES) + "\r\n"

    def build(self, name, *options):
        """A finished file NAME.exe that proposes the folder NAME/out."""
        folder = self.bench.new_dir(name)
        out = folder / "out"
        exe = make_sfx(folder / (name + ".exe"), self.zip, "--folder", win_path(out), "--license",
                       str(self.license), *options)
        return exe, out

    def assertNothingWritten(self, out):
        self.assertFalse(out.exists(), "declining writes nothing")

    def assertExtracted(self, out):
        for name, data in FILES.items():
            self.assertEqual((out / name).read_bytes(), data, name)

    def test_the_page_after_the_introduction_then_accept_leads_to_the_files(self):
        exe, out = self.build("accept", "--intro", INTRO)
        run = self.bench.drive("start", f'"{win_path(exe)}"', "box", "press", "OK",
                               "dialog", "click", ACCEPT, "wait-gone",
                               "dialog", "click", UNZIP, "box", "press", "OK", "dialog", "command", CLOSE,
                               "wait-exit")
        kinds = [e["event"] for e in run.events if e["event"] in ("box", "dialog")]
        self.assertEqual(kinds, ["box", "dialog", "dialog", "box", "dialog"], run.report())
        intro, page = run.boxes[0], run.of("dialog")[0]
        self.assertEqual(intro["text"], INTRO)

        # The page: the main dialog's title, the text read-only and scrolling,
        # Decline the default button, the focus on the text.
        self.assertEqual(page["title"], f"{CAPTION} - {exe.name}")
        c = controls(page)
        self.assertEqual(sorted(c), [DECLINE, LICENSE_TEXT, ACCEPT])
        self.assertEqual(c[LICENSE_TEXT]["text"], self.shown)
        style = int(c[LICENSE_TEXT]["style"], 16)
        self.assertEqual(style & (WS_VSCROLL | ES_MULTILINE | ES_READONLY), WS_VSCROLL | ES_MULTILINE | ES_READONLY)
        self.assertEqual((c[ACCEPT]["text"], c[ACCEPT]["default"]), ("&Accept", False))
        self.assertEqual((c[DECLINE]["text"], c[DECLINE]["default"]), ("&Decline", True))
        self.assertEqual(page["defid"], DECLINE)
        self.assertEqual(page["focus"], LICENSE_TEXT)

        main = run.of("dialog")[1]
        self.assertIn(FOLDER, controls(main), "the main dialog follows the page")
        self.assertEqual(run.boxes[1]["text"], "2 file(s) unzipped successfully")
        self.assertEqual(run.exit["code"], 0)
        self.assertExtracted(out)

    def test_every_way_of_declining_writes_nothing_and_exits_1(self):
        # name, extra mksfx options, what the driver does on the page, the
        # page's title (None: the file's own)
        cases = [
            ("decline_button", [], ["click", DECLINE], None),
            ("enter_in_the_text", [], ["key", LICENSE_TEXT, VK_RETURN], None),
            ("escape", [], ["key", LICENSE_TEXT, VK_ESCAPE], None),
            ("close_box", [], ["post", 0, WM_CLOSE, 0, 0], None),
            ("title_from_caption", ["--caption", "Setup of Foo", "--title-from-caption"], ["click", DECLINE],
             "Setup of Foo"),
        ]
        for name, options, action, title in cases:
            with self.subTest(name):
                exe, out = self.build(name, *options)
                run = self.bench.drive("start", f'"{win_path(exe)}"', "dialog", *action, "wait-exit")
                page = run.one("dialog")
                self.assertIn(LICENSE_TEXT, controls(page))
                self.assertEqual(page["title"], title or f"{CAPTION} - {exe.name}")
                self.assertEqual(run.exit["code"], 1, run.report())
                self.assertEqual(run.exit["windows"], [], "nothing after declining")
                self.assertNothingWritten(out)

    def test_unattended_and_silent_runs_show_no_page_and_extract(self):
        # name, extra mksfx options, command tail
        cases = [
            ("auto_switch", [], " /AUTO"),
            ("silent_switch", [], " /SILENT"),
            ("auto_build", ["--auto"], ""),
            ("silent_build", ["--silent"], ""),
        ]
        for name, options, tail in cases:
            with self.subTest(name):
                exe, out = self.build(name, *options)
                run = self.bench.drive("start", f'"{win_path(exe)}"{tail}', "timeout", 30000, "wait-exit",
                                       timeout=60)
                self.assertEqual(run.exit["code"], 0, run.report())
                for window in run.exit["windows"]:
                    self.assertNotIn(LICENSE_TEXT, controls(window) if "controls" in window else {}, run.report())
                self.assertExtracted(out)
                shutil.rmtree(out)


if __name__ == "__main__":
    unittest.main()
