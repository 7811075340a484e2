"""Spanned sets in the real program: sets written by mksfx --span, run from
removable drive A: whose disk the driver swaps (Wine's mount manager) while
the program waits at its disk prompt. Three disks with .exe volumes and with
.zip volumes, a wrong disk and a disk without a label before the right one,
an encrypted set, Cancel at the prompt, and Run Quobix on a set with .zip
volumes."""

import os
import shutil
import subprocess
import unittest

import dialogkit
from dialogkit import ARCHIVER, CAPTION, CLOSE, FOLDER, UNZIP, make_zip, quoted
from test_dialog_commands import ARCHIVER_KEY, catalogue_text
from test_password import PASSWORD_EDIT, PASSWORD_TITLE
import winebench
from winebench import win_path

# Random bytes do not deflate: with 60 KB disks (room for a stub of up to
# 56 KiB and its strings on disk 1) the set needs three of them.
ENTRIES = {
    "readme.txt": b"read me first\r\n" * 20,
    "data/one.bin": os.urandom(40000),
    "data/two.bin": os.urandom(30000),
    "last.txt": b"the end\n",
}
DISK_SIZE = "60k"


def insert_prompt(disk):
    return f"Please insert disk {disk} in drive A:."


class SpannedSets(dialogkit.DialogScenario):
    def make_set(self, *options, password=None):
        """The disk folders of a set made with mksfx --span (from an archive
        that zip -P encrypts with password, when one is given)."""
        work = self.bench.new_dir(self.id().rsplit(".", 1)[-1])
        archive = work / "archive.zip"
        if password:
            dialogkit.make_encrypted_zip(archive, ENTRIES, password)
        else:
            make_zip(archive, ENTRIES, stored=True)
        args = [str(winebench.MKSFX), "--stub", str(winebench.STUB), "--span", DISK_SIZE, *options,
                str(archive), str(work / "app.exe")]
        r = subprocess.run(args, capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise AssertionError(f"mksfx failed: {r.stderr}")
        disks = sorted((work / "app.disks").iterdir(), key=lambda d: int(d.name))
        for n, disk in enumerate(disks, 1):
            self.assertIn(f"app.disks/{n}  PKBACK# {n:03d}", r.stdout)
        return work, disks

    def unzip_start(self, disk1, out):
        """Disk 1 in drive A:, the program started from it, Unzip pressed."""
        return ["insert", "A:", disk1, "start", "A:\\app.exe", "dialog", "set-text", FOLDER, win_path(out),
                "click", UNZIP]

    def swap(self, disk, button="OK"):
        """At the disk prompt: the disk in the drive is changed, then the button."""
        return ["box", "insert", "A:", disk, "press", button]

    def assertPrompt(self, box, text, buttons, icon):
        self.assertEqual(box["text"], text)
        self.assertEqual(box["caption"], CAPTION)
        self.assertEqual(box["buttons"], buttons)
        self.assertEqual(box["icon"], icon)
        self.assertEqual(box["owner"]["title"], f"{CAPTION} - app.exe")

    def assertThreeDiskRun(self, *options, password=None):
        """A set of three disks unzipped through the dialog, each disk
        inserted at its prompt; with a password, the password dialog is
        answered before the run."""
        work, disks = self.make_set(*options, password=password)
        self.assertEqual(len(disks), 3)
        out = work / "out"
        answer = (["dialog-title", PASSWORD_TITLE, "type", PASSWORD_EDIT, password, "send-command", 1]
                  if password else [])
        run = self.bench.drive(*self.unzip_start(disks[0], out), *answer, *self.swap(disks[1]),
                               *self.swap(disks[2]), "box", "press", "OK", "dialog", "command", CLOSE, "wait-exit")
        ask2, ask3, report = run.boxes
        self.assertPrompt(ask2, insert_prompt(2), ["OK", "CANCEL"], "none")
        self.assertPrompt(ask3, insert_prompt(3), ["OK", "CANCEL"], "none")
        self.assertEqual(report["text"], "4 file(s) unzipped successfully")
        self.assertFilesEqual(out, ENTRIES)
        self.assertEqual(run.exit["code"], 0)
        return disks

    def test_three_disks_with_exe_volumes(self):
        disks = self.assertThreeDiskRun("--exe-volumes")
        self.assertEqual(sorted(p.name for p in disks[1].iterdir()), [".windows-label", "app.exe"])

    def test_three_disks_with_zip_volumes(self):
        disks = self.assertThreeDiskRun()
        self.assertEqual(sorted(p.name for p in disks[0].iterdir()), [".windows-label", "app.exe", "app.zip"])
        self.assertEqual(sorted(p.name for p in disks[2].iterdir()), [".windows-label", "app.zip"])

    def test_wrong_disks_then_the_right_one(self):
        work, disks = self.make_set("--exe-volumes")
        unlabelled = work / "blank"
        unlabelled.mkdir()
        out = work / "out"
        # Asked for disk 2: disk 3 goes in (asked again), then a disk
        # without a label (Abort/Retry/Ignore), then disk 2 and Retry.
        run = self.bench.drive(*self.unzip_start(disks[0], out), *self.swap(disks[2]), *self.swap(unlabelled),
                               *self.swap(disks[1], "RETRY"), *self.swap(disks[2]),
                               "box", "press", "OK", "dialog", "command", CLOSE, "wait-exit")
        wrong, blank, retry, ask3, report = run.boxes
        self.assertPrompt(wrong, insert_prompt(2), ["OK", "CANCEL"], "none")
        self.assertPrompt(blank, insert_prompt(2), ["OK", "CANCEL"], "none")
        missing = catalogue_text(4).replace("%d", "2")
        self.assertPrompt(retry, missing, ["ABORT", "RETRY", "IGNORE"], "question")
        self.assertPrompt(ask3, insert_prompt(3), ["OK", "CANCEL"], "none")
        self.assertEqual(report["text"], "4 file(s) unzipped successfully")
        self.assertFilesEqual(out, ENTRIES)

    def test_an_encrypted_set(self):
        # The password dialog comes before the run; the encrypted data goes
        # on from disk to disk.
        self.assertThreeDiskRun("--exe-volumes", password="span secret")

    def test_cancel_at_the_disk_prompt_ends_the_run(self):
        work, disks = self.make_set("--exe-volumes")
        out = work / "out"
        run = self.bench.drive(*self.unzip_start(disks[0], out), "box", "press", "CANCEL", "wait-exit")
        self.assertPrompt(run.one("box"), insert_prompt(2), ["OK", "CANCEL"], "none")
        self.assertEqual(run.exit["code"], 1, "Cancel at a disk prompt is the user's own cancel")
        self.assertEqual(run.exit["windows"], [], "no further box; the dialog has ended")
        # What lay on disk 1 was extracted; nothing of disk 3.
        self.assertEqual((out / "readme.txt").read_bytes(), ENTRIES["readme.txt"])
        self.assertFalse((out / "last.txt").exists())


    def test_a_changed_byte_on_the_second_disk_stops_the_run_there(self):
        # Each volume is checked whole when its disk is read: the files of
        # disk 1 are out, nothing that begins on disk 2 is.
        work, disks = self.make_set()
        volume = disks[1] / "app.zip"
        data = bytearray(volume.read_bytes())
        data[len(data) // 2] ^= 0x20
        volume.write_bytes(data)
        out = work / "out"
        run = self.bench.drive(*self.unzip_start(disks[0], out), *self.swap(disks[1]),
                               "box", "press", "OK", "wait-exit")
        ask2, damaged = run.boxes
        self.assertPrompt(ask2, insert_prompt(2), ["OK", "CANCEL"], "none")
        self.assertEqual(damaged["text"], catalogue_text(39))
        self.assertEqual(damaged["icon"], "error")
        self.assertEqual(run.exit["code"], 2)
        self.assertEqual((out / "readme.txt").read_bytes(), ENTRIES["readme.txt"])
        self.assertFalse((out / "data/two.bin").exists())
        self.assertFalse((out / "last.txt").exists())

    def test_run_quobix_gets_the_zip_volume(self):
        work, disks = self.make_set()
        (work / "archiver").mkdir()
        fake = work / "archiver" / "fakearchiver.exe"      # writes its command line to cmdline.txt
        shutil.copy(dialogkit.tool("fakearchiver.exe", self.bench.driver_dir), fake)
        self.bench.reg_add(ARCHIVER_KEY, None, f'{win_path(fake)} "%1"')
        self.addCleanup(self.bench.wine, "reg", "delete", "HKCR\\quobix", "/f")
        run = self.bench.drive("insert", "A:", disks[0], "start", "A:\\app.exe", "dialog", "click", ARCHIVER,
                               "wait-exit")
        self.assertEqual(run.exit["code"], 1, "Run Quobix before any completed run")
        self.assertEqual(run.exit["windows"], [])
        self.assertEqual((fake.parent / "cmdline.txt").read_text(), f'{win_path(fake)} "A:\\app.zip"')


if __name__ == "__main__":
    unittest.main()
