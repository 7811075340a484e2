#!/usr/bin/env python3
"""Spanned sets end to end on Linux: archives made by Info-ZIP zip, written
as disk folders by mksfx --span, extracted by sfxrun from those folders and
compared with what unzip extracts from the original archive.

    tests/e2e/run_span.py MKSFX SFXRUN STUB

Each case picks the disk size so that the first volume ends at a chosen
point of the archive (inside deflated, stored or encrypted data, on a
2048-byte piece, at the end of an entry), checks that mksfx cut it there,
and extracts the whole set. Exit status 0 when every case passed.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

MKSFX, SFXRUN, STUB = (str(Path(p).resolve()) for p in sys.argv[1:4])
PASSWORD = "span secret"
failures = []


def run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=120, **kw)


def make_files(src):
    """Text that deflates, random bytes that do not, a piece-sized file."""
    (src / "docs").mkdir(parents=True)
    (src / "docs" / "numbers.txt").write_text("".join(f"{i}\n" for i in range(1, 20001)))
    # Large enough that the many-volume sets below span three disks or more
    # whatever the size of the stub their sizes count from.
    (src / "random.bin").write_bytes(os.urandom(60000))
    (src / "piece.bin").write_bytes(os.urandom(4096))
    (src / "docs" / "last.txt").write_text("the last entry\n")


def zip_archive(src, out, *options):
    r = run(["zip", "-q", "-r", *options, str(out), "."], cwd=src)
    if r.returncode:
        raise SystemExit(f"zip failed: {r.stderr.decode()}")


def data_start(archive, name):
    """Position of an entry's data (after any encryption header) in the
    stream mksfx writes: the 4-byte spanning signature, then the entries
    in the order of the archive, each local header written afresh."""
    with zipfile.ZipFile(archive) as z:
        position = 4
        for info in z.infolist():
            header = 30 + len(info.filename.encode()) + len(extra_of(archive, info))
            encryption = 12 if info.flag_bits & 1 else 0
            if info.filename == name:
                return position + header + encryption
            position += header + info.compress_size + (16 if info.flag_bits & 8 else 0)
    raise KeyError(name)


def extra_of(archive, info):
    """The extra field of an entry's local header."""
    with open(archive, "rb") as f:
        f.seek(info.header_offset + 26)
        name_length = int.from_bytes(f.read(2), "little")
        extra_length = int.from_bytes(f.read(2), "little")
        f.seek(name_length, 1)
        return f.read(extra_length)


def make_set(archive, out, size, *options):
    exe = out / "app.exe"
    r = run([MKSFX, "--stub", STUB, "--span", str(size), *options, str(archive), str(exe)])
    if r.returncode:
        raise AssertionError(f"mksfx --span {size} failed: {r.stderr.decode()}")
    disks = sorted((out / "app.disks").iterdir(), key=lambda d: int(d.name))
    return disks


def extract(disks, target, answers=None, password=None):
    env = dict(os.environ, TZ="UTC")
    if password:
        env["SFX_PASSWORD"] = password
    args = [SFXRUN]
    for d in disks:
        args += ["--disk", str(d)]
    args += [str(disks[0] / "app.exe"), "/AUTO", str(target)]
    # Enter at each disk prompt inserts the next folder; the input ends, so
    # a run that asks too often gives up instead of waiting.
    answers = answers if answers is not None else "\n" * (len(disks) + 2)
    return run(args, input=answers.encode(), env=env)


def directory_problems(disks, exe_volumes):
    """What is wrong with the disk numbers and offsets of the central
    directory and end record (read from the volumes), or []."""
    def volume(n):
        d = disks[n]
        return (d / "app.exe" if exe_volumes else d / "app.zip").read_bytes()
    last = volume(len(disks) - 1)
    end = last.rfind(b"PK\x05\x06")
    this_disk, cd_disk, on_disk, total = (int.from_bytes(last[end + i:end + i + 2], "little") for i in (4, 6, 8, 10))
    cd_size, cd_offset = (int.from_bytes(last[end + i:end + i + 4], "little") for i in (12, 16))
    problems = []
    if this_disk != len(disks) - 1:
        problems.append(f"end record on disk {this_disk}")
    directory = volume(cd_disk)[cd_offset:]
    if cd_disk != this_disk:
        directory += last
    counted = 0
    at = 0
    for i in range(total):
        if directory[at:at + 4] != b"PK\x01\x02":
            problems.append(f"no central header {i} at the directory's place")
            break
        disk = int.from_bytes(directory[at + 34:at + 36], "little")
        offset = int.from_bytes(directory[at + 42:at + 46], "little")
        if volume(disk)[offset:offset + 4] != b"PK\x03\x04":
            problems.append(f"entry {i}: no local header on disk {disk} at {offset}")
        name_length, extra_length, comment_length = (int.from_bytes(directory[at + j:at + j + 2], "little")
                                                     for j in (28, 30, 32))
        at += 46 + name_length + extra_length + comment_length
        counted += 1
    if at != cd_size:
        problems.append(f"directory of {at} bytes, not {cd_size}")
    if cd_disk == this_disk and on_disk != total:
        problems.append(f"{on_disk} entries on the last disk, not {total}")
    return problems


