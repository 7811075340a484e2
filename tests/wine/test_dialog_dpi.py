"""The dialogs at 96, 144 and 192 pixels per inch (Wine's LogPixels): the
main dialog, the password dialog, a message box and the meter during a run
held by the overwrite question. In each, every visible control's text fits
the control, measured inside the program with the control's own font, and
no two visible controls overlap; during the run the current file is named
in the status line, in the dialog's text colour above the bar. Screenshots
of each go to build/wine-dpi/ (screenshots.py puts the main dialog's into
docs/ for the README)."""

import os
import unittest
from collections import Counter
from itertools import combinations

import dialogkit
import screenshots
import winebench
from dialogkit import CAPTION, CLOSE, METER, STATUS, UNZIP, WindowLog, quoted
from test_dialog_meter import read_ppm
from winebench import win_path

SHOTS = winebench.REPO / "build" / "wine-dpi"
DPIS = (96, 144, 192)
DESKTOP_KEY = "HKCU\\Control Panel\\Desktop"
IDCANCEL = 2
EXIT_DECLINED = 1
COLOR_BTNFACE, COLOR_BTNTEXT = 15, 18
SS_TYPEMASK, SS_ICON = 0x1F, 0x3
BS_TYPEMASK, CHECK_KINDS = 0xF, (2, 3, 4, 5, 6, 9)     # check boxes and radio buttons
BIG = os.urandom(600 << 10)       # puts the end record past 0x80000: the meter shows at once


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def dpi_setting(bench, dpi):
    """LogPixels for every program started from now on in the bench's prefix."""
    bench.reg_add(DESKTOP_KEY, "LogPixels", dpi, "REG_DWORD")


