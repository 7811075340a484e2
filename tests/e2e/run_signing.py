#!/usr/bin/env python3
"""mksfx signing a finished file as releases are signed, checked by
osslsigncode verify: a PFX whose passphrase comes from a file or from an
environment variable, a PEM key with a passphrase, a timestamp from an
RFC 3161 responder on the loopback (openssl ts -reply behind a small HTTP
server that this test starts), the program's name and web address. The
passphrase is handed over on osslsigncode's standard input, never on a
command line (a stand-in osslsigncode records what it got). Refusals are
one line on standard error and leave no file behind.

    tests/e2e/run_signing.py MKSFX SFXRUN STUB [unittest options]
"""

import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile
from pathlib import Path

MKSFX, SFXRUN, STUB = (str(Path(p).resolve()) for p in sys.argv[1:4])
REPO = Path(__file__).resolve().parents[2]
SIGNING_OPTIONS = ["--sign", "--sign-pfx", "--sign-pass-file", "--sign-pass-env", "--sign-timestamp",
                   "--sign-name", "--sign-url"]

FILES = {"readme.txt": b"hello\r\n", "sub/data.bin": bytes(range(256)) * 8}
PFX_PASS = "pfx secret 1"
KEY_PASS = "key secret 2"
PRODUCT = "Widgetron Setup"
SITE = "https://widgetron.example.com/"

