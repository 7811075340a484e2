"""The finished file's own resources under Wine: the version information
as GetFileVersionInfo and VerQueryValue read it, the icon group as
FindResource and LoadImage find it, and a file with resources, elevation
requested and signed with the default settings, that passes every start-up
check and unzips. One driver run does it all."""

import struct
import unittest
import zlib

import signing
import winebench
from winebench import make_sfx, make_zip, win_path

FILES = {"readme.txt": b"hello\r\n", "sub/data.bin": bytes(range(256)) * 8}

VERSION = {
    "--product-name": ("ProductName", "Quobix Demo Äpp"),
    "--product-version": ("ProductVersion", "2.5 beta"),
    "--file-version": ("FileVersion", "2.5.1.77"),
    "--company": ("CompanyName", "Quobix Ltd. 🙂"),
    "--description": ("FileDescription", "Demo setup"),
    "--copyright": ("LegalCopyright", "© 2026 Quobix"),
}


def bitmap_image(size):
    """A 32-bit icon bitmap: header (height doubled for the mask), pixels, mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytes((x * 5 + y * 3 + c * 60) & 0xFF for y in range(size) for x in range(size) for c in range(4))
    return header + pixels + bytes(((size + 31) // 32) * 4 * size)


def png_image(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes((x + y) & 0xFF for x in range(size * 4)) for y in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def icon_file(sizes):
    images = [png_image(s) if s == 256 else bitmap_image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        winebench.require_stub()
        missing = signing.missing_tools()
        if missing:
            raise AssertionError("not installed: " + ", ".join(missing) + " (run scripts/setup.sh)")
        cls.bench = winebench.current()
        cls.folder = cls.bench.new_dir(cls.__name__)
        cls.zip = make_zip(cls.folder / "files.zip", FILES)

    def test_version_icon_and_a_signed_elevated_file_that_unzips(self):
        icon = self.folder / "app.ico"
        icon.write_bytes(icon_file([16, 32, 48, 256]))
        cert, key = signing.make_certificate(self.folder)
        options = ["--icon", str(icon), "--require-admin", "--sign", str(cert), str(key)]
        for option, (_, text) in VERSION.items():
            options += [option, text]
        exe = make_sfx(self.folder / "app-setup.exe", self.zip, *options)
        plain = make_sfx(self.folder / "plain.exe", self.zip)
        verified = signing.verify(exe, cert)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)

        out = self.bench.new_dir("resources_out") / "unzipped here"
        run = self.bench.drive("resources", win_path(exe), "resources", win_path(plain),
                               "start", f'"{win_path(exe)}" /AUTO "{win_path(out)}"', "timeout", 30000,
                               "wait-exit", timeout=60)
        made, bare = run.of("resources")
        self.assertEqual(made["fileVersion"], "2.5.1.77")
        self.assertEqual(made["productVersion"], "2.5.0.0")
        self.assertEqual(made["translation"], "040904b0")
        self.assertEqual(made["strings"], {key: text for key, text in VERSION.values()})
        self.assertEqual(made["iconGroups"], ["#1"])
        self.assertTrue(made["groupFound"])
        # LoadImage picks the image of each size the icon file holds.
        self.assertEqual(made["loadedWidths"], [16, 32, 48, 256])
        self.assertEqual((bare["versionInfo"], bare["iconGroups"]), (False, []), "a plain file has neither")

        # The signed, elevated file passes every start-up check and unzips.
        self.assertEqual(run.exit["code"], 0, run.report())
        self.assertEqual([w for w in run.exit["windows"] if w["event"] == "box"], [], run.report())
        found = {p.relative_to(out).as_posix(): p.read_bytes() for p in out.rglob("*") if p.is_file()}
        self.assertEqual(found, FILES)


if __name__ == "__main__":
    unittest.main()