class DpiLayout(dialogkit.DialogScenario):
    uses_hook = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        SHOTS.mkdir(parents=True, exist_ok=True)

    def tearDown(self):
        dpi_setting(self.bench, 96)

    def shoot(self, events, name):
        """The window whose rect the events report, saved as name."""
        screenshots.screenshot(self.bench, [next(e["window"] for e in events if e["event"] == "rect")], SHOTS / name)

    def assertLaidOut(self, layout, what):
        """Every visible control inside the window, its text fitting it, and
        no two of them overlapping."""
        window, controls = layout[0], layout[1:]
        shown = [c for c in controls if c.visible]
        self.assertTrue(shown, what)
        for c in shown:
            with self.subTest(what=what, control=c.id):
                left, top, right, bottom = c.rect
                self.assertTrue(window.rect[0] <= left < right <= window.rect[2] and
                                window.rect[1] <= top < bottom <= window.rect[3], f"{c} outside {window}")
                if not c.text:
                    continue
                width, height = c.client
                text_width, text_height = c.text_size
                kind = c.cls.lower()
                if kind == "button" and (c.style & BS_TYPEMASK) in CHECK_KINDS:
                    width -= c.check + 2              # the text starts right of the mark
                elif kind == "button":
                    width, height = width - 4, height - 2    # inside the frame
                elif kind == "edit":
                    width = text_width                # an edit scrolls its text sideways
                self.assertLessEqual(text_width, width, f"{c} is cut at the side")
                self.assertLessEqual(text_height, height, f"{c} is cut at the bottom")
        # A message box without an icon keeps the icon's static, empty, where
        # the system lays out its buttons.
        drawn = [c for c in shown if not (c.cls.lower() == "static" and c.style & SS_TYPEMASK == SS_ICON)]
        for a, b in combinations(drawn, 2):
            self.assertFalse(overlap(a.rect, b.rect), f"{what}: {a} overlaps {b}")

    def test_dialogs_at_each_resolution(self):
        for dpi in DPIS:
            with self.subTest(dpi=dpi):
                dpi_setting(self.bench, dpi)
                sizes = self.check_main_dialog_and_run(dpi)
                self.check_password_dialog(dpi)
                # The dialog grows with the resolution, its font with it.
                # (Wine draws a program unaware of the resolution at the
                # same size: the manifest's declaration is checked by
                # tests/e2e/run_resources.py.)
                if dpi == DPIS[0]:
                    base = sizes
                else:
                    for got, at_96 in zip(sizes, base):
                        self.assertAlmostEqual(got / at_96, dpi / 96, delta=0.2)

    def check_main_dialog_and_run(self, dpi):
        """The main dialog, then the overwrite question with the meter behind
        it; the size of the main dialog's client area."""
        exe = self.sfx({"Data/catalogue.dat": BIG, "Readme.txt": b"new\r\n"}, stored=True,
                       folder=".\\out", name="QuobixDemo.exe")
        (exe.parent / "out").mkdir()
        (exe.parent / "out" / "Readme.txt").write_bytes(b"old\r\n")
        log_env, log = self.window_log(exe)
        driver = dialogkit.BackgroundDrive(self.bench, log_env + ["start", quoted(exe), "timeout", 60000, "wait-exit"])
        title = self.title(exe)

        events = self.probe("timeout", 30000, "find", title, "idle", "layout", "rect", 0)
        main = WindowLog(log).layouts()[-1]
        self.shoot(events, f"main-dialog-{dpi}.png")

        events = self.probe("find", title, "click", UNZIP, "timeout", 30000, "find", CAPTION, "idle", "layout",
                            "rect", 0)
        box = WindowLog(log).layouts()[-1]
        self.assertIn("Readme.txt", next(c.text for c in box if c.id == 0xFFFF))
        self.shoot(events, f"box-{dpi}.png")

        # The question held the run: the box goes off the screen, and the
        # dialog behind it shows the meter with the current file above it.
        events = self.probe("find", CAPTION, "move", 4000, 4000, "find", title, "idle", "layout",
                            "get-text", STATUS, "capture", STATUS, win_path(exe.parent / "status.ppm"),
                            "syscolor", COLOR_BTNFACE, "syscolor", COLOR_BTNTEXT, "rect", 0)
        running = WindowLog(log).layouts()[-1]
        self.shoot(events, f"progress-{dpi}.png")
        self.probe("find", CAPTION, "command", IDCANCEL)
        self.assertEqual(driver.finish().exit["code"], EXIT_DECLINED)     # Cancel at the question

        self.assertLaidOut(main, f"main dialog at {dpi}")
        self.assertLaidOut(box, f"box at {dpi}")
        self.assertLaidOut(running, f"run at {dpi}")
        placed = {c.id: c for c in running}
        self.assertTrue(placed[METER].visible and placed[STATUS].visible)
        self.assertLessEqual(placed[STATUS].rect[3], placed[METER].rect[1], "the name is above the bar")
        # The entry the question is about.
        self.assertEqual(next(e["text"] for e in events if e["event"] == "text"), "Unzipping Readme.txt")
        # Drawn in the dialog's text colour on its face, not across the bar.
        face, ink = [tuple(bytes.fromhex(e["color"][1:])) for e in events if e["event"] == "syscolor"]
        _, _, rows = read_ppm(exe.parent / "status.ppm")
        colours = Counter(p for row in rows for p in row)
        self.assertEqual(colours.most_common(1)[0][0], face)
        self.assertIn(ink, colours)
        return main[0].client

    def check_password_dialog(self, dpi):
        work = self.bench.new_dir(f"password-{dpi}")
        archive = dialogkit.make_encrypted_zip(work / "locked.zip", {"a.txt": b"a"}, "secret")
        exe = winebench.make_sfx(work / "locked.exe", archive, "--folder", ".\\out")
        log_env, log = self.window_log(exe)
        driver = dialogkit.BackgroundDrive(self.bench, log_env + ["start", quoted(exe), "timeout", 60000, "wait-exit"])
        events = self.probe("timeout", 30000, "find", self.title(exe), "click", UNZIP,
                            "find", f"{CAPTION} - Password", "idle", "layout", "rect", 0)
        password = WindowLog(log).layouts()[-1]
        self.shoot(events, f"password-{dpi}.png")
        self.probe("find", f"{CAPTION} - Password", "command", IDCANCEL, "find", self.title(exe), "command", CLOSE)
        self.assertEqual(driver.finish().exit["code"], EXIT_DECLINED)     # closed without a run
        self.assertLaidOut(password, f"password dialog at {dpi}")


if __name__ == "__main__":
    unittest.main()
