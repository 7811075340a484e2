#!/bin/sh
# Runs every test: host unit and tool tests (CTest), short fuzz runs, and
# the end-to-end scenarios of the real Windows stub under Wine.
set -e
cd "$(dirname "$0")/.."
scripts/build.sh
ctest --preset host -j2
if [ -x build/host/tests/fuzz/run_fuzzers.sh ]; then
    build/host/tests/fuzz/run_fuzzers.sh 30
fi
python3 tests/wine/run.py
