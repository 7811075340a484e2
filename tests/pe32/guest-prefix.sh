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
step timeout 1500 "$WINE" wineboot --init || exit 1
step timeout 600 "$WINESERVER" -w || exit 1
step timeout 600 "$WINE" regedit /s 'Z:\tmp\desktop.reg' || exit 1
step timeout 600 "$WINESERVER" -w || exit 1
"$WINE" --version >"$WINEPREFIX/.complete"
cp "$WINEPREFIX/.complete" /mnt/share/prefix-ready
