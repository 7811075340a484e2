#!/bin/sh
# PID 1 of the PE32 test guest (no systemd): mounts what Wine needs and the
# host's shared folder, starts Xvfb, runs the shared folder's prefix.sh (the
# boot that makes the Wine prefix) and run.sh (a test run) when they are
# there, and powers off.
#
# Baked into the disk image: a change here makes image.py build a new one.
# What a boot does lives in the scripts the host puts into the shared folder.
#
# Nowhere else: started on a host by mistake it would mount over /tmp and
# /run and power the machine off. So it first checks that it is PID 1 and
# that the kernel was booted with quobix_pe32_guest=1 (image.py's command
# line), which the kernel hands to PID 1 alone, as an environment variable.
if [ "$$" != 1 ] || [ "${quobix_pe32_guest:-}" != 1 ]; then
    echo "guest-init.sh: not run: this is PID 1 of the PE32 test guest that tests/pe32/image.py boots," \
        "never a program for this machine" >&2
    exit 1
fi

export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root

SHARE=/mnt/share

mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
mount -o remount,rw /

log() {
    echo "guest: $*" >/dev/console
    [ -d "$SHARE/log" ] && echo "$(cut -d' ' -f1 /proc/uptime) $*" >>"$SHARE/log/guest.log"
}

power_off() {
    sync
    umount "$SHARE" 2>/dev/null
    mount -o remount,ro /
    echo o >/proc/sysrq-trigger
    sleep 60
}

mkdir -p "$SHARE"
modprobe 9pnet_virtio && modprobe 9p &&
    mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share "$SHARE"
if ! mountpoint -q "$SHARE"; then
    echo "guest: the shared folder did not mount" >/dev/console
    power_off
fi
mkdir -p "$SHARE/log"
log "up"

# Wine: 32-bit only, no Mono or Gecko prompts, a fixed time zone.
export WINEPREFIX=/opt/wine-pe32
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export TZ=UTC
export LANG=C.UTF-8
export DISPLAY=:99
export WINE=/usr/lib/wine/wine
export WINESERVER=/usr/lib/wine/wineserver32

Xvfb :99 -screen 0 1024x768x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
n=0
while [ ! -S /tmp/.X11-unix/X99 ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n + 1)); done

# The boot that makes the Wine prefix brings the script that makes it.
if [ -f "$SHARE/prefix.sh" ]; then
    log "running prefix.sh"
    sh "$SHARE/prefix.sh" >"$SHARE/log/prefix.out" 2>&1
    log "prefix.sh ended with $?"
fi

if [ -f "$SHARE/run.sh" ]; then
    log "running run.sh"
    sh "$SHARE/run.sh" >"$SHARE/log/run.out" 2>&1
    log "run.sh ended with $?"
fi
"$WINESERVER" -k 2>/dev/null
log "power off"
power_off
