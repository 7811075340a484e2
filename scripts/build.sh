#!/bin/sh
# Configures and builds the three builds: host (tools, tests), win32 (the
# shipped PE32 stub) and win64 (the stub the Wine tests run).
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh
# Every warning is an error here, as in CI.
for preset in win32 win64 host; do
    grep -qs '^SFX_WERROR:BOOL=ON$' "build/$preset/CMakeCache.txt" ||
        cmake --preset "$preset" -DSFX_WERROR=ON >/dev/null
    cmake --build --preset "$preset" -j2
done
