"""The password dialog and decryption in the real program: the dialog as
shown, OK with an empty field, Cancel, right and wrong passwords on archives
from Info-ZIP zip and 7-Zip (data descriptors: the check byte comes from the
time) and on crafted ones without descriptors (from the CRC), a password with
bytes above 127 typed on code page 1252, and the dialog on code page 932.

Each scenario runs one driver, which starts the program once per archive."""

import shutil
import struct
import subprocess
import zlib
from pathlib import Path

import dialogkit
from dialogkit import CAPTION, CLOSE, FOLDER, OVERWRITE, STATUS, UNZIP, quoted
from test_dialog_main import japanese_locale
import winebench
from winebench import win_path

PASSWORD_TITLE = "Quobix Self-Extractor - Password"
PASSWORD_TEXT, PASSWORD_EDIT, OK, CANCEL = 401, 402, 1, 2
VK_RETURN, VK_ESCAPE = 0x0D, 0x1B
WS_BORDER, WS_EX_CLIENTEDGE = 0x00800000, 0x200
DOS_TIME, DOS_DATE = 0x20A3, 0x2A43       # 04:05:06, 2001-02-03

FILES = {
    "a.txt": b"the first secret\n" * 30,
    "docs/b.txt": bytes(range(256)) * 20,
}


# ---------------------------------------------------------------- crafted archives

def _crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


CRC_TABLE = _crc_table()


class ZipKeys:
    def __init__(self, password):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for b in password:
            self.update(b)

    def update(self, b):
        k0, k1, k2 = self.k
        k0 = CRC_TABLE[(k0 ^ b) & 0xFF] ^ (k0 >> 8)
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = CRC_TABLE[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8)
        self.k = [k0, k1, k2]

    def encrypt(self, plain):
        out = bytearray()
        for p in plain:
            t = (self.k[2] | 2) & 0xFFFF
            out.append(p ^ (((t * (t ^ 1)) >> 8) & 0xFF))
            self.update(p)
        return bytes(out)


def crafted_zip(path, entries):
    """A ZIP written byte by byte: entries are (name, data, password bytes or
    None, descriptor), deflated. Without a descriptor the check byte is the
    CRC's high byte, with one the time's; the header's other 11 bytes are
    fixed, so a wrong password fails the same way on every run."""
    local, central = bytearray(), bytearray()
    for name, data, password, descriptor in entries:
        crc = zlib.crc32(data)
        packed = zlib.compress(data, 9)[2:-4]
        flags = (1 if password else 0) | (8 if descriptor else 0)
        if password:
            check = DOS_TIME >> 8 if descriptor else crc >> 24
            packed = ZipKeys(password).encrypt(bytes(range(7, 18)) + bytes([check]) + packed)
        fixed = struct.pack("<HHHHHIIIHH", 20, flags, 8, DOS_TIME, DOS_DATE, crc, len(packed), len(data),
                            len(name), 0)
        offset = len(local)
        local += b"PK\x03\x04" + fixed + name.encode() + packed
        if descriptor:
            local += b"PK\x07\x08" + struct.pack("<III", crc, len(packed), len(data))
        central += b"PK\x01\x02" + struct.pack("<H", 20) + fixed + struct.pack("<HHHII", 0, 0, 0, 0, offset)
        central += name.encode()
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries), len(central), len(local), 0)
    Path(path).write_bytes(bytes(local + central + end))
    return Path(path)


def tool_zip(path, files, command):
    """An archive made by an archiver run in a folder holding files."""
    source = path.parent / (path.stem + ".src")
    for name, data in files.items():
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        (source / name).write_bytes(data)
    r = subprocess.run(command + [str(path)] + list(files), cwd=source, capture_output=True, timeout=60)
    if r.returncode != 0:
        raise AssertionError(f"{command} failed: {r.stdout}{r.stderr}")
    return path