TSA_CONFIG = """\
[req]
distinguished_name = dn
[dn]
[tsa_ext]
basicConstraints = critical,CA:false
extendedKeyUsage = critical,timeStamping
keyUsage = critical,digitalSignature
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {folder}/serial
signer_cert = {folder}/tsa.pem
signer_key = {folder}/tsakey.pem
certs = {folder}/tsa.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def run(args, env=None, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=120,
                          env=env, **kw)


def must(args, **kw):
    r = run(args, **kw)
    if r.returncode != 0:
        raise AssertionError(f"{args[0]} failed ({r.returncode}): {args}\n{r.stdout}{r.stderr}")
    return r


class Responder(http.server.BaseHTTPRequestHandler):
    """RFC 3161 over HTTP: the query in the POST body, openssl ts -reply's
    answer back. /fail answers 500, as a broken server would."""

    folder = None
    requests = 0

    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        type(self).requests += 1
        answer = b""
        if self.path != "/fail":
            with tempfile.TemporaryDirectory(dir=self.folder) as work:
                (Path(work) / "q.tsq").write_bytes(query)
                r = subprocess.run(["openssl", "ts", "-reply", "-config", str(self.folder / "tsa.cnf"),
                                    "-queryfile", f"{work}/q.tsq", "-out", f"{work}/r.tsr"],
                                   capture_output=True, timeout=60)
                if r.returncode == 0:
                    answer = (Path(work) / "r.tsr").read_bytes()
        self.send_response(200 if answer else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("osslsigncode", "openssl"):
            if not shutil.which(tool):
                raise AssertionError(f"{tool} is needed (scripts/setup.sh installs it)")
        cls.dir = Path(tempfile.mkdtemp(prefix="sfx-signing-"))
        d = cls.dir
        # The publisher: a self-signed code-signing certificate, its key with
        # a passphrase, and both in a PFX with another passphrase.
        must(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-keyout", d / "key.pem", "-out", d / "cert.pem",
              "-days", "2", "-subj", "/CN=Widgetron Test Publisher", "-passout", f"pass:{KEY_PASS}"])
        must(["openssl", "pkcs12", "-export", "-inkey", d / "key.pem", "-in", d / "cert.pem", "-out",
              d / "release.pfx", "-passin", f"pass:{KEY_PASS}", "-passout", f"pass:{PFX_PASS}"])
        (d / "pfx-pass.txt").write_text(PFX_PASS + "\n")
        (d / "key-pass.txt").write_text(KEY_PASS + "\r\n")
        (d / "wrong-pass.txt").write_text("not it\n")
        (d / "empty-pass.txt").write_text("\nsecond line\n")
        # The timestamp authority: its own certificate and openssl's TSA.
        (d / "tsa.cnf").write_text(TSA_CONFIG.format(folder=d))
        (d / "serial").write_text("01\n")
        must(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d / "tsakey.pem",
              "-out", d / "tsa.pem", "-days", "2", "-subj", "/CN=Loopback TSA", "-config", d / "tsa.cnf",
              "-extensions", "tsa_ext"])
        Responder.folder = d
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Responder)
        cls.tsa = f"http://127.0.0.1:{cls.server.server_address[1]}/"
        cls.thread = threading.Thread(target=cls.server.serve_forever, daemon=True)
        cls.thread.start()
        cls.archive = d / "app.zip"
        with zipfile.ZipFile(cls.archive, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in FILES.items():
                z.writestr(name, data)

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.dir)

    def setUp(self):
        self.work = Path(tempfile.mkdtemp(dir=self.dir))

    def mksfx(self, *options, env=None):
        out = self.work / "setup.exe"
        r = run([MKSFX, "--stub", STUB, *options, self.archive, out], env=env)
        return r, out

    def verify(self, exe):
        r = run(["osslsigncode", "verify", "-CAfile", self.dir / "cert.pem", "-TSA-CAfile", self.dir / "tsa.pem",
                 "-in", exe])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r.stdout

    def assert_unzips(self, exe):
        out = self.work / "unzipped"
        r = run([SFXRUN, exe, "/AUTO", out])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for name, data in FILES.items():
            self.assertEqual((out / name).read_bytes(), data, name)

    def test_pfx_with_passphrase_and_timestamp(self):
        env = {**os.environ, "RELEASE_PFX_PASS": PFX_PASS}
        for source, options in [("file", ["--sign-pass-file", self.dir / "pfx-pass.txt"]),
                                ("variable", ["--sign-pass-env", "RELEASE_PFX_PASS"])]:
            with self.subTest(source):
                before = Responder.requests
                r, exe = self.mksfx("--sign-pfx", self.dir / "release.pfx", *options, "--sign-timestamp", self.tsa,
                                    "--product-name", PRODUCT, "--sign-url", SITE, env=env)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
                self.assertEqual(Responder.requests, before + 1)
                shown = self.verify(exe)
                # The name defaults to the product name.
                self.assertIn(f"Text description: {PRODUCT}\n", shown)
                self.assertIn(f"URL description: {SITE}\n", shown)
                self.assertIn("Timestamp time:", shown)
                self.assertIn("Timestamp Server Signature verification: ok", shown)
                self.assertIn("Subject: /CN=Loopback TSA", shown)
                self.assert_unzips(exe)
                shutil.rmtree(self.work)
                self.work.mkdir()

    def test_pem_key_with_passphrase_and_own_name(self):
        r, exe = self.mksfx("--sign", self.dir / "cert.pem", self.dir / "key.pem", "--sign-pass-file",
                            self.dir / "key-pass.txt", "--product-name", PRODUCT, "--sign-name", "Widgetron 2.5")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        shown = self.verify(exe)
        self.assertIn("Text description: Widgetron 2.5\n", shown)
        self.assertNotIn("URL description", shown)
        self.assertIn("Timestamp is not available", shown)
        self.assert_unzips(exe)

    def test_passphrase_goes_through_standard_input(self):
        # A stand-in osslsigncode: records its arguments and standard input,
        # copies -in to -out.
        fake = self.work / "bin"
        fake.mkdir()
        record = self.work / "record"
        (fake / "osslsigncode").write_text(
            "#!/bin/sh\n"
            f"printf '%s\\n' \"$@\" > '{record}.args'\n"
            f"cat > '{record}.stdin'\n"
            "while [ $# -gt 0 ]; do case $1 in -in) in=$2;; -out) out=$2;; esac; shift; done\n"
            "cp \"$in\" \"$out\"\n")
        (fake / "osslsigncode").chmod(0o755)
        env = {**os.environ, "PATH": f"{fake}:{os.environ['PATH']}", "RELEASE_PFX_PASS": PFX_PASS}
        cases = [
            ("variable", ["--sign-pfx", self.dir / "release.pfx", "--sign-pass-env", "RELEASE_PFX_PASS",
                          "--product-name", PRODUCT, "--sign-timestamp", self.tsa, "--sign-url", SITE],
             ["sign", "-pkcs12", str(self.dir / "release.pfx"), "-readpass", "/dev/stdin", "-n", PRODUCT,
              "-i", SITE, "-ts", self.tsa], PFX_PASS),
            ("file", ["--sign", self.dir / "cert.pem", self.dir / "key.pem", "--sign-pass-file",
                      self.dir / "key-pass.txt"],
             ["sign", "-certs", str(self.dir / "cert.pem"), "-key", str(self.dir / "key.pem"), "-readpass",
              "/dev/stdin"], KEY_PASS),
            ("none", ["--sign", self.dir / "cert.pem", self.dir / "key.pem"],
             ["sign", "-certs", str(self.dir / "cert.pem"), "-key", str(self.dir / "key.pem")], ""),
        ]
        for name, options, arguments, stdin in cases:
            with self.subTest(name):
                r, exe = self.mksfx(*options, env=env)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                args = (record.parent / "record.args").read_text().splitlines()
                self.assertEqual(args[:-4], arguments)
                self.assertEqual(args[-4::2], ["-in", "-out"])
                self.assertEqual((record.parent / "record.stdin").read_text(), stdin)
                self.assertTrue(exe.exists())

    def test_no_question_on_a_terminal(self):
        # Run from a terminal, osslsigncode would ask there for the key's
        # passphrase and wait; mksfx gives it no terminal, so the build
        # ends with the refusal instead.
        if not shutil.which("script"):
            self.fail("script (util-linux) is needed for a terminal")
        command = " ".join(f"'{a}'" for a in [MKSFX, "--stub", STUB, "--sign", self.dir / "cert.pem",
                                               self.dir / "key.pem", self.archive, self.work / "setup.exe"])
        r = subprocess.run(["script", "-qec", command, "/dev/null"], stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("osslsigncode could not sign", r.stdout)
        self.assertNotIn("Enter PEM pass phrase", r.stdout)
        self.assertEqual(sorted(p.name for p in self.work.iterdir()), [])

    def test_every_option_documented(self):
        shown = run([MKSFX, "--help"]).stdout
        manual = (REPO / "docs" / "mksfx.1").read_text().replace("\\-", "-")
        readme = (REPO / "README.md").read_text()
        for option in SIGNING_OPTIONS:
            self.assertRegex(shown, rf"\n  {option} ", "--help")
            self.assertIn(f".BI {option} ", manual, "mksfx.1")
            self.assertIn(f"| `{option} ", readme, "README option table")

    def test_refusals(self):
        d = self.dir
        pfx = ["--sign-pfx", d / "release.pfx"]
        pem = ["--sign", d / "cert.pem", d / "key.pem"]
        closed = _closed_port()
        env = {**os.environ, "EMPTY_PASS": "", "RELEASE_PFX_PASS": PFX_PASS}
        env.pop("NO_SUCH_PASS", None)
        # name, options, what the one line says
        cases = [
            ("wrong_pfx_passphrase", pfx + ["--sign-pass-file", d / "wrong-pass.txt"],
             "osslsigncode could not sign {out}: Failed to parse PKCS#12 file"),
            ("wrong_key_passphrase", pem + ["--sign-pass-file", d / "wrong-pass.txt"],
             "osslsigncode could not sign {out}: Failed to decode private key file"),
            # No terminal to ask on: a refusal, not a question.
            ("key_without_passphrase", pem, "osslsigncode could not sign {out}: Failed to decode private key file"),
            ("missing_pfx", ["--sign-pfx", d / "none.pfx", "--sign-pass-env", "RELEASE_PFX_PASS"],
             f"--sign-pfx: cannot open {d / 'none.pfx'}: No such file or directory"),
            ("missing_key", ["--sign", d / "cert.pem", d / "none.pem"],
             f"--sign: cannot open {d / 'none.pem'}: No such file or directory"),
            ("missing_passphrase_file", pfx + ["--sign-pass-file", d / "none.txt"],
             f"--sign-pass-file: cannot open {d / 'none.txt'}: No such file or directory"),
            ("empty_passphrase_line", pfx + ["--sign-pass-file", d / "empty-pass.txt"],
             "holds no passphrase on its first line"),
            ("variable_not_set", pfx + ["--sign-pass-env", "NO_SUCH_PASS"],
             "--sign-pass-env: the environment variable NO_SUCH_PASS is not set"),
            ("variable_empty", pfx + ["--sign-pass-env", "EMPTY_PASS"],
             "--sign-pass-env: the environment variable EMPTY_PASS is empty"),
            ("timestamp_server_unreachable", pfx + ["--sign-pass-env", "RELEASE_PFX_PASS", "--sign-timestamp",
                                                    f"http://127.0.0.1:{closed}/"],
             f"osslsigncode could not sign {{out}}: HTTP failure: Failed to get data from http://127.0.0.1:{closed}/"),
            ("timestamp_server_error", pfx + ["--sign-pass-env", "RELEASE_PFX_PASS", "--sign-timestamp",
                                              self.tsa + "fail"],
             "osslsigncode could not sign {out}: "),
            ("timestamp_not_http", pfx + ["--sign-timestamp", "ftp://127.0.0.1/"],
             '--sign-timestamp: "ftp://127.0.0.1/" is not an http:// or https:// URL'),
            ("timestamp_without_host", pfx + ["--sign-timestamp", "http://"], "is not an http:// or https:// URL"),
            ("passphrase_without_signing", ["--sign-pass-env", "RELEASE_PFX_PASS"],
             "--sign-pass-env needs --sign or --sign-pfx"),
            ("url_without_signing", ["--sign-url", SITE], "--sign-url needs --sign or --sign-pfx"),
            ("certificate_and_pfx", pem + pfx, "--sign and --sign-pfx exclude each other"),
            ("two_passphrase_sources", pfx + ["--sign-pass-env", "RELEASE_PFX_PASS", "--sign-pass-file",
                                              d / "pfx-pass.txt"],
             "--sign-pass-file and --sign-pass-env exclude each other"),
        ]
        for name, options, message in cases:
            with self.subTest(name):
                before = sorted(self.work.iterdir())
                r, out = self.mksfx(*options, env=env)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertTrue(r.stderr.startswith("mksfx: "), r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertIn(message.format(out=out), r.stderr)
                for secret in (PFX_PASS, KEY_PASS):
                    self.assertNotIn(secret, r.stdout + r.stderr)
                self.assertEqual(sorted(self.work.iterdir()), before, "no output and no temporary file")


def _closed_port():
    """A loopback port that nothing listens on."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]])
