#!/bin/sh
# Makes the guest's 32-bit Wine prefix (run by guest-init.sh on the boot
# that image.py makes for it; the result is kept as a layer of the image).
# A virtual desktop spares the 2 s Wine waits whenever a window closes when
# there is no window manager.
set -u
rm -rf "$WINEPREFIX"
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\n"Desktop"="Default"\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\n"Default"="1024x768"\n' >/tmp/desktop.reg
step() {
    echo "== $*"
    "$@"
    rc=$?
    echo "== exit code $rc"
    return $rc
}
# On a loaded host wineboot takes over the 5 minutes its starter waits for
# it, and the starter gives up with an error while wineboot goes on: its
# exit code says nothing, the server's end and the registry do.
step timeout 1500 "$WINE" wineboot --init
step timeout 1500 "$WINESERVER" -w || exit 1
step timeout 900 "$WINE" regedit /s 'Z:\tmp\desktop.reg' || exit 1
step timeout 900 "$WINESERVER" -w || exit 1
grep -q 'Explorer\\\\Desktops' "$WINEPREFIX/user.reg" || { echo "no virtual desktop in user.reg"; exit 1; }
[ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ] || { echo "no kernel32.dll in the prefix"; exit 1; }
"$WINE" --version >"$WINEPREFIX/.complete"
cp "$WINEPREFIX/.complete" /mnt/share/prefix-ready
