#!/bin/sh
# The Debian package as a user gets it: cpack builds it from the host build,
# dpkg -x unpacks it into a fresh root, and the unpacked mksfx, without
# --stub, builds a finished file that unzip tests and sfxrun extracts.
#   package_test.sh BUILD_DIR STUB32 STUB64
#
# The package holds both stubs: without them (a host-only build) the test
# fails and says what to build.
set -e
build=$1
for stub in "$2" "$3"; do
    [ -f "$stub" ] || { echo "FAIL: $stub is missing: build the win32 and win64 presets first (scripts/build.sh)"; exit 1; }
done
for tool in cpack dpkg-deb lintian zip unzip; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/setup.sh installs it)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/package/quobix-sfx_*.deb)
dpkg-deb --field "$deb" Package Version Depends
# Debian's own checks: no error and no warning (informational tags, such as
# the hardening flags the tools are not built with, are allowed).
status=0
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || status=$?
if [ "$status" -gt 1 ] || grep -E '^[EW]: ' "$work/lintian.log"; then
    cat "$work/lintian.log"
    echo "FAIL: lintian (exit $status) reports the lines above"
    exit 1
fi
dpkg-deb --contents "$deb" | awk '{print $6}' | sort >"$work/contents"
for path in ./usr/bin/mksfx ./usr/bin/sfxrun ./usr/share/quobix-sfx/sfxstub.exe \
            ./usr/share/quobix-sfx/sfxstub64.exe ./usr/share/quobix-sfx/mksfx.exe \
            ./usr/share/man/man1/mksfx.1.gz ./usr/share/man/man1/sfxrun.1.gz \
            ./usr/share/doc/quobix-sfx/copyright ./usr/share/doc/quobix-sfx/changelog.gz; do
    grep -qx "$path" "$work/contents" || { echo "FAIL: $path is not in the package"; exit 1; }
done

dpkg -x "$deb" "$work/root"
# Stripping the tools must leave the stubs' bytes as they were built.
cmp "$2" "$work/root/usr/share/quobix-sfx/sfxstub.exe"
cmp "$3" "$work/root/usr/share/quobix-sfx/sfxstub64.exe"
mkdir "$work/app"
printf 'hello from the package\n' >"$work/app/hello.txt"
(cd "$work" && zip -q -r app.zip app)
"$work/root/usr/bin/mksfx" --folder . "$work/app.zip" "$work/app-setup.exe"
unzip -tq "$work/app-setup.exe"
# The default stub is the packaged PE32 one: the finished file starts with it.
stubSize=$(stat -c %s "$work/root/usr/share/quobix-sfx/sfxstub.exe")
head -c 64 "$work/root/usr/share/quobix-sfx/sfxstub.exe" >"$work/stubhead"
head -c 64 "$work/app-setup.exe" | cmp - "$work/stubhead"
[ "$(stat -c %s "$work/app-setup.exe")" -gt "$stubSize" ]
"$work/root/usr/bin/sfxrun" "$work/app-setup.exe" /AUTO "$work/out" >/dev/null
cmp "$work/app/hello.txt" "$work/out/app/hello.txt"
echo "PASS: $(basename "$deb") installs a working mksfx"
