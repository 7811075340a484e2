"""The disk image of the PE32 test guest, built once and cached.

A Debian guest with an amd64 kernel and an i386 userland for 32-bit Wine:
the root file system is made natively with mmdebstrap (every maintainer
script runs on the host, nothing under emulation), packed into an ext4
image with mke2fs -d, and booted once so that the guest makes its Wine
prefix. The image, its kernel and initrd then live in the cache under a key
made of everything that went into them (suite, packages, guest-init.sh,
the initramfs hook), so they are reused until one of those changes; the
prefix is a qcow2 layer over the raw image, keyed by guest-prefix.sh. Runs
boot a throw-away qcow2 overlay of that layer and never change it.

Cache: $QUOBIX_PE32_CACHE, or $XDG_CACHE_HOME/quobix-pe32, or
~/.cache/quobix-pe32:
    apt-archives/        the downloaded .deb files (about 300 MB), kept for
                         the next build
    images/KEY/          disk.img (sparse, about 1.7 GB used), vmlinuz,
                         initrd.img, prefix-KEY.qcow2 (about 0.5 GB)
    lock                 held exclusively while an image is built, shared
                         while a run boots one
"""

import fcntl
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
GUEST_INIT = HERE / "guest-init.sh"
INITRAMFS_HOOK = HERE / "initramfs-hook.sh"
GUEST_PREFIX = HERE / "guest-prefix.sh"

SUITE_FALLBACK = "bookworm"
MIRROR_FALLBACK = "http://deb.debian.org/debian"
ARCHITECTURES = "amd64,i386"
PACKAGES = [
    "linux-image-amd64", "kmod", "mount", "procps",
    "xvfb", "xauth", "fonts-wine",
    "wine", "wine32:i386",
]
# Bump when the way the image is made changes in a way the key cannot see.
LAYOUT = "1"

# Guest hardware, for the preparing boot and for runs.
MEMORY_MB = 2048
CPUS = 2

HOST_TOOLS = ["qemu-system-x86_64", "qemu-img", "mmdebstrap", "mke2fs"]


class ImageError(Exception):
    pass


def cache_root():
    if os.environ.get("QUOBIX_PE32_CACHE"):
        return Path(os.environ["QUOBIX_PE32_CACHE"])
    base = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache")
    return base / "quobix-pe32"


def missing_tools():
    return [t for t in HOST_TOOLS if not shutil.which(t)]


def host_suite():
    """The Debian release of the host (its packages are the ones cached)."""
    try:
        for line in Path("/etc/os-release").read_text().splitlines():
            if line.startswith("VERSION_CODENAME=") and line.split("=", 1)[1].strip():
                return line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return SUITE_FALLBACK


def host_mirror():
    """The Debian mirror of the host's own apt sources."""
    sources = sorted(Path("/etc/apt/sources.list.d").glob("*.sources"))
    for path in sources:
        for block in path.read_text(errors="replace").split("\n\n"):
            uris = re.search(r"^URIs:\s*(\S+)", block, re.M)
            suites = re.search(r"^Suites:\s*(.+)$", block, re.M)
            if uris and suites and "security" not in uris.group(1) and not re.search(r"^Enabled:\s*no", block, re.M):
                return uris.group(1).rstrip("/")
    try:
        for line in Path("/etc/apt/sources.list").read_text().splitlines():
            m = re.match(r"\s*deb\s+(?:\[[^]]*\]\s+)?(\S+)\s+\S+", line)
            if m and "security" not in m.group(1):
                return m.group(1).rstrip("/")
    except OSError:
        pass
    return MIRROR_FALLBACK


def base_key():
    """The key of the disk image without the prefix."""
    h = hashlib.sha256()
    for part in (LAYOUT, host_suite(), ARCHITECTURES, " ".join(PACKAGES)):
        h.update(part.encode() + b"\0")
    h.update(GUEST_INIT.read_bytes())
    h.update(INITRAMFS_HOOK.read_bytes())
    return h.hexdigest()[:16]


def prefix_key():
    return hashlib.sha256(GUEST_PREFIX.read_bytes()).hexdigest()[:12]


class Image:
    """A finished image: the kernel, the initrd and the disk, a qcow2 layer
    with the Wine prefix over the base system's raw image."""

    def __init__(self, folder, prefix):
        self.folder = Path(folder)
        self.base = self.folder / "disk.img"
        self.kernel = self.folder / "vmlinuz"
        self.initrd = self.folder / "initrd.img"
        self.disk = self.folder / f"prefix-{prefix}.qcow2"

    @property
    def base_complete(self):
        return (self.folder / ".complete").exists()

    @property
    def complete(self):
        return self.base_complete and Path(str(self.disk) + ".complete").exists()


