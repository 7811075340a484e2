#!/usr/bin/env python3
"""The stub runs one code path wherever it runs: nothing in it asks whether
it runs under Wine or takes a road of Wine's own.

    no_host_probes.py SOURCE_DIR STUB.exe [STUB.exe ...]

Fails when a stub names anything of Wine's (an import or a string such as
wine_get_unix_file_name, the \\\\?\\unix namespace, in ANSI or UTF-16), or
looks up one of the undocumented calls such code used; and when a source
file of the product (src/) does so.
"""
import pathlib
import re
import sys

# What Wine-only code needs: its exports (wine_get_version,
# wine_get_unix_file_name, ...), its file namespace, and the ntdll calls
# looked up only where Wine was detected.
MARKERS = [b"wine_", b"\\\\?\\unix", b"RtlWaitOnAddress", b"RtlWakeAddress", b"__wine"]
SOURCE_PATTERN = re.compile(r"wine_|\\\\\?\\\\unix|\\\\\\\\\?\\\\\\\\unix|RtlWaitOnAddress|RtlWakeAddress|"
                            r"__wine|underWine|GetModuleHandle\w*\(\s*\"ntdll", re.IGNORECASE)


def stub_findings(path):
    data = pathlib.Path(path).read_bytes().lower()
    found = []
    for marker in MARKERS:
        for form in (marker.lower(), marker.lower().decode().encode("utf-16-le")):
            if form in data:
                found.append("%s names %r" % (path, marker.decode()))
    return found


def source_findings(root):
    found = []
    for path in sorted(pathlib.Path(root, "src").rglob("*")):
        if path.suffix not in (".cpp", ".h", ".rc", ".manifest"):
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            if SOURCE_PATTERN.search(line):
                found.append("%s:%d: %s" % (path, number, line.strip()))
    return found


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    root, stubs = sys.argv[1], sys.argv[2:]
    findings = source_findings(root)
    for stub in stubs:
        if not pathlib.Path(stub).is_file():
            findings.append("%s is missing (scripts/build.sh builds it)" % stub)
        else:
            findings += stub_findings(stub)
    for line in findings:
        print("FOUND " + line)
    if findings:
        return 1
    print("no Wine probe in %s or in %s" % (root + "/src", ", ".join(stubs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
