#!/usr/bin/env python3
"""The finished file's own resources (mksfx --icon, the version strings,
--require-admin), read back by an independent reader: Python's pefile.

    tests/e2e/run_resources.py MKSFX SFXRUN STUB32 STUB64 [unittest options]

For the PE32 and the PE32+ stub, and for a PE32 stub without relocations
(its resource section is then the last one), the finished file carries the
icon group of a generated .ico of several sizes, the version information
and the manifest's level, keeps every other section's bytes, and still
unzips, signs, and passes sfxrun's start-up checks. Each option alone, a
stub without resources, a stub of named resources built here with MinGW,
icon data that holds the record's signature, the manifest's identity of
--own-brand, and the refusals: bad icon
files, version strings and a damaged tree, each with one line and no
output."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zipfile
import zlib
from pathlib import Path

try:
    import pefile
except ImportError:
    sys.exit(f"FAIL: {sys.executable} cannot import pefile: install python3-pefile (scripts/setup.sh), "
             "or configure with -DPython3_EXECUTABLE=<a Python that has it>")

MKSFX, SFXRUN, STUB32, STUB64 = (str(Path(p).resolve()) for p in sys.argv[1:5])
RECORD_SIGNATURE = b"VRQ\x01sfx\x02"

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
FILES = {"readme.txt": b"hello\r\n", "sub/data.bin": bytes(range(256)) * 8}

VERSION_OPTIONS = {
    "--product-name": "Quobix Demo Äpp",
    "--product-version": "2.5.1 beta",
    "--file-version": "2.5.1.77",
    "--company": "Quobix Ltd. 🙂",
    "--description": "Demo setup",
    "--copyright": "© 2026 Quobix",
}
VERSION_KEYS = {
    "--product-name": "ProductName", "--product-version": "ProductVersion",
    "--file-version": "FileVersion", "--company": "CompanyName",
    "--description": "FileDescription", "--copyright": "LegalCopyright",
}


ASM_V1, ASM_V3 = "urn:schemas-microsoft-com:asm.v1", "urn:schemas-microsoft-com:asm.v3"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"


def manifest_declarations(manifest):
    """What a manifest declares about the display, as Windows reads it: the
    DPI awareness of each namespace and the identities of the assemblies it
    depends on."""
    root = ET.fromstring(manifest)
    settings = f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings"
    aware = {(e.tag, e.text.strip()) for e in root.findall(f"{settings}/*")}
    dependencies = [e.attrib for e in root.findall(
        f"{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly/{{{ASM_V1}}}assemblyIdentity")]
    return aware, dependencies


def run(args, **kw):
    return subprocess.run([os.fsencode(a) if isinstance(a, bytes) else str(a) for a in args],
                          capture_output=True, timeout=120, **kw)


# ---------------------------------------------------------------- icon files

def dib(width, height, shade):
    """A 32-bit icon bitmap: header (height doubled for the mask), pixels, mask."""
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytes((x * 7 + y * 3 + shade + c) & 0xFF for y in range(height) for x in range(width) for c in range(4))
    mask = bytes(((width + 31) // 32) * 4 * height)
    return header + pixels + mask


def png(width, height, extra=b""):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes((x + y) & 0xFF for x in range(width * 4)) for y in range(height))
    text = chunk(b"tEXt", b"note\0" + extra) if extra else b""
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + text + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def ico(images, bit_counts=None):
    """An .ico file of (width, height, data) images; bit_counts overrides
    the directory's colour depths (0: left for the reader to work out)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for i, (w, h, data) in enumerate(images):
        bits = 32 if bit_counts is None else bit_counts[i]
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1 if bits else 0, bits, len(data), offset)
        offset += len(data)
    return out + b"".join(d for _, _, d in images)


ICON_IMAGES = [(16, 16, dib(16, 16, 1)), (32, 32, dib(32, 32, 2)), (48, 48, dib(48, 48, 3)),
               (256, 256, png(256, 256))]


# ---------------------------------------------------------------- reading back

