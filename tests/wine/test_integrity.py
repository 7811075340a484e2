"""The integrity checks of a finished self-extractor under Wine: finished
files changed in one way each (a byte of one region, the checksum field,
the entry point, a cut, an unfinished record, a signature) and the one box
each of them shows, or the main dialog when the change must pass; and a
signed file that passes every check and unzips, also in the older layout
with the archive inside the loaded image."""

import shutil
import struct
import subprocess
import unittest
import zlib

import signing
import winebench
from winebench import make_zip, win_path

CAPTION = "Quobix Self-Extractor"
HEADER_CORRUPT = "Quobix Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
           "If you downloaded this file, try downloading again.")
INCOMPLETE = "This is an incomplete self-extractor;\nplease re-create the file and try again."

INFO = "Quobix integrity demo"
FULL = ["--full-stub-crc"]   # the checksum from offset 0, headers included
FILES = {"readme.txt": b"hello\r\n", "sub/data.bin": bytes(range(256)) * 8}
# The changed files are never unzipped: one small entry keeps the last
# section within one 512-byte sector, so that a file cut inside it still
# loads (the loader refuses a section that ends beyond the file's last sector).
SMALL_FILES = {"readme.txt": b"hello\r\n"}
SECTOR = 512

CLOSE = 2                          # the main dialog's Close button
SFX_CRC_AFTER_HEADERS = 0x800
NT_HEADERS_SIZE = 248              # what the checksum skips after e_lfanew with that flag

# Fields of the configuration record: (offset, width).
STUB_CRC = (0x08, 4)
ARCHIVE_OFFSET = (0x0C, 4)
STRINGS_OFFSET = (0x10, 4)
END_RECORD_OFFSET = (0x14, 4)
CONFIG_FLAGS = (0x1C, 4)
CHECKSUMS_OFFSET = (0x20, 4)       # the table of archive checksums, first in the section
BUILD_COMPLETE = (0x2A, 2)
RESERVED2 = (0x2C, 10)
EXPECTED_ENTRY_POINT = (0x36, 4)

# The multiplier of the traditional ZIP key update (134775813): code that
# only the decryption of an encrypted entry runs.
CRYPT_MULTIPLIER = struct.pack("<I", 134775813)
# The extension of the volumes of a spanned set without .EXE volumes: data
# that no single-file archive reads.
ZIP_EXTENSION = b".ZIP\0"


