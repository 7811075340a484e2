# Functions for a scenario's run.sh in the guest (sourced by guest-run.sh).

# drive NAME: runs sfxdriver.exe on the script NAME.txt of the scenario's
# folder; its output goes to NAME.out and NAME.err, its exit code to NAME.rc,
# the guest's uptime before and after to NAME.time.
drive() {
    begin=$(cut -d' ' -f1 /proc/uptime)
    "$WINE" "$TOOLS/sfxdriver.exe" -f "$WHERE\\$1.txt" >"$1.out" 2>"$1.err"
    echo $? >"$1.rc"
    echo "$begin $(cut -d' ' -f1 /proc/uptime)" >"$1.time"
}

# hook_start: installs statushook.dll for the desktop through a resident
# sfxdriver.exe, and waits until it is in place. Programs started with
# SFXTEST_TEXTLOG=FILE in their environment then log their window texts.
hook_start() {
    rm -f hook.release
    "$WINE" "$TOOLS/sfxdriver.exe" hook 'Z:\tmp\pe32\tools\statushook.dll' hold "$WHERE\\hook.release" \
        >hook.out 2>hook.err &
    hook_pid=$!
    n=0
    while ! grep -q '"hooked"' hook.out 2>/dev/null; do
        if ! kill -0 $hook_pid 2>/dev/null || [ $n -ge 1500 ]; then
            echo "hook_start: the hook was not installed" >&2
            return 1
        fi
        sleep 0.2
        n=$((n + 1))
    done
}

hook_stop() {
    : >hook.release
    wait $hook_pid
}

# probe NAME ARGS...: runs a second sfxdriver.exe with these arguments (it
# acts on a window it finds by its title); output and exit code as with drive.
probe() {
    name=$1
    shift
    "$WINE" "$TOOLS/sfxdriver.exe" "$@" >"$name.out" 2>"$name.err"
    echo $? >"$name.rc"
}
