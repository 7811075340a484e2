"""The progress meter's painting, read back from the screen: the done part
in the highlight colour, the rest in the highlight-text colour, and nothing
else (the status line above it names the file)."""

import unittest

import dialogkit
from dialogkit import (CLOSE, COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT, METER, MTM_GETPOS, MTM_GETRANGE, MTM_SETPOS,
                       MTM_SETRANGE, quoted)
from winebench import win_path


def read_ppm(path):
    data = path.read_bytes()
    magic, size, depth, pixels = data.split(b"\n", 3)
    assert magic == b"P6" and depth == b"255", path
    width, height = map(int, size.split())
    rows = [[tuple(pixels[3 * (y * width + x):3 * (y * width + x) + 3]) for x in range(width)]
            for y in range(height)]
    return width, height, rows


def colour(hex_text):
    return tuple(bytes.fromhex(hex_text[1:]))


class MeterPainting(dialogkit.DialogScenario):
    def capture_states(self, states):
        """Shows the meter of a fresh dialog and captures it first as
        created, then after each (message, value) of states."""
        exe = self.sfx({"a.txt": b"a"}, folder="C:\\out")
        shots = exe.parent
        background = dialogkit.BackgroundDrive(self.bench, ["start", quoted(exe), "dialog",
                                                            "wait-text", dialogkit.BLANK_LINE, "done",
                                                            "command", CLOSE, "wait-exit"])
        commands = ["find", self.title(exe), "syscolor", COLOR_HIGHLIGHT, "syscolor", COLOR_HIGHLIGHTTEXT,
                    "idle", "show", METER, 1, "idle", "send", METER, MTM_GETRANGE, 0, 0, "send", METER, MTM_GETPOS, 0, 0,
                    "capture", METER, win_path(shots / "meter-0.ppm")]
        for n, (message, value) in enumerate(states, 1):
            commands += ["send", METER, message, value, 0, "capture", METER, win_path(shots / f"meter-{n}.ppm")]
        events = self.probe(*commands, "set-text", dialogkit.BLANK_LINE, "done")
        background.finish()
        highlight, highlight_text = [colour(e["color"]) for e in events if e["event"] == "syscolor"]
        self.assertNotEqual(highlight, highlight_text)
        fresh = [e["result"] for e in events if e["event"] == "sent"][:2]
        images = [read_ppm(shots / f"meter-{n}.ppm") for n in range(len(states) + 1)]
        return fresh, highlight, highlight_text, images

    def assertPainted(self, image, done_width, highlight, highlight_text):
        # Every row alike: done colour up to the bar's end, rest colour from there.
        width, height, rows = image
        expected = [highlight if x < done_width else highlight_text for x in range(width)]
        for y in range(height):
            self.assertEqual(rows[y], expected, f"row {y}: bar end at {done_width} of {width}")

    def test_positions_and_ranges(self):
        # message, value, done part in hundredths of the width (one after
        # the other: each keeps what the earlier ones set)
        states = [
            (MTM_SETPOS, 0, 0),
            (MTM_SETPOS, 50, 50),
            (MTM_SETPOS, 100, 100),
            (MTM_SETRANGE, 400, 25),      # position 100 of 400
            (MTM_SETPOS, 800, 100),       # not clamped: twice the range paints full
            (MTM_SETRANGE, 0, 0),         # range 0: an empty bar
        ]
        fresh, highlight, highlight_text, images = self.capture_states([(m, v) for m, v, _ in states])
        self.assertEqual(fresh, [100, 50])
        width = images[0][0]
        self.assertPainted(images[0], width * 50 // 100, highlight, highlight_text)
        for (message, value, hundredths), image in zip(states, images[1:]):
            with self.subTest(message=hex(message), value=value):
                self.assertPainted(image, min(width, width * hundredths // 100), highlight, highlight_text)


if __name__ == "__main__":
    unittest.main()