class Finished:
    """The bytes of a finished file and where its parts lie."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.record = winebench.record_offset(self.data)
        self.pe = signing.PeLayout(self.data)

    def field(self, field):
        offset, width = field
        return int.from_bytes(self.data[self.record + offset:self.record + offset + width], "little")

    def set_field(self, field, value):
        offset, width = field
        self.data[self.record + offset:self.record + offset + width] = value.to_bytes(width, "little")

    def stub_crc(self):
        """The checksum as the builder defines it: CRC-32 of the stub prefix
        with the stubCrc field as zero, from offset 0 or, with
        SFX_CRC_AFTER_HEADERS, from the end of the NT headers."""
        prefix = bytearray(self.data[:self.field(ARCHIVE_OFFSET)])
        at = self.record + STUB_CRC[0]
        prefix[at:at + 4] = bytes(4)
        start = self.pe.nt + NT_HEADERS_SIZE if self.field(CONFIG_FLAGS) & SFX_CRC_AFTER_HEADERS else 0
        return zlib.crc32(bytes(prefix[start:]))

    def find_in_section(self, name, pattern):
        start, end = self.pe.section_range(name)
        at = self.data.find(pattern, start, end)
        if at < 0 or self.data.find(pattern, at + 1, end) >= 0:
            raise AssertionError(f"{pattern!r} is not in {name} exactly once: pick another byte for this stub")
        return at


# ---------------------------------------------------------------- changes

def change(locate):
    """Changes the one byte that locate(finished) names."""
    def apply(f):
        f.data[locate(f)] ^= 0x20
    return apply


def time_stamp(f):
    return f.pe.time_stamp_at


def last_unchecked_header_byte(f):
    return f.pe.nt + NT_HEADERS_SIZE - 1


def first_checked_header_byte(f):
    return f.pe.nt + NT_HEADERS_SIZE


def crypt_code(f):
    return f.find_in_section(".text", CRYPT_MULTIPLIER)


def zip_extension(f):
    return f.find_in_section(".rdata", ZIP_EXTENSION) + 1


def record_reserved(f):
    return f.record + RESERVED2[0]


def info_text(f):
    """The "d" of "demo" in string 5 of the strings block."""
    strings = f.field(STRINGS_OFFSET)
    at = f.data.find(INFO.encode() + b"\0", strings, f.field(ARCHIVE_OFFSET))
    assert at >= 0, "the info text is not in the strings block"
    return at + INFO.index("demo")


def other_stub_crc(f):
    value = f.field(STUB_CRC) ^ 0x00010000
    assert f.field(STUB_CRC) != 0 and value != 0
    f.set_field(STUB_CRC, value)


def unfinished(f):
    """buildComplete 0, with the checksum made to match again."""
    f.set_field(BUILD_COMPLETE, 0)
    f.set_field(STUB_CRC, f.stub_crc())


def moved_entry(f):
    """A jump to the real entry in the last run of padding nops of the code,
    made the entry point, as a patch that runs its own code first would."""
    start, end = f.pe.section_range(".text")
    at = f.data.rfind(b"\x90" * 5, start, end)
    assert at >= 0, "no padding in .text for the jump"
    entry = struct.unpack_from("<I", f.data, f.pe.entry_point_at)[0]
    new_entry = f.pe.rva(at)
    f.data[at:at + 5] = b"\xE9" + struct.pack("<i", entry - (new_entry + 5))
    struct.pack_into("<I", f.data, f.pe.entry_point_at, new_entry)


def recorded_entry(f):
    """expectedEntryPoint made equal to the header's entry point."""
    f.set_field(EXPECTED_ENTRY_POINT, struct.unpack_from("<I", f.data, f.pe.entry_point_at)[0])


def cut(locate):
    def apply(f):
        at = locate(f)
        assert len(f.data) - at < SECTOR and len(f.data) % SECTOR == 0, "a cut the loader would refuse"
        del f.data[at:]
    return apply


def first_strings_byte(f):
    return f.field(STRINGS_OFFSET) + 1


def last_strings_byte(f):
    return f.field(ARCHIVE_OFFSET) - 1


def end_signature_plus(n):
    return lambda f: f.field(END_RECORD_OFFSET) + n


# Not a byte change: the file, with the changes before it, signed with the
# throw-away certificate.
SIGN = "sign"


# ---------------------------------------------------------------- outcomes

def error_box(text):
    return ("box", {"caption": CAPTION, "text": text, "buttons": ["OK"], "icon": "error", "owner": None})


def info_box(text):
    return ("box", {"caption": CAPTION, "text": text, "buttons": ["OK"], "icon": "none", "owner": None})


DIALOG = ("dialog", None)


def shown(box):
    return {k: box[k] for k in ("caption", "text", "buttons", "icon", "owner")}


