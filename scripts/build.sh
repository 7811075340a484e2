#!/bin/sh
# Configures and builds the three builds: host (tools, tests), win32 (the
# shipped PE32 stub) and win64 (the stub the Wine tests run).
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh
for preset in win32 win64 host; do
    [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j2
done
