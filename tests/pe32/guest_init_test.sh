#!/bin/sh
# guest-init.sh, the PE32 guest's PID 1, refuses to run anywhere else: run
# as a program (not PID 1), as PID 1 of a machine booted without the guest's
# marker, and as a program that has the marker, it prints why, exits with
# non-zero and changes nothing: no mount, no folder, no process left.
#
# Each case runs in a throw-away user, mount and PID namespace (unshare), so
# that a guard that failed could not mount over this machine's /tmp or /run,
# and with /proc/sysrq-trigger, where there is one, made harmless.
#
#   tests/pe32/guest_init_test.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
init=$here/guest-init.sh
command -v unshare >/dev/null || { echo "FAIL: unshare (util-linux) is not installed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Run inside the namespaces: $1 the script, $2 the case, $3 the folder for
# what is seen. The mount table is written before and after; as PID 1 the
# script is read by the namespace's first shell, whose $$ is then 1, and the
# table after is written when it exits.
inside='
init=$1 case=$2 work=$3
[ ! -e /proc/sysrq-trigger ] || mount --bind /dev/null /proc/sysrq-trigger || exit 90
cat /proc/self/mountinfo >"$work/before"
case $case in
as_pid1)
    trap "cat /proc/self/mountinfo >\"$work/after\"" EXIT
    . "$init" ;;
as_program)
    sh "$init"; rc=$?; cat /proc/self/mountinfo >"$work/after"; exit $rc ;;
with_marker)
    quobix_pe32_guest=1 sh "$init"; rc=$?; cat /proc/self/mountinfo >"$work/after"; exit $rc ;;
esac'

failed=0
share_before=$([ -e /mnt/share ] && echo there || echo absent)
for case in as_program as_pid1 with_marker; do
    rm -f "$work/before" "$work/after"
    unshare --user --map-root-user --mount --pid --fork --mount-proc \
        sh -c "$inside" sh "$init" "$case" "$work" >"$work/out" 2>"$work/err"
    rc=$?
    problem=""
    if [ "$rc" -eq 90 ] || [ ! -s "$work/before" ]; then
        problem="the namespace could not be set up (rc $rc): $(cat "$work/err")"
    elif [ "$rc" -eq 0 ]; then
        problem="exit code 0"
    elif ! grep -q "not run: this is PID 1 of the PE32 test guest" "$work/err"; then
        problem="no reason given (rc $rc): $(cat "$work/out" "$work/err")"
    elif [ -s "$work/out" ]; then
        problem="it wrote to standard output: $(cat "$work/out")"
    elif ! cmp -s "$work/before" "$work/after"; then
        problem="the mounts changed: $(diff "$work/before" "$work/after")"
    elif [ "$share_before" = absent ] && [ -e /mnt/share ]; then
        problem="it made /mnt/share"
    fi
    if [ -n "$problem" ]; then
        echo "FAIL $case: $problem"
        failed=$((failed + 1))
    else
        echo "ok   $case: exit code $rc, nothing changed"
    fi
done
[ "$failed" -eq 0 ] && echo "3 passed, 0 failed" || echo "$((3 - failed)) passed, $failed failed"
exit "$failed"