class IntegrityCase(unittest.TestCase):
    ENTRIES = SMALL_FILES

    @classmethod
    def setUpClass(cls):
        winebench.require_stub()
        missing = signing.missing_tools()
        if missing:
            raise AssertionError("not installed: " + ", ".join(missing) + " (run scripts/setup.sh)")
        cls.bench = winebench.current()
        cls.folder = cls.bench.new_dir(cls.__name__)
        cls.zip = make_zip(cls.folder / "files.zip", cls.ENTRIES)
        cls.cert, cls.key = signing.make_certificate(cls.folder)

    def build(self, name, options, stub=winebench.STUB):
        """A finished file and its Finished view; checks that the stored
        checksum is the one the scenarios' model computes."""
        exe = self.bench.new_dir(name) / (name + ".exe")
        args = [str(winebench.MKSFX), "--info", INFO, "--folder", ".\\out", *options, "--stub", str(stub),
                str(self.zip), str(exe)]
        r = subprocess.run(args, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, f"mksfx: {args}\n{r.stdout}{r.stderr}")
        f = Finished(exe.read_bytes())
        self.assertEqual(f.field(STUB_CRC), 0 if "--no-stub-crc" in options else f.stub_crc(),
                         "the builder's checksum")
        return exe, f

    def signed(self, f, name):
        """The finished file f signed with the throw-away certificate."""
        folder = self.bench.new_dir(name)
        unsigned = folder / "unsigned.exe"
        unsigned.write_bytes(f.data)
        return signing.sign(unsigned, folder / (name + ".exe"), self.cert, self.key)

    def run_expecting(self, exe, tail, expected):
        kind, box = expected
        if kind == "box":
            run = self.bench.drive("start", f'"{win_path(exe)}"{tail}', "box", "press", "OK", "wait-exit")
            self.assertEqual(shown(run.one("box")), box, run.report())
        else:
            run = self.bench.drive("start", f'"{win_path(exe)}"{tail}', "dialog", "command", CLOSE, "wait-exit")
            self.assertEqual(run.boxes, [], run.report())
            self.assertEqual(run.one("dialog")["title"], f"{CAPTION} - {exe.name}")
        # An error box ends with 2, -info with 0, Close without a run with 1.
        self.assertEqual(run.exit["code"], {"box": 2 if box and box["icon"] == "error" else 0, "dialog": 1}[kind])
        self.assertEqual(run.exit["windows"], [], "no window after the box or the dialog")
        return run


