#!/bin/sh
# Runs every test: host unit and tool tests (CTest), short fuzz runs, the
# end-to-end scenarios of the real Windows stub under Wine, and the PE32
# scenarios under 32-bit Wine in an emulated guest (its image is built once
# into ~/.cache/quobix-pe32: several minutes the first time).
set -e
cd "$(dirname "$0")/.."
scripts/build.sh
# The suites run on the Python that CMake chose for every test.
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' build/host/CMakeCache.txt)
ctest --preset host -j2
build/host/tests/fuzz/run_fuzzers.sh 30
"$python" tests/wine/run.py
"$python" tests/pe32/run.py
