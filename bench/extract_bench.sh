#!/bin/bash
# Extraction speed and memory: sfxrun (the stub's extraction engine on Linux)
# against Info-ZIP unzip on the same reference archive, in one run.
#
#   bench/extract_bench.sh [BUILD_DIR] [REPETITIONS]
#
# BUILD_DIR (default build/host) holds tools/mksfx/mksfx and
# tools/sfxrun/sfxrun; the stub is build/win32/sfxstub.exe when it exists,
# else a minimal PE made from tests/unit/fixtures/mini_pe.h. The reference
# archive (about 100 MB, zip -6 of files from /usr/include, /usr/share/doc,
# /usr/bin and /usr/lib) and a stored (zip -0) archive of the same files are
# built once and kept in $BENCH_CACHE (default /tmp/sfx-bench-cache). For
# each archive: every repetition, the medians, the ratio sfxrun/unzip
# (target: 1.0 or below) and sfxrun's peak resident memory.
set -euo pipefail
export LC_ALL=C TZ=UTC

SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath "${1:-$SOURCE_DIR/build/host}")
REPS=${2:-5}
CACHE=${BENCH_CACHE:-/tmp/sfx-bench-cache}
MKSFX=$BUILD/tools/mksfx/mksfx
SFXRUN=$BUILD/tools/sfxrun/sfxrun
STUB=$SOURCE_DIR/build/win32/sfxstub.exe

for tool in "$MKSFX" "$SFXRUN"; do
    [ -x "$tool" ] || { echo "bench: $tool not built" >&2; exit 1; }
done
for tool in zip unzip /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
mkdir -p "$CACHE"

if [ ! -f "$STUB" ]; then
    STUB=$CACHE/ministub.exe
    if [ ! -f "$STUB" ]; then
        printf '#include <stdio.h>\n#include "fixtures/mini_pe.h"\nint main(int, char** v) {\n%s\n}\n' \
            'minipe::Bytes i = minipe::makeImage(minipe::Options()); FILE* f = fopen(v[1], "wb"); return !(f && fwrite(i.data(), 1, i.size(), f) == i.size() && !fclose(f));' \
            > "$CACHE/ministub.cpp"
        c++ -std=c++17 -I "$SOURCE_DIR/tests/unit" -o "$CACHE/ministub" "$CACHE/ministub.cpp"
        "$CACHE/ministub" "$STUB"
    fi
fi

# ---- the reference archive ----------------------------------------------------------
ARCHIVE=$CACHE/reference.zip
if [ ! -f "$ARCHIVE" ]; then
    echo "bench: building the reference archive in $CACHE" >&2
    tree=$CACHE/tree
    rm -rf "$tree"
    mkdir -p "$tree"
    # Regular files in name order up to a byte budget per folder; names the
    # stub refuses or that would not fit a Windows path are left out.
    take() {
        local folder=$1 budget=$(($2 * 1024 * 1024))
        set +o pipefail          # awk ends the listing early
        find "$folder" -type f -size +0 -printf '%s %p\n' 2>/dev/null | sort -k2 |
            awk -v budget="$budget" 'length($2) < 150 && $2 !~ /[:\\*?"<>|]/ && $2 !~ / / {
                if (total + $1 > budget) exit; total += $1; print $2 }' |
            while read -r file; do
                [ -r "$file" ] && cp --parents "$file" "$tree" 2>/dev/null || true
            done
        set -o pipefail
    }
    take /usr/include 70
    take /usr/share/doc 40
    take /usr/bin 70
    take /usr/lib/x86_64-linux-gnu 85
    (cd "$tree" && zip -q -r -X -6 "$ARCHIVE" . && zip -q -r -X -0 "$CACHE/stored.zip" .)
    rm -rf "$tree"
fi

work=$(mktemp -d /tmp/sfx-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# ---- one archive: REPS alternating runs of both, then the medians ---------------------
measure() {
    local ARCHIVE=$1
    local FINISHED=${ARCHIVE%.zip}.exe
    [ "$FINISHED" -nt "$ARCHIVE" ] && [ "$FINISHED" -nt "$MKSFX" ] ||
        "$MKSFX" --stub "$STUB" "$ARCHIVE" "$FINISHED" >/dev/null

    local files unpacked
    files=$(unzip -Z1 "$ARCHIVE" | grep -vc '/$')
    unpacked=$(unzip -Zt "$ARCHIVE" | awk '{print $3}')
    printf '\narchive: %s, %d MB, %d files, %d MB unpacked\n' "$ARCHIVE" \
        $(( $(stat -c %s "$ARCHIVE") / 1048576 )) "$files" $(( unpacked / 1048576 ))

    : > "$work/sfx.times"
    : > "$work/unzip.times"
    : > "$work/sfx.rss"
    for rep in $(seq 1 "$REPS"); do
        # Alternate the order so that neither always runs on a warmer cache.
        for which in $( [ $((rep % 2)) -eq 1 ] && echo "sfx unzip" || echo "unzip sfx"); do
            rm -rf "$work/out"
            sync
            if [ "$which" = sfx ]; then
                /usr/bin/time -f '%e %M' -o "$work/t" "$SFXRUN" "$FINISHED" /AUTO "$work/out" >/dev/null
                read -r seconds rss < "$work/t"
                echo "$seconds" >> "$work/sfx.times"
                echo "$rss" >> "$work/sfx.rss"
            else
                /usr/bin/time -f '%e %M' -o "$work/t" unzip -o -qq "$ARCHIVE" -d "$work/out"
                read -r seconds rss < "$work/t"
                echo "$seconds" >> "$work/unzip.times"
            fi
            printf 'rep %d  %-6s %6.2f s  %7d KB peak\n' "$rep" "$which" "$seconds" "$rss"
        done
    done

    sfx=$(median < "$work/sfx.times")
    unz=$(median < "$work/unzip.times")
    rss=$(sort -n "$work/sfx.rss" | tail -1)
    printf 'median sfxrun %.2f s, unzip %.2f s, ratio sfxrun/unzip %.3f (target <= 1.0)\n' \
        "$sfx" "$unz" "$(echo "$sfx $unz" | awk '{ printf "%.3f", $1 / $2 }')"
    printf 'sfxrun peak resident memory: %d KB\n' "$rss"
}

measure "$ARCHIVE"
measure "$CACHE/stored.zip"