class ChangedFiles(IntegrityCase):
    def test_each_changed_file_shows_its_one_box(self):
        # name, mksfx options, changes, command tail, expected outcome
        cases = [
            # A byte of each region of the stub prefix, with the checksum from
            # offset 0 (--full-stub-crc); each is harmless on its own (stubCrc
            # 0 below), so the box comes from the checksum.
            ("time_stamp", FULL, [change(time_stamp)], "", error_box(HEADER_CORRUPT)),
            ("code", FULL, [change(crypt_code)], "", error_box(HEADER_CORRUPT)),
            ("rdata", FULL, [change(zip_extension)], "", error_box(HEADER_CORRUPT)),
            ("record_reserved", FULL, [change(record_reserved)], "", error_box(HEADER_CORRUPT)),
            ("strings", FULL, [change(info_text)], "", error_box(HEADER_CORRUPT)),
            ("strings_info", FULL, [change(info_text)], " -info", error_box(HEADER_CORRUPT)),
            ("other_stub_crc", FULL, [other_stub_crc], "", error_box(HEADER_CORRUPT)),
            # stubCrc 0: no checksum, the same changes pass.
            ("no_crc_time_stamp", ["--no-stub-crc"], [change(time_stamp)], "", DIALOG),
            ("no_crc_code", ["--no-stub-crc"], [change(crypt_code)], "", DIALOG),
            ("no_crc_rdata", ["--no-stub-crc"], [change(zip_extension)], "", DIALOG),
            ("no_crc_record_reserved", ["--no-stub-crc"], [change(record_reserved)], "", DIALOG),
            ("no_crc_strings_info", ["--no-stub-crc"], [change(info_text)], " -info",
             info_box(INFO.replace("demo", "Demo"))),
            ("no_crc_first_checked_byte", ["--no-stub-crc"], [change(first_checked_header_byte)], "", DIALOG),
            # The default checksum starts after the headers, at e_lfanew + 248;
            # --crc-after-headers asks for the same.
            ("after_headers_time_stamp", [], [change(time_stamp)], "", DIALOG),
            ("after_headers_option_time_stamp", ["--crc-after-headers"], [change(time_stamp)], "", DIALOG),
            ("after_headers_last_header_byte", [], [change(last_unchecked_header_byte)], "", DIALOG),
            ("after_headers_first_checked_byte", [], [change(first_checked_header_byte)], "",
             error_box(HEADER_CORRUPT)),
            ("after_headers_code", [], [change(crypt_code)], "", error_box(HEADER_CORRUPT)),
            ("after_headers_other_stub_crc", [], [other_stub_crc], "", error_box(HEADER_CORRUPT)),
            # The entry point moved to a jump to the real entry: only the
            # entry-point test tells, also before -info; the same file with
            # the new entry point recorded starts.
            ("moved_entry", ["--no-stub-crc"], [moved_entry], "", error_box(DAMAGED)),
            ("moved_entry_info", ["--no-stub-crc"], [moved_entry], " -info", error_box(DAMAGED)),
            ("moved_entry_recorded", ["--no-stub-crc"], [moved_entry, recorded_entry], "", DIALOG),
            # Cut short: inside the stub prefix the checksum cannot read it;
            # inside the end record's signature the end-record test fails;
            # right after the signature nothing at start-up notices.
            # In the default layout the last section ends where the archive
            # begins, so a cut before the archive cuts the image itself and
            # the loader refuses the file; with the archive inside the
            # section, a cut in the strings leaves the section's last
            # sector in place and the stub checksum is what refuses it.
            ("cut_after_first_strings_byte", ["--archive-in-section"], [cut(first_strings_byte)], "",
             error_box(HEADER_CORRUPT)),
            ("cut_before_last_strings_byte", ["--archive-in-section"], [cut(last_strings_byte)], "",
             error_box(HEADER_CORRUPT)),
            ("cut_in_end_signature", [], [cut(end_signature_plus(2))], "", error_box(DAMAGED)),
            ("cut_in_end_signature_no_crc", ["--no-stub-crc"], [cut(end_signature_plus(2))], "",
             error_box(DAMAGED)),
            ("cut_after_end_signature", [], [cut(end_signature_plus(4))], "", DIALOG),
            # Unfinished with a matching checksum: -info still answers.
            ("unfinished", [], [unfinished], "", error_box(INCOMPLETE)),
            ("unfinished_info", [], [unfinished], " -info", info_box(INFO)),
            # Signing writes the PE checksum and the certificate entry into
            # the headers and appends the certificate after the archive: a
            # default build stays intact, a --full-stub-crc one does not.
            ("signed", [], [SIGN], "", DIALOG),
            ("signed_full_stub_crc", FULL, [SIGN], "", error_box(HEADER_CORRUPT)),
        ]
        for name, options, changes, tail, expected in cases:
            with self.subTest(name):
                exe, f = self.build(name, options)
                for c in changes:
                    if c != SIGN:
                        c(f)
                if SIGN in changes:
                    exe = self.signed(f, name)
                else:
                    exe.write_bytes(f.data)
                self.run_expecting(exe, tail, expected)

    def test_the_bare_stub_fails_the_entry_point_test(self):
        # The record as the linker left it: no checksum, no strings, no end
        # record, no entry point.
        exe = self.bench.new_dir("bare") / "bare.exe"
        shutil.copyfile(winebench.STUB, exe)
        f = Finished(exe.read_bytes())
        self.assertEqual([f.field(x) for x in (STUB_CRC, STRINGS_OFFSET, END_RECORD_OFFSET, EXPECTED_ENTRY_POINT)],
                         [0, 0, 0, 0])
        self.run_expecting(exe, "", error_box(DAMAGED))


