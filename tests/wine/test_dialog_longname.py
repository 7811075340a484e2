"""A long entry name on the status line, with the meter hidden and with the
meter shown below it, read back from the screen: one line that keeps the end of the name, with "..." where its start
gave way, drawn whole inside the control (never wrapped out of sight, never
cut off at the edges)."""

import os
import unittest
from collections import Counter

import dialogkit
from dialogkit import BLANK_LINE, CAPTION, CLOSE, METER, STATUS, UNZIP, WM_LBUTTONDOWN, quoted
from test_dialog_meter import read_ppm
from winebench import win_path

LONG = "quarterly-report-" + "-".join(["section"] * 16) + "-appendix-final.txt"


def ink_columns(image):
    """Columns holding any pixel that differs clearly from the colour most
    common in its own column (the background there)."""
    width, height, rows = image
    columns = []
    for x in range(width):
        column = [rows[y][x] for y in range(height)]
        background = Counter(column).most_common(1)[0][0]
        if any(max(abs(a - b) for a, b in zip(p, background)) > 60 for p in column):
            columns.append(x)
    return columns


class LongNames(dialogkit.DialogScenario):
    def assertDrawnWhole(self, image, margin):
        width = image[0]
        ink = ink_columns(image)
        self.assertTrue(ink, "nothing drawn")
        self.assertGreaterEqual(ink[0], margin, "the text runs off the left edge")
        self.assertLess(ink[-1], width - margin, "the text runs off the right edge")
        self.assertGreater(ink[-1] - ink[0], width // 2, "the line shows more than a word")

    def test_status_line(self):
        # The second, long entry exists: its question holds the run while
        # the status line names it.
        exe = self.sfx({"a.txt": b"a\n", LONG: b"long\n"}, folder=".\\out")
        (exe.parent / "out").mkdir()
        (exe.parent / "out" / LONG).write_bytes(b"old")
        shot = exe.parent / "status.ppm"
        background = dialogkit.BackgroundDrive(self.bench, [
            "start", quoted(exe), "dialog", "click", UNZIP, "box", "wait-text", BLANK_LINE, "done",
            "press", "NO", "box", "press", "OK", "dialog", "command", CLOSE, "wait-exit"])
        events = self.probe("timeout", 30000, "find", CAPTION, "find", self.title(exe),
                            "get-text", STATUS, "capture", STATUS, win_path(shot), "set-text", BLANK_LINE, "done")
        run = background.finish(timeout=60)
        self.assertIn("already exists", run.boxes[0]["text"])
        text = [e["text"] for e in events if e["event"] == "text"][0]
        self.assertTrue(text.startswith("Unzipping ..."), text)
        tail = text[len("Unzipping ..."):]
        self.assertGreater(len(tail), 20, text)
        self.assertTrue(LONG.endswith(tail), text)
        self.assertDrawnWhole(read_ppm(shot), 1)
        self.assertEqual((exe.parent / "out" / LONG).read_bytes(), b"old")
        self.assertEqual((exe.parent / "out" / "a.txt").read_bytes(), b"a\n")

    def test_status_line_above_the_meter(self):
        # Without the whole-archive check, whose line the question would
        # otherwise hold.
        exe = self.sfx({LONG: os.urandom(2 << 20)}, "--no-archive-crc", folder=".\\out", stored=True)
        shot = exe.parent / "status.ppm"
        # A click on the dialog queued behind the one on Unzip: its question
        # holds the run, from the run's first look at its queue on, while
        # the status line names the entry above the meter.
        background = dialogkit.BackgroundDrive(self.bench, [
            "start", quoted(exe), "dialog", "click", UNZIP, "post", 0, WM_LBUTTONDOWN, 1, 0x00100010,
            "timeout", 60000, "box", "wait-text", BLANK_LINE, "done", "press", "NO", "box", "press", "OK",
            "dialog", "command", CLOSE, "wait-exit"])
        events = self.probe("timeout", 30000, "find", CAPTION, "find", self.title(exe), "wait-visible", METER, 1,
                            "get-text", STATUS, "capture", STATUS, win_path(shot), "set-text", BLANK_LINE, "done")
        run = background.finish(timeout=120)
        self.assertEqual(run.boxes[0]["text"], "Abort unzip operation?")
        text = [e["text"] for e in events if e["event"] == "text"][0]
        self.assertTrue(text.startswith("Unzipping ...") and LONG.endswith(text[len("Unzipping ..."):]), text)
        self.assertDrawnWhole(read_ppm(shot), 1)
        self.assertEqual(run.exit["code"], 0)


if __name__ == "__main__":
    unittest.main()