def qemu_command(image, disk, disk_format, share, console_log):
    """The qemu command line that boots image's kernel on disk with share as
    the 9p folder "share"; the serial console goes to console_log."""
    return [
        "qemu-system-x86_64", "-accel", "tcg,thread=multi", "-smp", str(CPUS), "-m", str(MEMORY_MB),
        "-display", "none", "-serial", f"file:{console_log}", "-monitor", "none",
        "-no-reboot", "-nic", "none",
        "-kernel", str(image.kernel), "-initrd", str(image.initrd),
        # quobix_pe32_guest=1: guest-init.sh runs only where PID 1 has it.
        "-append", "root=/dev/vda rw console=ttyS0 loglevel=4 panic=1 init=/sbin/quobix-init quobix_pe32_guest=1",
        "-drive", f"file={disk},format={disk_format},if=virtio,cache=writeback",
        "-virtfs", f"local,path={share},mount_tag=share,security_model=none,id=share",
    ]


def boot(image, disk, disk_format, share, console_log, timeout):
    """Boots the guest and waits until it powers off; returns qemu's exit
    code and error output, or None when it was killed at the timeout."""
    proc = subprocess.Popen(qemu_command(image, disk, disk_format, share, console_log),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            start_new_session=True)
    try:
        _, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return None, ""
    except BaseException:
        proc.kill()
        proc.wait()
        raise
    return proc.returncode, err.decode(errors="replace")


def overlay(backing, backing_format, path):
    """A qcow2 file that writes over backing and leaves it unchanged."""
    subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-b", str(backing), "-F", backing_format,
                    str(path)], check=True, timeout=60, capture_output=True)


def _run(args, what, timeout, log_path=None):
    out = open(log_path, "ab") if log_path else subprocess.DEVNULL
    try:
        r = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                           timeout=timeout)
    except subprocess.TimeoutExpired as e:
        raise ImageError(f"{what}: timed out after {timeout} s (log: {log_path})") from e
    finally:
        if log_path:
            out.close()
    if r.returncode != 0:
        tail = Path(log_path).read_text(errors="replace")[-3000:] if log_path else ""
        raise ImageError(f"{what}: exit code {r.returncode}\n{tail}")


def _build_base(staging, apt_archives, log):
    """Root file system, disk image, kernel and initrd in staging."""
    rootfs = staging / "rootfs"
    build_log = staging / "build.log"
    suite, mirror = host_suite(), host_mirror()
    log(f"pe32: building the guest image ({suite} from {mirror}); log {build_log}")
    started = time.monotonic()
    apt_archives.mkdir(parents=True, exist_ok=True)
    _run(["mmdebstrap", "--mode=root", "--variant=minbase", f"--architectures={ARCHITECTURES}",
          "--include=" + ",".join(PACKAGES), "--skip=essential/unlink",
          "--aptopt=Acquire::Retries \"3\"",
          "--setup-hook=mkdir -p \"$1\"/var/cache/apt/archives",
          # A small initrd: only the modules of the virtio disk and ext4.
          "--essential-hook=mkdir -p \"$1\"/etc/initramfs-tools/conf.d \"$1\"/etc/initramfs-tools/hooks",
          "--essential-hook=echo MODULES=list >\"$1\"/etc/initramfs-tools/conf.d/quobix.conf",
          f"--essential-hook=copy-in {INITRAMFS_HOOK} /etc/initramfs-tools/hooks",
          "--essential-hook=chmod 755 \"$1\"/etc/initramfs-tools/hooks/initramfs-hook.sh",
          f"--setup-hook=sync-in {apt_archives} /var/cache/apt/archives/",
          f"--customize-hook=sync-out /var/cache/apt/archives {apt_archives}",
          "--customize-hook=rm -f \"$1\"/var/cache/apt/archives/*.deb \"$1\"/var/lib/apt/lists/*_Packages",
          f"--customize-hook=copy-in {GUEST_INIT} /sbin",
          "--customize-hook=mv \"$1\"/sbin/guest-init.sh \"$1\"/sbin/quobix-init",
          "--customize-hook=chmod 755 \"$1\"/sbin/quobix-init",
          suite, str(rootfs), mirror],
         "mmdebstrap", 1800, build_log)
    log(f"pe32: root file system in {time.monotonic() - started:.0f} s")

    kernels = sorted((rootfs / "boot").glob("vmlinuz-*"))
    initrds = sorted((rootfs / "boot").glob("initrd.img-*"))
    if not kernels or not initrds:
        raise ImageError(f"no kernel or initrd in {rootfs}/boot")
    shutil.copyfile(kernels[-1], staging / "vmlinuz")
    shutil.copyfile(initrds[-1], staging / "initrd.img")

    used = int(subprocess.run(["du", "-s", "--block-size=1M", str(rootfs)], capture_output=True, text=True,
                              check=True).stdout.split()[0])
    size_mb = used + 1024
    _run(["mke2fs", "-q", "-t", "ext4", "-L", "quobix-pe32", "-d", str(rootfs), str(staging / "disk.img"),
          f"{size_mb}M"], "mke2fs", 900, build_log)
    shutil.rmtree(rootfs)
    log(f"pe32: disk image ({size_mb} MB, sparse) in {time.monotonic() - started:.0f} s")