class SignedFiles(IntegrityCase):
    ENTRIES = FILES
    SFXRUN = winebench.REPO / "build" / "host" / "tools" / "sfxrun" / "sfxrun"
    STUB32 = winebench.REPO / "build" / "win32" / "sfxstub.exe"

    def check_signature(self, unsigned, signed):
        """What signing changed: the PE checksum and the certificate entry,
        both inside the bytes the checksum skips, and a certificate table
        appended after the archive that osslsigncode verifies."""
        before, after = bytes(unsigned.data), signed.read_bytes()
        pe = unsigned.pe
        changed = {i for i in range(len(before)) if before[i] != after[i]}
        allowed = set(range(pe.checksum_at, pe.checksum_at + 4)) | set(range(pe.security_entry_at,
                                                                             pe.security_entry_at + 8))
        self.assertTrue(changed <= allowed, f"signing changed {sorted(changed - allowed)}")
        self.assertLess(max(allowed), pe.nt + NT_HEADERS_SIZE)
        self.assertNotEqual(struct.unpack_from("<I", after, pe.checksum_at)[0], 0, "PE checksum")

        offset, size = signing.certificate_table(after)
        self.assertEqual(offset, len(before), "the certificates follow the archive")
        self.assertEqual(offset + size, len(after))
        entries = signing.certificates(after)
        self.assertEqual([(r, t) for r, t, _ in entries],
                         [(signing.CERT_REVISION_2, signing.CERT_TYPE_PKCS_SIGNED_DATA)])
        self.assertEqual(entries[0][2][:2], b"\x30\x82", "a DER SEQUENCE")

        untrusted = signing.verify(signed)
        self.assertIn("Signer's certificate", untrusted.stdout, untrusted.stdout + untrusted.stderr)
        trusted = signing.verify(signed, self.cert)
        self.assertEqual(trusted.returncode, 0, trusted.stdout + trusted.stderr)

        r = subprocess.run(["unzip", "-t", str(signed)], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("No errors detected", r.stdout)

    def sfxrun(self, exe, out):
        if not self.SFXRUN.exists():
            self.fail(f"{self.SFXRUN} is missing; cmake --build --preset host --target sfxrun -j2")
        return subprocess.run([str(self.SFXRUN), str(exe), "/AUTO", str(out)], capture_output=True, text=True,
                              timeout=60)

    def sfxrun_extracts(self, exe):
        out = self.bench.new_dir("sfxrun") / "out"
        r = self.sfxrun(exe, out)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertExtracted(out)

    def assertExtracted(self, out):
        found = {p.relative_to(out).as_posix(): p.read_bytes() for p in out.rglob("*") if p.is_file()}
        self.assertEqual(found, FILES)

    def test_a_signed_file_passes_every_check_and_unzips(self):
        exe, unsigned = self.build("to_sign", [])
        signed = self.signed(unsigned, "signed")
        self.check_signature(unsigned, signed)
        self.sfxrun_extracts(signed)

        out = self.bench.new_dir("signed_out") / "unzipped here"
        run = self.bench.drive("start", f'"{win_path(signed)}" /AUTO "{win_path(out)}"', "timeout", 30000,
                               "wait-exit", timeout=60)
        self.assertEqual(run.exit["code"], 0)
        self.assertEqual([w for w in run.exit["windows"] if w["event"] == "box"], [], run.report())
        self.assertExtracted(out)

    def test_mksfx_signs_a_default_build(self):
        # mksfx --sign runs osslsigncode itself; the result starts and unzips.
        exe, f = self.build("mksfx_signed", ["--sign", str(self.cert), str(self.key)])
        verified = signing.verify(exe, self.cert)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        out = self.bench.new_dir("mksfx_signed_out") / "out"
        run = self.bench.drive("start", f'"{win_path(exe)}" /AUTO "{win_path(out)}"', "timeout", 30000,
                               "wait-exit", timeout=60)
        self.assertEqual(run.exit["code"], 0)
        self.assertEqual([w for w in run.exit["windows"] if w["event"] == "box"], [], run.report())
        self.assertExtracted(out)

    def test_a_file_in_the_older_layout_starts_signs_and_unzips(self):
        # Files built before the archive moved out of the loaded image carry
        # it inside the last section; mksfx --archive-in-section still
        # makes them. They pass every check, sign, and unzip.
        exe, f = self.build("older_layout", ["--archive-in-section"])
        start, end = f.pe.section_range("_quobix_")
        self.assertEqual((start, end), (f.field(CHECKSUMS_OFFSET), len(f.data)), "the archive is in the section")
        signed = self.signed(f, "older_signed")
        self.check_signature(f, signed)
        out = self.bench.new_dir("older_out") / "out"
        run = self.bench.drive("start", f'"{win_path(signed)}" /AUTO "{win_path(out)}"', "timeout", 30000,
                               "wait-exit", timeout=60)
        self.assertEqual(run.exit["code"], 0)
        self.assertEqual([w for w in run.exit["windows"] if w["event"] == "box"], [], run.report())
        self.assertExtracted(out)

    def test_signing_a_pe32_file_changes_only_skipped_header_bytes(self):
        # The stub to ship is PE32, whose optional header is 16 bytes
        # shorter: its checksum and certificate entry must fall inside the
        # skipped headers too. sfxrun runs its start-up checks on Linux.
        if not self.STUB32.exists():
            self.fail(f"{self.STUB32} is missing; cmake --preset win32 && cmake --build --preset win32 -j2")
        exe, unsigned = self.build("to_sign32", [], stub=self.STUB32)
        self.assertFalse(unsigned.pe.pe32plus)
        signed = self.signed(unsigned, "signed32")
        self.check_signature(unsigned, signed)
        self.sfxrun_extracts(signed)

        # With --full-stub-crc the checksum covers the headers that signing wrote.
        exe, unsigned = self.build("to_sign32_whole", FULL, stub=self.STUB32)
        out = self.bench.new_dir("refused") / "out"
        r = self.sfxrun(self.signed(unsigned, "signed32_whole"), out)
        self.assertEqual(r.returncode, 2)
        self.assertIn(HEADER_CORRUPT, r.stdout + r.stderr)
        self.assertFalse(out.exists())


if __name__ == "__main__":
    unittest.main()


class WholeArchiveCheck(IntegrityCase):
    """A byte changed anywhere in the archive of a finished file (built with
    the whole-archive checksum, the default) stops the run before the first
    file is written: the damaged-archive box, exit code 2, an empty
    destination."""

    ENTRIES = {"readme.txt": b"hello\r\n", "sub/data.bin": bytes(range(256)) * 8,
               "last.bin": bytes(range(7, 250)) * 40}

    def places(self, f):
        """Where the byte is changed: the last entry's data, the first name
        in a local header, the first name in the central directory."""
        archive = f.field(ARCHIVE_OFFSET)
        end = f.field(END_RECORD_OFFSET)
        directory = struct.unpack_from("<I", f.data, end + 16)[0]
        last = f.data.rfind(b"PK\x03\x04", archive, directory)
        compressed = struct.unpack_from("<I", f.data, last + 18)[0]
        name_length, extra_length = struct.unpack_from("<HH", f.data, last + 26)
        return {"the last entry's data": last + 30 + name_length + extra_length + compressed // 2,
                "a local name": archive + 30 + 2,
                "a central name": directory + 46 + 2}

    def test_a_changed_byte_stops_the_run_before_any_write(self):
        exe, f = self.build("checked", [])
        for what, at in self.places(f).items():
            with self.subTest(what):
                changed = Finished(f.data)
                changed.data[at] ^= 0x20
                folder = self.bench.new_dir("changed_" + what.replace(" ", "_").replace("'", ""))
                damaged = folder / "damaged.exe"
                damaged.write_bytes(changed.data)
                out = folder / "out"
                run = self.bench.drive("start", f'"{win_path(damaged)}" /AUTO "{win_path(out)}"',
                                       "box", "press", "OK", "wait-exit", timeout=60)
                box = run.one("box")
                self.assertEqual((box["text"], box["icon"]), (DAMAGED, "error"), run.report())
                self.assertEqual(run.exit["code"], 2)
                written = [p for p in out.rglob("*")] if out.exists() else []
                self.assertEqual(written, [], "nothing is written")

    def test_without_the_checksum_the_damage_is_found_late(self):
        # --no-archive-crc: the file behaves as before, the earlier entries
        # are written before the damaged one is reached.
        exe, f = self.build("unchecked", ["--no-archive-crc"])
        f.data[self.places(f)["the last entry's data"]] ^= 0x20
        folder = self.bench.new_dir("unchecked_changed")
        damaged = folder / "damaged.exe"
        damaged.write_bytes(f.data)
        out = folder / "out"
        run = self.bench.drive("start", f'"{win_path(damaged)}" /AUTO "{win_path(out)}"',
                               "box", "press", "OK", "wait-exit", timeout=60)
        self.assertEqual(run.exit["code"], 2)
        self.assertEqual((out / "readme.txt").read_bytes(), self.ENTRIES["readme.txt"])
