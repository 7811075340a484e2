#!/bin/bash
# End-to-end on Linux: archives made by Info-ZIP zip, turned into finished
# files by mksfx, extracted by sfxrun /AUTO, and compared byte for byte and by
# modification time with what unzip extracts from the same archive.
#
#   tests/e2e/run_e2e.sh MKSFX SFXRUN [STUB]
#
# STUB is the PE stub given to mksfx; when it does not exist, a minimal PE
# image is generated from tests/unit/fixtures/mini_pe.h. Exit status 0 when
# every case passed.
set -u
export TZ=UTC LC_ALL=C

MKSFX=${1:?usage: run_e2e.sh MKSFX SFXRUN [STUB]}
SFXRUN=${2:?usage: run_e2e.sh MKSFX SFXRUN [STUB]}
STUB=${3:-}
MKSFX=$(realpath "$MKSFX")
SFXRUN=$(realpath "$SFXRUN")
[ -n "$STUB" ] && [ -f "$STUB" ] && STUB=$(realpath "$STUB")
HERE=$(cd "$(dirname "$0")" && pwd)
SOURCE_DIR=$(cd "$HERE/../.." && pwd)

for tool in zip unzip cmp; do
    command -v $tool >/dev/null || { echo "e2e: $tool is missing" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/sfx-e2e.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if [ -z "$STUB" ] || [ ! -f "$STUB" ]; then
    # No stub built: a minimal PE32 that carries the configuration record.
    STUB=$WORK/ministub.exe
    cat > "$WORK/ministub.cpp" <<'EOF'
#include <stdio.h>
#include "fixtures/mini_pe.h"
int main(int, char** argv) {
    minipe::Bytes image = minipe::makeImage(minipe::Options());
    FILE* f = fopen(argv[1], "wb");
    return f && fwrite(image.data(), 1, image.size(), f) == image.size() && fclose(f) == 0 ? 0 : 1;
}
EOF
    c++ -std=c++17 -I "$SOURCE_DIR/tests/unit" -o "$WORK/ministub" "$WORK/ministub.cpp" &&
        "$WORK/ministub" "$STUB" || { echo "e2e: cannot make a stub" >&2; exit 1; }
fi

failures=0
passes=0
fail() { echo "FAIL $1: $2" >&2; failures=$((failures + 1)); }

# ---- the files to archive --------------------------------------------------------
SRC=$WORK/src
mkdir -p "$SRC/docs/deep/er" "$SRC/empty-folder" "$SRC/bin" "$SRC/with space"
printf 'plain text\r\nsecond line\n' > "$SRC/docs/readme.txt"
: > "$SRC/docs/empty.txt"
: > "$SRC/docs/deep/er/also-empty"
seq 1 20000 > "$SRC/docs/deep/numbers.txt"
head -c 3000 /dev/urandom > "$SRC/with space/random 3000.bin"
head -c 2048 /dev/urandom > "$SRC/bin/exactly-2048"
head -c 2049 /dev/urandom > "$SRC/bin/exactly-2049"
head -c 65536 /dev/zero > "$SRC/bin/zeros-65536"
for f in /usr/bin/ls /usr/bin/cp /usr/bin/bash; do
    [ -f "$f" ] && cp "$f" "$SRC/bin/"
done
# A file of several MB: binaries, text and incompressible bytes.
{
    cat /usr/bin/* 2>/dev/null | head -c 3000000
    find /usr/include -name '*.h' -exec cat {} + 2>/dev/null | head -c 2000000
    head -c 1000000 /dev/urandom
} > "$SRC/big.bin"
# Times that are not the time of the run, with odd and even seconds.
touch -d '2019-03-04 05:06:07' "$SRC/docs/readme.txt"
touch -d '1999-12-31 23:59:58' "$SRC/docs/deep/numbers.txt"
touch -d '2024-02-29 12:00:01' "$SRC/big.bin"

# ---- one case: zip file -> finished file -> both extractions -> compare -----------
# Lists every file under a folder with its size and modification time.
listing() {
    (cd "$1" && find . -type f -printf '%P %s %TY-%Tm-%Td %TH:%TM:%.2TS\n' | sort)
}

check() {
    local name=$1 zipfile=$2
    shift 2
    local exe=$WORK/$name.exe out=$WORK/$name.sfx ref=$WORK/$name.ref
    if ! "$MKSFX" --stub "$STUB" "$@" "$zipfile" "$exe" > "$WORK/$name.mksfx.log" 2>&1; then
        fail "$name" "mksfx: $(cat "$WORK/$name.mksfx.log")"
        return
    fi
    if ! "$SFXRUN" "$exe" /AUTO "$out" > "$WORK/$name.run.log" 2> "$WORK/$name.err.log"; then
        fail "$name" "sfxrun: $(cat "$WORK/$name.err.log")"
        return
    fi
    unzip -o -qq ${UNZIP_PASSWORD:+-P "$UNZIP_PASSWORD"} "$zipfile" -d "$ref"
    if ! diff -r "$ref" "$out" > "$WORK/$name.diff" 2>&1; then
        fail "$name" "contents differ: $(head -5 "$WORK/$name.diff")"
        return
    fi
    if ! diff <(listing "$ref") <(listing "$out") > "$WORK/$name.times" 2>&1; then
        fail "$name" "sizes or times differ: $(head -6 "$WORK/$name.times")"
        return
    fi
    # Folders, empty ones included, exist on both sides.
    if ! diff <(cd "$ref" && find . -type d | sort) <(cd "$out" && find . -type d | sort) \
            > "$WORK/$name.dirs" 2>&1; then
        fail "$name" "folders differ: $(head -5 "$WORK/$name.dirs")"
        return
    fi
    grep -q 'file(s) unzipped successfully' "$WORK/$name.run.log" ||
        { fail "$name" "no success message"; return; }
    echo "ok   $name ($(listing "$out" | wc -l) files)"
    passes=$((passes + 1))
}

cd "$SRC" || exit 1
# -X: no extra fields, so unzip takes the DOS date and time as sfxrun does.
zip -q -r -X -0 "$WORK/stored.zip" .
check stored "$WORK/stored.zip"
for level in 1 2 3 4 5 6 7 8 9; do
    zip -q -r -X -$level "$WORK/level$level.zip" .
    check "level$level" "$WORK/level$level.zip"
done
zip -q -r -X -D -9 "$WORK/no-folder-entries.zip" .
check no-folder-entries "$WORK/no-folder-entries.zip"
zip -q -r -X -fd "$WORK/descriptors.zip" .
check descriptors "$WORK/descriptors.zip"
# A streamed entry: zip reads stdin and writes a pipe, so the local header
# has no sizes and a data descriptor follows the data.
cat "$SRC/docs/deep/numbers.txt" | zip -q -X - - | cat > "$WORK/streamed.zip"
check streamed "$WORK/streamed.zip"
zip -q -X -9 "$WORK/big.zip" big.bin
check big "$WORK/big.zip"
zip -q -r -X -P 'pass word' "$WORK/encrypted.zip" docs bin
SFX_PASSWORD='pass word' UNZIP_PASSWORD='pass word' check encrypted "$WORK/encrypted.zip"
zip -q -X "$WORK/one-empty.zip" docs/empty.txt
check one-empty "$WORK/one-empty.zip"
# A password of 300 bytes is taken whole (the dialog's 254 are its own limit).
LONG_PASSWORD=$(printf 'long%.0s' $(seq 75))
zip -q -r -X -P "$LONG_PASSWORD" "$WORK/long-password.zip" docs
SFX_PASSWORD=$LONG_PASSWORD UNZIP_PASSWORD=$LONG_PASSWORD check long-password "$WORK/long-password.zip"

# ---- names in an 8-bit code page: written in UTF-8 ---------------------------------
# Neither the UTF-8 flag nor a Unicode Path field: the bytes of the name are
# Windows-1252 (the default) or the code page SFXRUN_CODEPAGE names.
codepage_case() {
    local name=$1 codepage=$2 raw=$3 want=$4
    python3 - "$WORK/$name.zip" "$raw" <<'PY'
import sys, zipfile
path, raw = sys.argv[1], bytes.fromhex(sys.argv[2])
placeholder = "n" * len(raw)
with zipfile.ZipFile(path, "w") as z:
    z.writestr(placeholder + ".txt", b"named in a code page\n")
data = open(path, "rb").read().replace(placeholder.encode() + b".txt", raw + b".txt")
open(path, "wb").write(data)
PY
    "$MKSFX" --stub "$STUB" "$WORK/$name.zip" "$WORK/$name.exe" > /dev/null 2>&1
    if ! env ${codepage:+SFXRUN_CODEPAGE=$codepage} "$SFXRUN" "$WORK/$name.exe" /AUTO "$WORK/$name.sfx" \
            > /dev/null 2> "$WORK/$name.err"; then
        fail "$name" "sfxrun: $(cat "$WORK/$name.err")"
    elif [ "$(ls "$WORK/$name.sfx")" != "$want.txt" ]; then
        fail "$name" "extracted as $(ls "$WORK/$name.sfx" | od -c | head -2)"
    else
        echo "ok   $name"
        passes=$((passes + 1))
    fi
}
codepage_case cp1252-name "" 636166e9 "café"
codepage_case cp932-name 932 93fa967b "日本"

# ---- the password typed on a terminal: asked for, not echoed -----------------------
# sfxrun runs on a pseudo-terminal; the transcript must show the prompt and
# not the password, and the files must be those unzip gives.
"$MKSFX" --stub "$STUB" "$WORK/encrypted.zip" "$WORK/typed.exe" > /dev/null 2>&1
if python3 - "$SFXRUN" "$WORK/typed.exe" "$WORK/typed.sfx" > "$WORK/typed.log" 2>&1 <<'PY'
import os, pty, sys, time
sfxrun, exe, out = sys.argv[1:4]
pid, fd = pty.fork()
if pid == 0:
    os.environ.pop("SFX_PASSWORD", None)
    os.execv(sfxrun, [sfxrun, exe, "/AUTO", out])
# An empty line first: asked again, as the dialog's OK does nothing while
# its field is empty.
seen, deadline, answers = b"", time.time() + 30, [b"\n", b"pass word\n"]
while time.time() < deadline:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
    if answers and seen.count(b"Password: ") == 3 - len(answers):
        os.write(fd, answers.pop(0))
status = os.waitpid(pid, 0)[1]
print(seen.decode("latin-1"))
sys.exit(0 if not answers and os.WEXITSTATUS(status) == 0 and b"pass word" not in seen
         and seen.count(b"Password: ") == 2 and b"unzipped successfully" in seen else 1)
PY
then
    if diff -r "$WORK/encrypted.ref" "$WORK/typed.sfx" > /dev/null 2>&1; then
        echo "ok   password typed on a terminal, after an empty line"
        passes=$((passes + 1))
    else
        fail typed "files differ from unzip's"
    fi
else
    fail typed "$(cat "$WORK/typed.log")"
fi
# Not a terminal and no SFX_PASSWORD: no password, and the run says so.
if env -u SFX_PASSWORD "$SFXRUN" "$WORK/typed.exe" /AUTO "$WORK/untyped.sfx" < /dev/null \
        > /dev/null 2> "$WORK/untyped.err"; then
    fail untyped "sfxrun succeeded without a password"
elif ! grep -q 'No password specified' "$WORK/untyped.err"; then
    fail untyped "$(cat "$WORK/untyped.err")"
else
    echo "ok   no terminal, no password: No password specified"
    passes=$((passes + 1))
fi

# ---- TMP and TEMP set but empty: the temporary folder goes under $TMPDIR ----------
(cd "$SRC" && zip -q -X "$WORK/temp.zip" docs/readme.txt)
mkdir -p "$WORK/tmpdir"
if ! "$MKSFX" --stub "$STUB" --temp "$WORK/temp.zip" "$WORK/temp.exe" > /dev/null 2>&1; then
    fail empty-tmp "mksfx --temp failed"
elif ! TMP= TEMP= TMPDIR="$WORK/tmpdir" "$SFXRUN" "$WORK/temp.exe" < /dev/null > /dev/null 2> "$WORK/temp.err"; then
    fail empty-tmp "sfxrun: $(cat "$WORK/temp.err")"
else
    echo "ok   TMP and TEMP empty: under TMPDIR"
    passes=$((passes + 1))
fi

# ---- a damaged archive: the CRC error is reported, exit status non-zero ------------
cp "$WORK/stored.zip" "$WORK/damaged.zip"
offset=$(grep -abo 'second line' "$WORK/damaged.zip" | head -1 | cut -d: -f1)
printf 'X' | dd of="$WORK/damaged.zip" bs=1 seek="$offset" conv=notrunc status=none
if "$MKSFX" --stub "$STUB" "$WORK/damaged.zip" "$WORK/damaged.exe" > /dev/null 2>&1; then
    if "$SFXRUN" "$WORK/damaged.exe" /AUTO "$WORK/damaged.sfx" > /dev/null 2> "$WORK/damaged.err"; then
        fail damaged "sfxrun succeeded on a damaged archive"
    elif ! grep -q 'Bad CRC' "$WORK/damaged.err"; then
        fail damaged "no CRC message: $(cat "$WORK/damaged.err")"
    elif [ -e "$WORK/damaged.sfx/docs/readme.txt" ]; then
        fail damaged "the damaged file is left under its name"
    else
        echo "ok   damaged (Bad CRC reported)"
        passes=$((passes + 1))
    fi
else
    fail damaged "mksfx refused the damaged archive (the change is inside entry data)"
fi

echo "e2e: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