def same_tree(a, b):
    r = run(["diff", "-r", str(a), str(b)])
    return r.returncode == 0, r.stdout.decode()[:400]


def check(name, condition, detail=""):
    print(("ok   " if condition else "FAIL ") + name + ("" if condition else f": {detail}"))
    if not condition:
        failures.append(name)


def main():
    work = Path(tempfile.mkdtemp(prefix="sfx-span."))
    try:
        src = work / "src"
        make_files(src)
        plain = work / "plain.zip"
        zip_archive(src, plain)
        stored = work / "stored.zip"
        zip_archive(src, stored, "-0")
        locked = work / "locked.zip"
        zip_archive(src, locked, "-P", PASSWORD)
        described = work / "described.zip"       # data descriptors: zip into a pipe
        names = sorted(str(p.relative_to(src)) for p in src.rglob("*") if p.is_file())
        piped = subprocess.run(["zip", "-q", "-", *names], cwd=src, capture_output=True, check=True, timeout=60)
        described.write_bytes(piped.stdout)
        with zipfile.ZipFile(described) as z:
            assert all(i.flag_bits & 8 for i in z.infolist()), "zip wrote no data descriptors"

        # The size of what disk 1 holds besides its first .zip volume.
        probe = work / "probe"
        probe.mkdir()
        exe_size = (make_set(plain, probe, "64m")[0] / "app.exe").stat().st_size

        # archive, entry, bytes into its data where disk 1's volume ends
        cuts = [
            ("deflated data, 100 bytes in", plain, "docs/numbers.txt", 100),
            ("deflated data, on a 2048-byte piece", plain, "docs/numbers.txt", 2048),
            ("stored data, inside the second piece", stored, "random.bin", 3000),
            ("stored data, on a 2048-byte piece", stored, "piece.bin", 2048),
            ("stored data, one byte in", stored, "piece.bin", 1),
            ("at the very start of an entry's data", stored, "random.bin", 0),
            ("encrypted data, 500 bytes in", locked, "random.bin", 500),
            ("encrypted data, on a 2048-byte piece", locked, "random.bin", 2048),
            ("encrypted data right after its 12-byte header", locked, "docs/numbers.txt", 0),
            ("data with a descriptor, 700 bytes in", described, "random.bin", 700),
        ]
        for n, (name, archive, entry, into) in enumerate(cuts):
            case = work / f"case{n}"
            case.mkdir()
            cut = data_start(archive, entry) + into
            disks = make_set(archive, case, exe_size + cut)
            volume1 = (disks[0] / "app.zip").stat().st_size
            check(f"{name}: disk 1 ends there", volume1 == cut, f"volume 1 has {volume1} bytes, not {cut}")
            reference = case / "unzip"
            run(["unzip", "-q", "-P", PASSWORD, str(archive), "-d", str(reference)])
            out = case / "out"
            r = extract(disks, out, password=PASSWORD if archive == locked else None)
            same, diff = same_tree(reference, out)
            check(f"{name}: {len(disks)} disks extracted as unzip does", r.returncode == 0 and same,
                  f"exit {r.returncode} {r.stderr.decode()[-300:]} {diff}")

        # A volume may not end between an entry's data and its descriptor,
        # nor inside a header: mksfx moves such a cut back.
        for into, what in [(0, "before the descriptor"), (8, "inside the descriptor")]:
            case = work / f"descriptor{into}"
            case.mkdir()
            with zipfile.ZipFile(described) as z:
                info = z.getinfo("random.bin")
            end = data_start(described, "random.bin") + info.compress_size
            disks = make_set(described, case, exe_size + end + into)
            volume1 = (disks[0] / "app.zip").stat().st_size
            check(f"a cut {what} moves back into the data", volume1 == end - 1, f"volume 1 has {volume1} bytes")
            reference = case / "unzip"
            run(["unzip", "-q", str(described), "-d", str(reference)])
            r = extract(disks, case / "out")
            same, diff = same_tree(reference, case / "out")
            check(f"a cut {what}: extracted as unzip does", r.returncode == 0 and same, diff)

        # Many volumes: every disk small, .exe and .zip volumes, deflated and encrypted.
        # Sizes count from the stub's own, so that they keep their meaning as it grows.
        small, roomy = str(exe_size + 2400), str(exe_size + 6400)
        for archive, options, size in [(plain, [], small), (plain, ["--exe-volumes"], roomy),
                                       (locked, ["--exe-volumes"], small), (stored, [], str(exe_size + 3600))]:
            case = work / f"many-{archive.stem}-{size}"
            case.mkdir()
            disks = make_set(archive, case, size, *options)
            reference = case / "unzip"
            run(["unzip", "-q", "-P", PASSWORD, str(archive), "-d", str(reference)])
            r = extract(disks, case / "out", password=PASSWORD if archive == locked else None)
            same, diff = same_tree(reference, case / "out")
            limit = int(size[:-1]) * 1024 if size.endswith("k") else int(size)
            sizes = [sum(f.stat().st_size for f in d.iterdir() if f.name != ".windows-label") for d in disks]
            check(f"{archive.stem} {' '.join(options)} --span {size}: {len(disks)} disks, none over the size",
                  len(disks) >= 3 and max(sizes) <= limit, f"{sizes}")
            check(f"{archive.stem} {' '.join(options)} --span {size}: extracted as unzip does",
                  r.returncode == 0 and same, f"exit {r.returncode} {r.stderr.decode()[-300:]} {diff}")
            problems = directory_problems(disks, bool(options))
            check(f"{archive.stem} {' '.join(options)} --span {size}: disk numbers and offsets", not problems,
                  f"{problems}")
            labels = [(d / ".windows-label").read_text().strip() for d in disks]
            check(f"{archive.stem} --span {size}: labels",
                  labels == [f"PKBACK# {i:03d}" for i in range(1, len(disks) + 1)], f"{labels}")

        # A file declined in the overwrite question whose data goes on to the
        # next disk: the walk skips onto that disk and goes on with the next entry.
        case = work / "declined"
        case.mkdir()
        cut = data_start(stored, "random.bin") + 5000
        disks = make_set(stored, case, exe_size + cut)
        out = case / "out"
        run(["unzip", "-q", str(stored), "-d", str(out)])
        (out / "random.bin").write_bytes(b"keep me")
        (out / "docs" / "last.txt").unlink()
        (out / "piece.bin").unlink()
        (out / "docs" / "numbers.txt").unlink()
        r = extract(disks, out, answers="n\n\n" * 8)
        reference = case / "unzip"
        run(["unzip", "-q", str(stored), "-d", str(reference)])
        (reference / "random.bin").write_bytes(b"keep me")
        same, diff = same_tree(reference, out)
        # A kept file makes the run incomplete: exit code 1.
        check("a declined entry across two disks is skipped; the rest is extracted",
              r.returncode == 1 and same, f"exit {r.returncode} {r.stdout.decode()[-300:]} {diff}")

        # Cancel at the disk prompt ends the run.
        case = work / "cancel"
        case.mkdir()
        disks = make_set(plain, case, small)
        r = extract(disks, case / "out", answers="c\n")
        check("Cancel at the disk prompt aborts the run", r.returncode == 1 and b"Aborted" in r.stderr,
              f"exit {r.returncode}")

        # Volume names whatever their case: disks copied with upper-case names.
        case = work / "case-names"
        case.mkdir()
        disks = make_set(plain, case, roomy, "--exe-volumes")
        for d in disks[1:]:
            (d / "app.exe").rename(d / "APP.EXE")
        r = extract(disks, case / "out")
        reference = case / "unzip"
        run(["unzip", "-q", str(plain), "-d", str(reference)])
        same, diff = same_tree(reference, case / "out")
        check("volumes named APP.EXE on disks 2 on are found for app.exe", r.returncode == 0 and same, diff)

        # Sizes that cannot work: no output, one line of error.
        for size, why in [(str(exe_size - 100), "stub"), ("600", "stub"), ("1000000000000", "size")]:
            case = work / f"bad{size}"
            case.mkdir()
            r = run([MKSFX, "--stub", STUB, "--span", size, str(plain), str(case / "app.exe")])
            lines = r.stderr.decode().strip().splitlines()
            check(f"--span {size} is refused", r.returncode == 1 and len(lines) == 1 and
                  not (case / "app.disks").exists(), r.stderr.decode())
        case = work / "too-many"
        case.mkdir()
        big = work / "big.zip"             # stored: over 999 disks of the stub's size
        with zipfile.ZipFile(big, "w", zipfile.ZIP_STORED) as z:
            z.writestr("zeros.bin", bytes(1100 * (exe_size + 100)))
        r = run([MKSFX, "--stub", STUB, "--span", str(exe_size + 100), str(big), str(case / "app.exe")])
        check("a set over 999 disks is refused", r.returncode == 1 and b"999" in r.stderr and
              not (case / "app.disks").exists(), r.stderr.decode())
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
