#!/usr/bin/env python3
"""The file-system calls the stub makes per new file, counted under Wine.

    bench/file_calls.py [--files 2000] [--stub build/win64/sfxstub.exe]
                        [--workload tiny|tree6]

The finished file is run with /AUTO into a fresh folder under Wine's relay
trace, limited to the calls the stub's own module makes (Wine's
RelayFromInclude), so that what Windows itself does inside a call is not
counted twice. Each call is put in one of three groups: those that make,
look up or finish output files and folders; those that read the archive;
the rest. The per-file figure is the first group over the number of files
extracted, with its goal of at most 6 (create, write, time, close, and the
existence test the overwrite question needs).

Workloads: `tiny` is the first --files files of the 30,000 tiny files of
bench/extract_peers.py (0 to 200 bytes, 300 folders); `tree6` the 100 MB tree
at --scale 0.05 (real files, most of them over one write).
"""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "bench"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "wine"))
sys.dont_write_bytecode = True

import extract_peers  # noqa: E402
import winebench  # noqa: E402

GOAL = 6
OUTPUT_CALLS = {
    "CreateFileA", "CreateFileW", "_lcreat", "_lwrite", "WriteFile", "_lclose", "CloseHandle",
    "SetFileTime", "GetFileAttributesA", "GetFileAttributesW", "FindFirstFileA", "FindFirstFileW",
    "FindNextFileA", "FindNextFileW", "FindClose", "CreateDirectoryA", "CreateDirectoryW",
    "DeleteFileA", "DeleteFileW", "MoveFileExA", "MoveFileExW", "SetFileAttributesA",
    "SetFileAttributesW", "GetFileInformationByHandle", "FlushFileBuffers", "SetEndOfFile",
}
ARCHIVE_CALLS = {"_lopen", "_lread", "ReadFile", "SetFilePointer", "SetFilePointerEx", "_llseek"}
CALL = re.compile(r"^[0-9a-f]+:Call (?:KERNEL32|KERNELBASE|kernel32|kernelbase)\.(\w+)\(")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--workload", choices=("tiny", "tree6"), default="tiny")
    parser.add_argument("--stub", default=os.path.join(SOURCE, "build/win64/sfxstub.exe"))
    parser.add_argument("--mksfx", default=os.path.join(SOURCE, "build/host/tools/mksfx/mksfx"))
    args = parser.parse_args()
    for path in (args.stub, args.mksfx):
        if not os.path.exists(path):
            raise SystemExit("bench: %s is missing (scripts/build.sh)" % path)

    cache = os.environ.get("BENCH_CACHE", "/tmp/sfx-peers-cache")
    scale = 1.0 if args.workload == "tiny" else 0.05
    (_, source), = extract_peers.make_workloads(cache, scale, [args.workload])
    work = tempfile.mkdtemp(prefix="sfx-calls-")
    bench = winebench.Bench(log=lambda m: print(m, file=sys.stderr))
    try:
        archive = os.path.join(work, "part.zip")
        with zipfile.ZipFile(source) as whole, zipfile.ZipFile(archive, "w") as part:
            members = [i for i in whole.infolist() if not i.is_dir()]
            if args.workload == "tiny":
                members = members[:args.files]
            for info in members:
                part.writestr(info, whole.read(info), compress_type=zipfile.ZIP_DEFLATED)
        exe = os.path.join(work, "calls.exe")
        subprocess.run([args.mksfx, "--stub", args.stub, archive, exe], check=True, stdout=subprocess.DEVNULL)
        bench.start()
        bench.reg_add(r"HKCU\Software\Wine\Debug", "RelayFromInclude", "calls")
        out = os.path.join(work, "out")
        env = dict(bench.env, WINEDEBUG="+relay")
        trace = os.path.join(work, "relay.txt")
        with open(trace, "w") as log:
            status = subprocess.call([winebench.WINE64, winebench.win_path(exe), "/AUTO", winebench.win_path(out)],
                                     env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log,
                                     timeout=1800)
        if status != 0:
            raise SystemExit("bench: the run exited %d" % status)
        made = sum(len(files) for _, _, files in os.walk(out))
        if made != len(members):
            raise SystemExit("bench: %d files extracted of %d" % (made, len(members)))
        counts = collections.Counter()
        with open(trace, errors="replace") as log:
            for line in log:
                m = CALL.match(line)
                if m:
                    counts[m.group(1)] += 1
    finally:
        bench.stop()
        shutil.rmtree(work, ignore_errors=True)

    if not counts:
        raise SystemExit("bench: the relay trace holds no call of the stub's")
    groups = {"output files and folders": OUTPUT_CALLS, "archive": ARCHIVE_CALLS}
    print("\n%d files extracted (%s); calls of the stub's own module, by group:" % (made, args.workload))
    output = 0
    for title, names in groups.items():
        total = sum(n for name, n in counts.items() if name in names)
        output = total if names is OUTPUT_CALLS else output
        print("  %-26s %7d  %s" % (title, total, ", ".join("%s %d" % (name, n) for name, n in
                                                          sorted(counts.items()) if name in names)))
    per_file = output / made
    print("\nfile-system calls per new file: %.2f (goal: at most %d) %s" % (
        per_file, GOAL, "met" if per_file <= GOAL else "MISSED"))


if __name__ == "__main__":
    main()