def resources(pe):
    """{(type, name or id, language): bytes} of every resource."""
    found = {}
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                entry = lang.data.struct
                found[(t.id, n.id if n.id is not None else str(n.name), lang.id)] = \
                    pe.get_data(entry.OffsetToData, entry.Size)
    return found


def of_type(found, kind):
    return {k[1]: v for k, v in found.items() if k[0] == kind}


def from_pefile(text):
    """pefile's UTF-8 of a version string, which spells a surrogate pair as
    two escapes ("\\ud83d\\ude42"), as the text itself."""
    def pair(m):
        high, low = int(m.group(1), 16), int(m.group(2), 16)
        return chr(0x10000 + ((high - 0xD800) << 10) + low - 0xDC00)
    return re.sub(r"\\u(d[89ab][0-9a-f]{2})\\u(d[c-f][0-9a-f]{2})", pair, text.decode())


def version_strings(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                strings.update({k.decode(): from_pefile(v) for k, v in table.entries.items()})
    return strings


def translations(pe):
    found = []
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for var in getattr(block, "Var", []):
                found += [v for v in var.entry.values()]
    return found


def strip_tail(stub, out, names):
    """The stub without its last sections (names, in order), .reloc
    (relocations stripped) and maybe .rsrc before it."""
    pe = pefile.PE(stub)
    tail = pe.sections[-len(names):]
    assert [s.Name.rstrip(b"\0").decode() for s in tail] == names, [s.Name for s in tail]
    emptied = ["IMAGE_DIRECTORY_ENTRY_BASERELOC"] + (["IMAGE_DIRECTORY_ENTRY_RESOURCE"] if ".rsrc" in names else [])
    for entry in emptied:
        directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY[entry]]
        directory.VirtualAddress = directory.Size = 0
    pe.OPTIONAL_HEADER.DllCharacteristics &= ~0x40            # no DYNAMIC_BASE
    pe.FILE_HEADER.Characteristics |= 0x1                     # RELOCS_STRIPPED
    pe.FILE_HEADER.NumberOfSections -= len(names)
    pe.OPTIONAL_HEADER.SizeOfImage = tail[0].VirtualAddress
    data = bytearray(pe.write())[:tail[0].PointerToRawData]
    first = tail[0].get_file_offset()
    data[first:first + 40 * len(names)] = bytes(40 * len(names))
    Path(out).write_bytes(data)
    return out


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = Path(tempfile.mkdtemp(prefix="mksfx-resources-"))
        cls.zip = cls.dir / "files.zip"
        with zipfile.ZipFile(cls.zip, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in FILES.items():
                z.writestr(name, data)
        cls.icon = cls.dir / "app.ico"
        # The 48-pixel image leaves its depth to the reader: mksfx fills in 32.
        cls.icon.write_bytes(ico(ICON_IMAGES, bit_counts=[32, 32, 0, 32]))
        cls.stubs = {"pe32": STUB32, "pe32plus": STUB64,
                     "pe32_rsrc_last": strip_tail(STUB32, cls.dir / "norelocs.exe", [".reloc"])}
        cls.bare_stub = strip_tail(STUB64, cls.dir / "noresources.exe", [".rsrc", ".reloc"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def build(self, name, stub, *options):
        out = self.dir / f"{name}.exe"
        r = run([MKSFX, "--stub", stub, *options, self.zip, out])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return out

    def assert_runs(self, exe, name):
        """sfxrun's start-up checks pass and it extracts every file; unzip -t agrees."""
        out = self.dir / f"{name}.out"
        r = run([SFXRUN, exe, "/AUTO", out])
        self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
        for entry, data in FILES.items():
            self.assertEqual((out / entry).read_bytes(), data, entry)
        self.assertEqual(run(["unzip", "-tqq", exe]).returncode, 0)

    def assertModernManifest(self, manifest):
        """The manifest makes the program sharp at any resolution (aware of
        each monitor's DPI) and drawn with the themed common controls."""
        aware, dependencies = manifest_declarations(manifest)
        self.assertEqual(aware, {(f"{{{SETTINGS_2005}}}dpiAware", "true/pm"),
                                 (f"{{{SETTINGS_2016}}}dpiAwareness", "PerMonitorV2, PerMonitor")})
        self.assertEqual(dependencies, [{
            "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
            "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}])

    def test_icon_version_and_level_read_back(self):
        options = ["--icon", self.icon, "--require-admin"]
        for option, text in VERSION_OPTIONS.items():
            options += [option, text]
        for kind, stub in self.stubs.items():
            with self.subTest(kind):
                plain = pefile.PE(str(self.build(kind + "_plain", stub)))
                exe = self.build(kind, stub, *options)
                pe = pefile.PE(str(exe))
                self.assertEqual(pe.OPTIONAL_HEADER.Magic, 0x20B if kind == "pe32plus" else 0x10B)
                found = resources(pe)

                # One group with the four images, in the order of the file.
                groups = of_type(found, RT_GROUP_ICON)
                self.assertEqual(list(groups), [1])
                group = groups[1]
                self.assertEqual(struct.unpack_from("<HHH", group), (0, 1, len(ICON_IMAGES)))
                icons = of_type(found, RT_ICON)
                self.assertEqual(len(icons), len(ICON_IMAGES))
                for i, (w, h, data) in enumerate(ICON_IMAGES):
                    width, height, colors, _, planes, bits, size, icon_id = \
                        struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
                    self.assertEqual((width or 256, height or 256, planes, bits, size), (w, h, 1, 32, len(data)))
                    self.assertEqual(icons[icon_id], data, f"image {i + 1}")

                # The version information: numbers, strings, translation.
                fixed = pe.VS_FIXEDFILEINFO[0]
                self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (2 << 16 | 5, 1 << 16 | 77))
                self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (2 << 16 | 5, 1 << 16))
                self.assertEqual(fixed.Signature, 0xFEEF04BD)
                self.assertEqual(fixed.FileType, 1)
                self.assertEqual(version_strings(pe),
                                 {VERSION_KEYS[o]: t for o, t in VERSION_OPTIONS.items()})
                self.assertEqual(translations(pe), ["0x0409 0x04b0"])   # US English, Unicode

                manifest = of_type(found, RT_MANIFEST)[1].decode()
                self.assertIn('level="requireAdministrator" uiAccess="false"', manifest)
                self.assertNotIn("asInvoker", manifest)
                self.assertModernManifest(manifest)

                # The new tree sits in the last section before the archive;
                # every other section keeps its bytes.
                names = [s.Name.rstrip(b"\0").decode() for s in pe.sections]
                self.assertEqual(names[-2:], [".rsrc", "_quobix_"])
                self.assertEqual(names.count(".rsrc"), 1)
                directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[2]
                self.assertEqual(directory.VirtualAddress, pe.sections[-2].VirtualAddress)
                before = {s.Name: s.get_data() for s in plain.sections if s.Name.rstrip(b"\0") not in (b".rsrc", b"_quobix_")}
                after = {s.Name: s.get_data() for s in pe.sections if s.Name in before}
                self.assertEqual(set(after), set(before))
                for section, data in before.items():
                    # the section of the record differs: its offsets and checksum
                    if b"VRQ\x01sfx\x02" not in data:
                        self.assertEqual(after[section], data, section)
                self.assertEqual(pe.OPTIONAL_HEADER.SizeOfImage,
                                 max(s.VirtualAddress + s.Misc_VirtualSize for s in pe.sections)
                                 + 0xFFF & ~0xFFF)
                self.assertEqual([w for w in pe.get_warnings() if "checksum" not in w.lower()], [])
                self.assert_runs(exe, kind)

    def test_each_option_alone(self):
        stub = STUB64
        cases = [
            # name, options, expected types, product and file version numbers, strings
            ("plain", [], {RT_MANIFEST}, None, None),
            ("admin", ["--require-admin"], {RT_MANIFEST}, None, None),
            ("icon", ["--icon", self.icon], {RT_MANIFEST, RT_ICON, RT_GROUP_ICON}, None, None),
            ("product_version", ["--product-version", "3"], {RT_MANIFEST, RT_VERSION},
             ((3 << 16, 0), (3 << 16, 0)), {"ProductVersion": "3"}),
            ("file_version", ["--file-version", "1.2.3"], {RT_MANIFEST, RT_VERSION},
             ((1 << 16 | 2, 3 << 16), (1 << 16 | 2, 3 << 16)), {"FileVersion": "1.2.3"}),
            ("company_empty_name", ["--company", "Q", "--product-name", ""], {RT_MANIFEST, RT_VERSION},
             ((0, 0), (0, 0)), {"CompanyName": "Q"}),
        ]
        for name, options, types, numbers, strings in cases:
            with self.subTest(name):
                exe = self.build("alone_" + name, stub, *options)
                pe = pefile.PE(str(exe))
                found = resources(pe)
                self.assertEqual({k[0] for k in found}, types)
                manifest = of_type(found, RT_MANIFEST)[1].decode()
                self.assertIn('level="requireAdministrator"' if name == "admin" else 'level="asInvoker"', manifest)
                self.assertModernManifest(manifest)
                if numbers:
                    fixed = pe.VS_FIXEDFILEINFO[0]
                    self.assertEqual(((fixed.ProductVersionMS, fixed.ProductVersionLS),
                                      (fixed.FileVersionMS, fixed.FileVersionLS)), numbers)
                    self.assertEqual(version_strings(pe), strings)
                if name == "plain":
                    self.assertEqual([s.Name.rstrip(b"\0") for s in pe.sections][-3:],
                                     [b".rsrc", b".reloc", b"_quobix_"])
                else:
                    self.assertEqual([s.Name.rstrip(b"\0") for s in pe.sections][-4:],
                                     [b".oldrsrc", b".reloc", b".rsrc", b"_quobix_"])
                    self.assert_runs(exe, "alone_" + name)

    def test_own_brand_names_the_assembly(self):
        # The manifest's identity is made of the product name (else the
        # title); the rest of the manifest stays as the stub has it.
        plain = of_type(resources(pefile.PE(str(self.build("brand_plain", STUB64)))), RT_MANIFEST)[1].decode()
        self.assertIn('name="Quobix.SelfExtractor"', plain)
        cases = [
            # stub, options, identity
            ("pe32", ["--product-name", "Widgetron 2.5 Setup"], "Widgetron.2.5.Setup"),
            ("pe32plus", ["--product-name", "  Wid-get_ron!  "], "Wid.get.ron"),
            ("pe32plus", ["--caption", "Acme Tools", "--company", "Acme"], "Acme.Tools"),
            ("pe32plus", ["--codepage", "932", "--caption", "T", "--product-name", "日本語"], "Setup"),
        ]
        for kind, options, identity in cases:
            with self.subTest(options=options):
                exe = self.build("brand_" + identity, self.stubs[kind], "--own-brand", *options)
                manifest = of_type(resources(pefile.PE(str(exe))), RT_MANIFEST)[1].decode()
                self.assertEqual(manifest, plain.replace('name="Quobix.SelfExtractor"', f'name="{identity}"'))
                self.assert_runs(exe, "brand_" + identity)
        # A stub without a manifest has no identity to name.
        exe = self.build("brand_bare", self.bare_stub, "--own-brand", "--caption", "T")
        self.assertNotIn(RT_MANIFEST, {k[0] for k in resources(pefile.PE(str(exe)))})
        self.assert_runs(exe, "brand_bare")

    def test_stub_without_resources(self):
        # The tree is made from nothing; there is no manifest to raise.
        exe = self.build("bare", self.bare_stub, "--icon", self.icon, "--company", "Q")
        pe = pefile.PE(str(exe))
        self.assertEqual({k[0] for k in resources(pe)}, {RT_ICON, RT_GROUP_ICON, RT_VERSION})
        self.assertEqual([s.Name.rstrip(b"\0") for s in pe.sections][-2:], [b".rsrc", b"_quobix_"])
        self.assert_runs(exe, "bare")
        r = run([MKSFX, "--stub", self.bare_stub, "--require-admin", self.zip, self.dir / "bare_admin.exe"])
        self.assertEqual((r.returncode, r.stderr.decode().count("\n")), (1, 1), r.stderr.decode())
        self.assertIn("the stub has no manifest with a requestedExecutionLevel", r.stderr.decode())
        self.assertFalse((self.dir / "bare_admin.exe").exists())

    def test_stub_with_a_damaged_tree(self):
        # The root directory claims more entries than the tree holds.
        data = bytearray(Path(STUB64).read_bytes())
        root = next(s for s in pefile.PE(data=bytes(data)).sections if s.Name.rstrip(b"\0") == b".rsrc")
        data[root.PointerToRawData + 14:root.PointerToRawData + 16] = struct.pack("<H", 0x7FFF)
        stub = self.dir / "damaged.exe"
        stub.write_bytes(data)
        r = run([MKSFX, "--stub", stub, "--company", "Q", self.zip, self.dir / "damaged_out.exe"])
        self.assertEqual((r.returncode, r.stderr.decode()),
                         (1, f"mksfx: {stub}: the stub's resource tree is damaged\n"))
        self.assertFalse((self.dir / "damaged_out.exe").exists())

    def test_named_resources_of_a_stub_are_kept(self):
        # A stub of our own making, with a named icon group, named data and
        # a manifest: the group keeps its name and gets the new images only,
        # everything else stays as it was.
        folder = self.dir / "named"
        folder.mkdir()
        (folder / "old.ico").write_bytes(ico([(24, 24, dib(24, 24, 9))]))
        (folder / "manifest.xml").write_text(
            "<assembly><trustInfo><security><requestedPrivileges>\n"
            "<requestedExecutionLevel level='highestAvailable'/>\n"
            "</requestedPrivileges></security></trustInfo></assembly>\n")
        (folder / "stub.rc").write_text('1 24 "manifest.xml"\nAPPICON ICON "old.ico"\n'
                                        'NOTES RCDATA { "keep me" }\n')
        (folder / "stub.c").write_text(
            "const volatile char record[60] = {'V', 'R', 'Q', 1, 's', 'f', 'x', 2};\n"
            "int main(void) { return record[0]; }\n")
        for step in (["x86_64-w64-mingw32-windres", "stub.rc", "-O", "coff", "-o", "stub.res"],
                     ["x86_64-w64-mingw32-gcc", "-s", "-o", "stub.exe", "stub.c", "stub.res"]):
            r = run(step, cwd=folder)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
        stub = folder / "stub.exe"
        exe = self.build("named", stub, "--icon", self.icon, "--require-admin", "--description", "d")
        before, after = resources(pefile.PE(str(stub))), resources(pefile.PE(str(exe)))
        self.assertEqual(list(of_type(after, RT_GROUP_ICON)), ["APPICON"])
        self.assertEqual(sorted(of_type(after, RT_ICON)), list(range(1, len(ICON_IMAGES) + 1)))
        self.assertEqual(sorted(of_type(after, RT_ICON).values()), sorted(d for _, _, d in ICON_IMAGES))
        notes = {k: v for k, v in before.items() if k[0] == 10}   # RT_RCDATA
        self.assertEqual(list(notes), [(10, "NOTES", 0x409)])
        self.assertEqual({k: v for k, v in after.items() if k[0] == 10}, notes)
        self.assertIn(b"level='requireAdministrator'/>", of_type(after, RT_MANIFEST)[1])
        self.assertEqual(exe.read_bytes().count(RECORD_SIGNATURE), 1)

    def test_icon_holding_the_record_signature(self):
        # Icon data after the stub's record in the file: the stub checksum
        # still finds the record first.
        icon = self.dir / "signature.ico"
        icon.write_bytes(ico([(16, 16, png(16, 16, extra=RECORD_SIGNATURE * 2))]))
        for kind in ("pe32", "pe32plus"):
            with self.subTest(kind):
                exe = self.build("signature_" + kind, self.stubs[kind], "--icon", icon)
                self.assertEqual(exe.read_bytes().count(RECORD_SIGNATURE), 3)
                self.assert_runs(exe, "signature_" + kind)

    def test_signed_with_resources(self):
        if not shutil.which("osslsigncode") or not shutil.which("openssl"):
            self.fail("osslsigncode and openssl are needed (scripts/setup.sh installs them)")
        cert, key = self.dir / "cert.pem", self.dir / "key.pem"
        r = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                 "-days", "2", "-subj", "/CN=Resources test"])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        for kind in ("pe32", "pe32plus"):
            with self.subTest(kind):
                exe = self.build("signed_" + kind, self.stubs[kind], "--icon", self.icon, "--require-admin",
                                 "--product-name", "Signed", "--sign", cert, key)
                verified = run(["osslsigncode", "verify", "-CAfile", cert, "-in", exe])
                self.assertEqual(verified.returncode, 0, verified.stdout.decode() + verified.stderr.decode())
                pe = pefile.PE(str(exe))
                self.assertEqual(version_strings(pe), {"ProductName": "Signed"})
                self.assert_runs(exe, "signed_" + kind)

    def test_refusals(self):
        good = ico(ICON_IMAGES[:2])
        directory_end = 6 + 16 * 2
        cases = [
            # name, icon bytes (None: no such file) or None, extra options, message part
            ("missing", None, [], "--icon: cannot open"),
            ("png_file", png(16, 16), [], "is not an icon file (no icon header)"),
            ("too_short", b"\0\0\1", [], "is not an icon file (only 3 bytes)"),
            ("cursor", struct.pack("<HHH", 0, 2, 1) + good[6:], [], "is a cursor file, not an icon file"),
            ("no_images", struct.pack("<HHH", 0, 1, 0), [], "holds no images"),
            ("directory_cut", good[:directory_end - 5], [], "is cut short: its directory of 2 images"),
            ("image_cut", good[:-10], [], "image 2 ("),
            ("offset_past_end", good[:directory_end - 4] + struct.pack("<I", 0xFFFFFFF0) + good[directory_end:],
             [], "image 2 ("),
            ("offset_in_directory", good[:22 - 4] + struct.pack("<I", 6) + good[22:], [], "image 1 ("),
            ("empty_image", good[:14] + struct.pack("<I", 0) + good[18:], [], "image 1 is empty"),
            ("not_an_image", good[:directory_end] + b"\xff" * 8 + good[directory_end + 8:], [],
             "image 1 is neither a PNG nor a bitmap"),
            # version strings
            ("long_text", None, ["--description", "x" * 1025], "--description: the text is 1025 UTF-16 characters long; at most 1024 fit"),
            ("not_utf8", None, ["--company", b"Caf\xe9"], "--company: the text is not UTF-8 (byte 4)"),
            ("control", None, ["--copyright", "a\tb"], "--copyright: the text holds a control character (byte 2)"),
            ("no_number", None, ["--product-version", "v1.2"], "--product-version: \"v1.2\" does not start with a version number"),
            ("five_numbers", None, ["--file-version", "1.2.3.4.5"], "has more than four version numbers"),
            ("big_number", None, ["--file-version", "1.65536"], "each number of a version is at most 65535"),
            ("trailing_dot", None, ["--file-version", "1.2."], "does not start with a version number"),
        ]
        for name, icon, options, message in cases:
            with self.subTest(name):
                folder = self.dir / ("refused_" + name)
                folder.mkdir()
                args = list(options)
                if not options:
                    path = folder / "bad.ico"
                    if icon is not None:
                        path.write_bytes(icon)
                    args = ["--icon", path]
                before = sorted(p.name for p in folder.iterdir())
                r = run([MKSFX, "--stub", STUB32, *args, self.zip, folder / "out.exe"])
                err = r.stderr.decode(errors="replace")
                self.assertEqual(r.returncode, 1, err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.startswith("mksfx: "), err)
                self.assertIn(message, err)
                self.assertEqual(sorted(p.name for p in folder.iterdir()), before, "nothing left behind")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[5:]])