def local_flags(path):
    """The flags of the first local header of an archive."""
    return struct.unpack("<H", Path(path).read_bytes()[6:8])[0]


class Passwords(dialogkit.DialogScenario):
    uses_hook = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for tool in ("zip", "7z"):
            if not shutil.which(tool):
                raise AssertionError(f"{tool} is not installed (scripts/setup.sh)")

    def finished(self, archive, name="setup.exe"):
        work = self.bench.new_dir(Path(archive).stem)
        return winebench.make_sfx(work / name, archive)

    def archive_dir(self):
        return self.bench.new_dir(self.id().rsplit(".", 1)[-1] + "-zip")

    def unzip_with(self, exe, typed, out, more=(), enter="type", ok=("send-command", OK)):
        """Driver commands: start exe, Unzip into out, type the password
        (or set it, with enter="set-text"), OK (or the commands in ok), the
        report box, then more commands, Close."""
        return ["start", quoted(exe), "dialog", "set-text", FOLDER, win_path(out), "click", UNZIP,
                "dialog-title", PASSWORD_TITLE, enter, PASSWORD_EDIT, typed, *ok,
                "box", "press", "OK", "dialog", *more, "command", CLOSE, "wait-exit"]

    def assertIdle(self, dialog):
        """Back in the main dialog: Unzip enabled, Close the default."""
        c = {c["id"]: c for c in dialog["controls"]}
        self.assertEqual(dialog["title"].split(" - ")[0], CAPTION)
        self.assertEqual(dialog["defid"], CLOSE)
        self.assertTrue(c[CLOSE]["default"])
        self.assertFalse(c[UNZIP]["default"])
        self.assertTrue(c[UNZIP]["enabled"])

    def test_dialog_as_shown_empty_ok_and_cancel(self):
        folder = self.archive_dir()
        archive = tool_zip(folder / "zipped.zip", FILES, ["zip", "-q", "-P", "secret"])
        exe = self.finished(archive)
        out = exe.parent / "out"
        run = self.bench.drive("start", quoted(exe), "dialog", "set-text", FOLDER, win_path(out),
                               "click", UNZIP, "dialog-title", PASSWORD_TITLE,
                               "send-command", OK, "dialog-title", PASSWORD_TITLE,
                               "command", CANCEL, "wait-gone", "dialog", "wait-enabled", UNZIP, "dialog",
                               "command", CLOSE, "wait-exit")
        main, shown, after_empty_ok, _, after_cancel = run.of("dialog")

        self.assertEqual(shown["title"], PASSWORD_TITLE)
        # WS_CLIPSIBLINGS is the window manager's own for every popup.
        self.assertEqual(int(shown["style"], 16) & ~0x04000000, 0x90C800C4)
        self.assertEqual(shown["owner"]["title"], main["title"])
        self.assertFalse(shown["owner"]["enabled"])
        self.assertEqual(shown["focus"], PASSWORD_EDIT)
        self.assertEqual(shown["defid"], OK)
        # The dialog manager draws an edit's WS_BORDER as a sunken client
        # edge; either form is the template's border.
        def style(c):
            value, extended = int(c["style"], 16), int(c["exstyle"], 16)
            if c["class"].lower() == "edit" and extended & WS_EX_CLIENTEDGE:
                value |= WS_BORDER
            return value
        controls = [(c["id"], c["class"].lower(), c["text"], style(c), c["visible"], c["enabled"])
                    for c in shown["controls"]]
        self.assertEqual(controls, [
            (PASSWORD_TEXT, "static",
             "This self-extracting Zip file is password protected.\n\nPlease type the &password:",
             0x50020000, True, True),
            (PASSWORD_EDIT, "edit", "", 0x508100A0, True, True),
            (OK, "button", "OK", 0x50010001, True, True),
            (CANCEL, "button", "Cancel", 0x50010000, True, True),
        ])
        left, top, right, bottom = shown["rect"]
        width, height = shown["screen"]
        self.assertEqual((left, top), ((width - (right - left)) // 2, (height - (bottom - top)) // 2))

        # OK with nothing typed leaves the dialog as it was.
        self.assertTrue(run.one("sent-command")["open"])
        self.assertEqual(after_empty_ok["hwnd"], shown["hwnd"])
        self.assertEqual(after_empty_ok["focus"], PASSWORD_EDIT)

        # Cancel: back to the main dialog, nothing unzipped, no box.
        self.assertIdle(after_cancel)
        self.assertEqual({c["id"]: c for c in after_cancel["controls"]}[STATUS]["text"], "")
        self.assertEqual(run.boxes, [])
        self.assertFalse(out.exists())
        self.assertEqual(run.exit["code"], 1, "closed without a completed run")

    def test_right_passwords(self):
        folder = self.archive_dir()
        cp1252 = "p\u00e4\u00df"            # bytes 70 E4 DF in code page 1252
        long_password = "".join(chr(0x21 + i % 90) for i in range(254))
        crafted_files = dict(FILES, **{"plain.txt": b"not encrypted\n"})
        cases = [
            # name, archive, typed, files, descriptor expected
            ("zip -P", tool_zip(folder / "zipped.zip", FILES, ["zip", "-q", "-P", "secret"]), "secret", FILES, True),
            ("7z ZipCrypto", tool_zip(folder / "seven.zip", FILES,
                                      ["7z", "a", "-bd", "-tzip", "-psecret", "-mem=ZipCrypto"]), "secret", FILES,
             False),
            ("crafted", crafted_zip(folder / "crafted.zip",
                                    [("a.txt", FILES["a.txt"], b"secret", False),
                                     ("docs/b.txt", FILES["docs/b.txt"], b"secret", False),
                                     ("plain.txt", crafted_files["plain.txt"], None, False)]),
             "secret", crafted_files, False),
            ("cp1252", tool_zip(folder / "cp1252.zip", FILES, ["zip", "-q", "-P", cp1252.encode("cp1252")]),
             cp1252, FILES, True),
            ("254 of 300", crafted_zip(folder / "long.zip",
                                       [(n, d, long_password.encode(), True) for n, d in FILES.items()]),
             long_password + "x" * 46, FILES, True),
        ]
        commands, outs = [], []
        for name, archive, typed, files, descriptor in cases:
            self.assertEqual(bool(local_flags(archive) & 8), descriptor, name)
            self.assertEqual(local_flags(archive) & 1, 1, name)
            exe = self.finished(archive)
            out = exe.parent / "out"
            outs.append(out)
            more = []
            if name == "zip -P":
                # The last entry read was encrypted: a second Unzip asks
                # again, with an empty field; Escape cancels it.
                more = ["click", UNZIP, "dialog-title", PASSWORD_TITLE, "key", PASSWORD_EDIT, VK_ESCAPE, "wait-gone",
                        "dialog", "wait-enabled", UNZIP]
            elif name == "crafted":
                # The last entry read was plain: a second Unzip runs at once,
                # with the password of the first.
                more = ["click", OVERWRITE, "wait-check", OVERWRITE, 1, "click", UNZIP, "box", "press", "OK",
                        "dialog"]
            # Typing 300 characters one by one takes seconds: the long one is set.
            enter = "set-text" if len(typed) > 254 else "type"
            # Enter in the edit is OK, as the default button.
            ok = ("key", PASSWORD_EDIT, VK_RETURN) if name == "cp1252" else ("send-command", OK)
            commands += self.unzip_with(exe, typed, out, more, enter, ok)
        run = self.bench.drive(*commands, timeout=120)

        self.assertEqual([e["acp"] for e in run.of("started")], [1252] * len(cases))
        texts = [b["text"] for b in run.boxes]
        self.assertEqual(texts, ["2 file(s) unzipped successfully"] * 2
                         + ["3 file(s) unzipped successfully"] * 2 + ["2 file(s) unzipped successfully"] * 2)
        asked_again = [d for d in run.of("dialog") if d["title"] == PASSWORD_TITLE][1]
        self.assertEqual({c["id"]: c for c in asked_again["controls"]}[PASSWORD_EDIT]["text"], "")
        for (name, _, _, files, _), out in zip(cases, outs):
            with self.subTest(name):
                self.assertFilesEqual(out, files)
        self.assertEqual([e["code"] for e in run.of("exit")], [0] * len(cases))

    def test_wrong_then_right(self):
        folder = self.archive_dir()
        for descriptor in (False, True):
            with self.subTest(descriptor=descriptor):
                archive = crafted_zip(folder / f"crafted{int(descriptor)}.zip",
                                      [(n, d, b"secret", descriptor) for n, d in FILES.items()])
                exe = self.finished(archive)
                out, untouched = exe.parent / "out", exe.parent / "untouched"
                run = self.bench.drive(
                    "start", quoted(exe), "dialog", "set-text", FOLDER, win_path(untouched), "click", UNZIP,
                    "dialog-title", PASSWORD_TITLE, "type", PASSWORD_EDIT, "Secret", "send-command", OK,
                    "box", "press", "OK", "wait-exit",
                    *self.unzip_with(exe, "secret", out))
                wrong, right = run.boxes
                self.assertEqual(wrong["text"], "Incorrect password specified")
                self.assertEqual(wrong["icon"], "error")
                self.assertEqual(wrong["caption"], CAPTION)
                self.assertEqual(right["text"], "2 file(s) unzipped successfully")
                self.assertEqual(len([d for d in run.of("dialog") if d["title"] == PASSWORD_TITLE]), 2)
                self.assertFilesEqual(out, FILES)
                # The wrong password stopped the run before any file was made.
                self.assertEqual([p for p in untouched.rglob("*") if p.is_file()], [])
                # A wrong password is a fatal error: 2; the second file: 0.
                self.assertEqual([e["code"] for e in run.of("exit")], [2, 0])

    def test_code_page_932(self):
        locale = japanese_locale()
        if locale is None:
            raise AssertionError("no ja_JP locale can be compiled here (package locales, scripts/setup.sh)")
        env = dict(self.bench.env, LOCPATH=str(locale), LANG="ja_JP.UTF-8")
        folder = self.archive_dir()
        exe = self.finished(tool_zip(folder / "zipped.zip", FILES, ["zip", "-q", "-P", "secret"]))
        out = exe.parent / "out"
        log_env, log = self.window_log(exe)
        run = dialogkit.BackgroundDrive(self.bench, log_env + self.unzip_with(exe, "secret", out), env=env).finish()
        self.assertEqual(run.one("started")["acp"], 932)
        shown = [d for d in run.of("dialog") if d["title"] == PASSWORD_TITLE][0]
        self.assertEqual(shown["focus"], PASSWORD_EDIT)
        template_font = ("MS Sans Serif", -11, 1)
        # The fonts the password dialog's windows were given, from its
        # first control to the start of the run: the template's for all, and
        # then the double-byte font for the dialog and its edit only.
        records = dialogkit.WindowLog(log).records
        start = next(n for n, (_, ident, _) in enumerate(records) if ident == PASSWORD_TEXT)
        end = records.index(("T", STATUS, "Unzipping a.txt"))
        template_font, helv = ("MS Sans Serif", -11, 1), ("Helv", 14, 128)
        self.assertEqual([(ident, font) for kind, ident, font in records[start:end] if kind == "F"],
                         [(PASSWORD_TEXT, template_font), (PASSWORD_EDIT, template_font), (OK, template_font),
                          (CANCEL, template_font), (0, helv), (PASSWORD_EDIT, helv)])
        self.assertEqual(run.one("box")["text"], "2 file(s) unzipped successfully")
        self.assertFilesEqual(out, FILES)


if __name__ == "__main__":
    import unittest
    unittest.main()
