"""Code signing of finished files for the scenarios: a throw-away
certificate made with openssl, osslsigncode to sign and verify, and the PE
header fields that signing touches."""

import shutil
import struct
import subprocess
from pathlib import Path

OPENSSL = "openssl"
OSSLSIGNCODE = "osslsigncode"

# WIN_CERTIFICATE: the header of each entry of the certificate table.
CERT_REVISION_2 = 0x0200
CERT_TYPE_PKCS_SIGNED_DATA = 0x0002
SECURITY_DIRECTORY = 4


def missing_tools():
    return [t for t in (OPENSSL, OSSLSIGNCODE) if not shutil.which(t)]


def _run(args, what, check=True):
    r = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=120)
    if check and r.returncode != 0:
        raise AssertionError(f"{what} failed ({r.returncode}): {args}\n{r.stdout}{r.stderr}")
    return r


def make_certificate(folder, name="Quobix test signer"):
    """An RSA key and a self-signed certificate for it: (cert.pem, key.pem)."""
    folder = Path(folder)
    cert, key = folder / "cert.pem", folder / "key.pem"
    _run([OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
          "-days", "2", "-subj", f"/CN={name}"], "openssl req")
    return cert, key


def sign(unsigned, signed, cert, key, description="Quobix demo"):
    _run([OSSLSIGNCODE, "sign", "-certs", cert, "-key", key, "-n", description,
          "-in", unsigned, "-out", signed], "osslsigncode sign")
    return Path(signed)


def verify(path, trusted=None):
    """osslsigncode verify; with trusted, that certificate is the only root
    (a self-signed signer then verifies in full)."""
    args = [OSSLSIGNCODE, "verify", "-in", path]
    if trusted:
        args[2:2] = ["-CAfile", trusted]
    return _run(args, "osslsigncode verify", check=False)


def _u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def _u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


class PeLayout:
    """Where the fields of a PE32 or PE32+ file lie (file offsets)."""

    def __init__(self, data):
        if data[:2] != b"MZ":
            raise AssertionError("not an MZ executable")
        self.nt = _u32(data, 0x3C)                     # e_lfanew
        if data[self.nt:self.nt + 4] != b"PE\0\0":
            raise AssertionError("no PE header")
        self.time_stamp_at = self.nt + 8
        optional_size = _u16(data, self.nt + 20)
        self.optional = self.nt + 24
        self.pe32plus = _u16(data, self.optional) == 0x20B
        self.entry_point_at = self.optional + 16        # e_lfanew + 40 in both forms
        self.checksum_at = self.optional + 64
        directories = self.optional + (112 if self.pe32plus else 96)
        self.security_entry_at = directories + SECURITY_DIRECTORY * 8
        self.sections = {}
        table = self.optional + optional_size
        for i in range(_u16(data, self.nt + 6)):
            h = table + 40 * i
            name = bytes(data[h:h + 8]).rstrip(b"\0").decode("latin-1")
            virtual_size, rva, raw_size, raw = struct.unpack_from("<IIII", data, h + 8)
            self.sections[name] = (rva, raw, min(virtual_size, raw_size))

    def section_range(self, name):
        """File range (start, end) of a section's raw data that is loaded."""
        if name not in self.sections:
            raise AssertionError(f"no section {name}")
        _, raw, size = self.sections[name]
        return raw, raw + size

    def rva(self, offset):
        for rva, raw, size in self.sections.values():
            if raw <= offset < raw + size:
                return rva + offset - raw
        raise AssertionError(f"file offset {offset:#x} is in no section")


def certificate_table(data):
    """(file offset, size) from the security directory entry."""
    pe = PeLayout(data)
    return _u32(data, pe.security_entry_at), _u32(data, pe.security_entry_at + 4)


def certificates(data):
    """The WIN_CERTIFICATE entries of the table: (revision, type, content)."""
    offset, size = certificate_table(data)
    if offset + size > len(data):
        raise AssertionError(f"the certificate table ({offset:#x}, {size} bytes) runs past the file's end")
    found = []
    at, end = offset, offset + size
    while at + 8 <= end:
        length, revision, kind = struct.unpack_from("<IHH", data, at)
        if length < 8 or at + length > end:
            raise AssertionError(f"bad WIN_CERTIFICATE length {length} at {at:#x}")
        found.append((revision, kind, bytes(data[at + 8:at + length])))
        at += (length + 7) & ~7
    return found
