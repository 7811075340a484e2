#!/bin/sh
# Runs in the guest, started by guest-init.sh from the shared folder: every
# scenario folder of $SHARE/scenarios in name order, each with the time limit
# in its file "timeout", in a local copy under /tmp/pe32; the folder, with
# what the run wrote into it, is copied back to $SHARE/results. One warm
# wineserver and one resident idle program serve all scenarios.
#
# A scenario's run.sh is sourced by a shell that has the functions of
# guest-lib.sh (drive, hook_start, hook_stop) and these variables:
#   WINE, WINESERVER    the 32-bit loader and server
#   TOOLS               the folder with sfxdriver.exe, sample.exe and
#                       statushook.dll
#   HERE, WHERE         the scenario's folder, as a Linux and a Windows path

SHARE=/mnt/share
WORK=/tmp/pe32
export TOOLS=$WORK/tools

uptime_s() { cut -d' ' -f1 /proc/uptime; }

warm_up() {
    "$WINESERVER" -p
    rm -f "$WORK/idle.ready"
    "$WINE" "$TOOLS/sample.exe" idle 'Z:\tmp\pe32\idle.ready' >/dev/null 2>&1 &
    n=0
    while [ ! -f "$WORK/idle.ready" ] && [ $n -lt 3000 ]; do sleep 0.2; n=$((n + 1)); done
    [ -f "$WORK/idle.ready" ] || echo "guest-run: the idle program was not ready in 600 s"
}

mkdir -p "$WORK" "$SHARE/results"
cp -a "$SHARE/tools" "$TOOLS"
cp "$SHARE/guest-lib.sh" "$WORK/lib.sh"
started=$(uptime_s)
warm_up
echo "$started $(uptime_s)" >"$SHARE/results/warm-up.time"

for dir in "$SHARE"/scenarios/*/; do
    name=$(basename "$dir")
    limit=$(cat "$dir/timeout")
    cp -a "$dir" "$WORK/$name"
    cd "$WORK/$name" || continue
    echo "$(uptime_s) $name" >>"$SHARE/results/progress"
    begin=$(uptime_s)
    HERE="$WORK/$name" WHERE="Z:\\tmp\\pe32\\$name" \
        timeout -k 10 "$limit" sh -c '. "$1"; . ./run.sh' sh "$WORK/lib.sh" >run.stdout 2>run.stderr
    rc=$?
    echo "$rc" >run.rc
    echo "$begin $(uptime_s)" >run.time
    if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
        # Timed out: a clean server for the next scenario.
        "$WINESERVER" -k
        sleep 1
        warm_up
    fi
    cd /
    cp -a "$WORK/$name" "$SHARE/results/$name"
    rm -rf "$WORK/$name"
    sync
done
echo done >"$SHARE/results/complete"