def _build_prefix(image, log):
    """Boots the base image once with guest-prefix.sh, which makes the Wine
    prefix; what the boot wrote is kept as the qcow2 layer image.disk."""
    started = time.monotonic()
    staging = Path(tempfile.mkdtemp(prefix="prefix.", dir=image.folder))
    try:
        share = staging / "share"
        share.mkdir()
        shutil.copy2(GUEST_PREFIX, share / "prefix.sh")
        layer = staging / "prefix.qcow2"
        overlay(image.base, "raw", layer)
        log("pe32: first boot, making the 32-bit Wine prefix (minutes on a loaded host)")
        code, err = boot(image, layer, "qcow2", share, staging / "console.log", timeout=2400)
        if not (share / "prefix-ready").exists():
            def tail(p, n=3000):
                return p.read_text(errors="replace")[-n:] if p.exists() else "(none)"
            raise ImageError(f"the boot made no Wine prefix (qemu: {code} {err.strip()})\n"
                             f"guest log:\n{tail(share / 'log' / 'guest.log')}\n"
                             f"prefix.sh:\n{tail(share / 'log' / 'prefix.out')}\n"
                             f"console:\n{tail(staging / 'console.log')}")
        os.rename(layer, image.disk)
        Path(str(image.disk) + ".complete").write_text((share / "prefix-ready").read_text())
        log(f"pe32: Wine prefix made ({(share / 'prefix-ready').read_text().strip()}) "
            f"in {time.monotonic() - started:.0f} s")
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def ensure_image(log=print):
    """The image for the current keys, built first when there is none (the
    base system, then the prefix layer). Returns (image, lock file): keep the
    lock file open while the image is in use; it holds a shared lock that
    keeps other builds from removing it."""
    root = cache_root()
    images = root / "images"
    images.mkdir(parents=True, exist_ok=True)
    key = base_key()
    image = Image(images / key, prefix_key())
    lock = open(root / "lock", "a+")
    fcntl.flock(lock, fcntl.LOCK_SH)
    if image.complete:
        return image, lock
    fcntl.flock(lock, fcntl.LOCK_UN)
    fcntl.flock(lock, fcntl.LOCK_EX)
    try:
        if not image.base_complete:
            # Images of other keys (an older package set) are of no more use.
            for old in images.iterdir():
                if old.name != key:
                    shutil.rmtree(old, ignore_errors=True)
            staging = Path(tempfile.mkdtemp(prefix=key + ".", dir=images))
            try:
                _build_base(staging, root / "apt-archives", log)
                (staging / ".complete").write_text(key + "\n")
                os.rename(staging, image.folder)
            except BaseException:
                # mmdebstrap may leave mounts in the root file system.
                subprocess.run(["umount", "-R", "-l", str(staging / "rootfs")], capture_output=True)
                shutil.rmtree(staging, ignore_errors=True)
                raise
        if not image.complete:
            for old in image.folder.glob("prefix-*"):
                old.unlink()
            _build_prefix(image, log)
    finally:
        fcntl.flock(lock, fcntl.LOCK_SH)
    return image, lock


if __name__ == "__main__":
    import sys
    try:
        img, _ = ensure_image(lambda m: print(m, file=sys.stderr))
    except ImageError as e:
        print(f"FAILED: {e}", file=sys.stderr)
        sys.exit(1)
    print(img.folder)
