#!/usr/bin/env python3
"""The Debian package installed as a user installs it: apt-get install
./quobix-sfx_*.deb in a throw-away Debian root (minbase, the host's release,
made by mmdebstrap), where the installed mksfx, without --stub, builds a
finished file that the installed sfxrun extracts; then apt-get remove takes
every file away again.

    chroot_install.py BUILD_DIR STUB32 STUB64

The root is made once and kept as a tarball in the PE32 suite's cache
(~/.cache/quobix-pe32/debian-root/), reusing the .deb files that suite has
downloaded; a run unpacks it afresh (a few seconds). Needs root (chroot)
and mmdebstrap; without them it fails.
"""

import hashlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "pe32"))
sys.dont_write_bytecode = True
import image  # noqa: E402  (the PE32 suite's cache, suite and mirror)

LAYOUT = "1"   # bump when the way the root is made changes


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def run(args, timeout=300, **kw):
    r = subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kw)
    if r.returncode != 0:
        fail(f"{' '.join(map(str, args))}: exit code {r.returncode}\n{r.stdout}{r.stderr}")
    return r


def root_tarball():
    """The minbase root of the host's release, made once."""
    suite = image.host_suite()
    key = hashlib.sha256(f"{LAYOUT}\0{suite}\0minbase".encode()).hexdigest()[:12]
    folder = image.cache_root() / "debian-root"
    tarball = folder / f"{suite}-{key}.tar"
    if tarball.exists():
        return tarball
    folder.mkdir(parents=True, exist_ok=True)
    staging = Path(tempfile.mkdtemp(prefix="root.", dir=folder))
    archives = image.cache_root() / "apt-archives"
    hooks = [f"--setup-hook=sync-in {archives} /var/cache/apt/archives/"] if archives.is_dir() else []
    started = time.monotonic()
    print(f"chroot_install: making the Debian root ({suite}, once)", flush=True)
    try:
        run(["mmdebstrap", "--mode=root", "--variant=minbase", "--aptopt=Acquire::Retries \"3\"",
             "--setup-hook=mkdir -p \"$1\"/var/cache/apt/archives", *hooks,
             "--customize-hook=rm -f \"$1\"/var/cache/apt/archives/*.deb",
             suite, str(staging / "root.tar"), image.host_mirror()], timeout=1200)
        os.rename(staging / "root.tar", tarball)
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    print(f"chroot_install: root made in {time.monotonic() - started:.0f} s", flush=True)
    return tarball


def main():
    if len(sys.argv) != 4:
        fail("usage: chroot_install.py BUILD_DIR STUB32 STUB64")
    build = Path(sys.argv[1])
    for stub in sys.argv[2:4]:
        if not Path(stub).is_file():
            fail(f"{stub} is missing: build the win32 and win64 presets first (scripts/build.sh)")
    if os.geteuid() != 0:
        fail("needs root (chroot, and mmdebstrap in root mode)")
    for tool in ("mmdebstrap", "cpack", "tar", "chroot"):
        if not shutil.which(tool):
            fail(f"{tool} is not installed; run scripts/setup.sh")
    tarball = root_tarball()

    work = Path(tempfile.mkdtemp(prefix="sfxchroot."))
    try:
        run(["cpack", "--config", str(build / "CPackConfig.cmake"), "-B", str(work / "package")])
        debs = list((work / "package").glob("quobix-sfx_*.deb"))
        if len(debs) != 1:
            fail(f"cpack made {len(debs)} packages")
        root = work / "root"
        root.mkdir()
        run(["tar", "-xf", str(tarball), "-C", str(root)])
        shutil.copy(debs[0], root / "tmp" / debs[0].name)

        def inside(*args, timeout=300):
            return run(["chroot", str(root), *args], timeout=timeout, cwd=root,
                       env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8",
                            "DEBIAN_FRONTEND": "noninteractive"})

        inside("apt-get", "install", "-y", "-o", "Dpkg::Use-Pty=0", "/tmp/" + debs[0].name)
        status = inside("dpkg-query", "-W", "-f", "${Status} ${Version}", "quobix-sfx").stdout
        if not status.startswith("install ok installed"):
            fail("dpkg says: " + status)
        for path in ("usr/bin/mksfx", "usr/bin/sfxrun", "usr/share/quobix-sfx/sfxstub.exe",
                     "usr/share/quobix-sfx/sfxstub64.exe", "usr/share/quobix-sfx/mksfx.exe"):
            if not (root / path).is_file():
                fail(f"/{path} is not installed")

        payload = b"hello from the installed package\n" * 20
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("app/hello.txt", payload)
        (root / "tmp" / "app.zip").write_bytes(buffer.getvalue())
        inside("mksfx", "--folder", ".", "/tmp/app.zip", "/tmp/app-setup.exe")
        finished = (root / "tmp" / "app-setup.exe").read_bytes()
        stub = (root / "usr/share/quobix-sfx/sfxstub.exe").read_bytes()
        if finished[:64] != stub[:64] or len(finished) <= len(stub):
            fail("the finished file does not start with the installed PE32 stub")
        inside("sfxrun", "/tmp/app-setup.exe", "/AUTO", "/tmp/out")
        if (root / "tmp/out/app/hello.txt").read_bytes() != payload:
            fail("sfxrun did not extract the file")

        inside("apt-get", "remove", "-y", "-o", "Dpkg::Use-Pty=0", "quobix-sfx")
        left = [p for p in ("usr/bin/mksfx", "usr/bin/sfxrun", "usr/share/quobix-sfx") if (root / p).exists()]
        if left:
            fail("left after apt-get remove: " + ", ".join(left))
        print(f"PASS: {debs[0].name} installs with apt-get in a Debian root, builds and runs a "
              "finished file, and is removed cleanly")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
