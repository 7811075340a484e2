#!/bin/sh
# The main job: builds everything, makes a self-extractor from demo/sample,
# runs it unattended under Wine and shows what it unpacked.
set -e
cd "$(dirname "$0")/.."
scripts/build.sh

demo=build/demo
rm -rf "$demo/out" "$demo/sample.zip"
mkdir -p "$demo"
(cd demo && zip -q -r -X "../$demo/sample.zip" sample)
build/host/tools/mksfx/mksfx --stub build/win64/sfxstub.exe \
    --info "Quobix demo" "$demo/sample.zip" "$demo/QuobixDemo.exe"
cp build/win32/sfxstub.exe "$demo/sfxstub32.exe"
build/host/tools/mksfx/mksfx --stub build/win32/sfxstub.exe \
    "$demo/sample.zip" "$demo/QuobixDemo32.exe"

export WINEPREFIX="$PWD/$demo/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TZ=UTC
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "demo: creating a Wine prefix (once)"
    /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
    /usr/lib/wine/wineserver64 -w
fi
out="Z:$(echo "$PWD/$demo/out" | tr / '\\')"
printf "demo: running %s /AUTO %s\n" "$demo/QuobixDemo.exe" "$out"
timeout 120 xvfb-run -a /usr/lib/wine/wine64 "$demo/QuobixDemo.exe" /AUTO "$out"
/usr/lib/wine/wineserver64 -k 2>/dev/null || true

echo "demo: extracted files:"
(cd "$demo/out" && find . -type f | sort | while read -r f; do
    printf '  %-32s %8s bytes  %s\n' "$f" "$(stat -c %s "$f")" "$(date -u -r "$f" '+%Y-%m-%d %H:%M')"
done)
diff -r demo/sample "$demo/out/sample" && echo "demo: identical to demo/sample"
echo "demo: PE32 stub $(stat -c %s build/win32/sfxstub.exe) bytes, PE32+ stub $(stat -c %s build/win64/sfxstub.exe) bytes"
