# Shared harness of the GUI tests in a real X server (sourced by their scripts).
#
# The test script sets `program` (a name for messages), `log` / `err` (the files the
# program under test writes) and `artifacts` (the folder of the pictures), then calls
# xvfb_start; after starting the program in the background it sets `dpid` and uses
# wait_for, point_at, shot and program_end. Exit status of a test: 0 passed,
# 77 skipped (Xvfb missing or unable to start here), anything else failed.
set -u
log="${log:-}"
err="${err:-}"
work=$(mktemp -d)
xpid=""
dpid=""
cleanup() {
    [ -n "$dpid" ] && kill "$dpid" 2>/dev/null
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    [ -f "$log" ] && { echo "--- $program output"; cat "$log"; }
    [ -f "$err" ] && { echo "--- $program errors"; cat "$err"; }
    exit 1
}

# Starts Xvfb on a display it picks itself, exports DISPLAY and the gui back end.
xvfb_start() {
    if ! command -v Xvfb >/dev/null 2>&1; then
        echo "SKIPPED: Xvfb is not installed (scripts/install-deps.sh installs it)"
        exit 77
    fi
    for tool in xdotool import; do
        command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/install-deps.sh installs it)"
    done
    # -noreset: the server would otherwise reset whenever its last client leaves (between two
    # programs of a test), refusing connections while it does.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
    xpid=$!
    tries=0
    while [ ! -s "$work/display" ] && kill -0 "$xpid" 2>/dev/null && [ $tries -lt 200 ]; do
        sleep 0.05
        tries=$((tries + 1))
    done
    if [ ! -s "$work/display" ]; then
        echo "SKIPPED: Xvfb cannot start here"
        cat "$work/xvfb.log"
        exit 77
    fi
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY
    # The server named its display; wait until clients can really connect to it.
    tries=0
    until xdotool getmouselocation >/dev/null 2>&1; do
        kill -0 "$xpid" 2>/dev/null || fail "Xvfb ended right after it started: $(cat "$work/xvfb.log")"
        [ $tries -ge 100 ] && fail "no client can connect to the X server on $DISPLAY"
        sleep 0.05
        tries=$((tries + 1))
    done
    export SETWRIGHT_UI=gui
    # In a sanitizer build, the font library's own caches are not the program's leaks.
    printf 'leak:libfontconfig\nleak:libXft\nleak:libX11\n' >"$work/lsan.supp"
    export LSAN_OPTIONS="suppressions=$work/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
}

# Waits until the program's log has a line matching a pattern (it runs asynchronously).
wait_for() {
    n=0
    while ! grep -q "$1" "$log" 2>/dev/null; do
        kill -0 "$dpid" 2>/dev/null || fail "the $program ended before '$1'"
        [ $n -ge 400 ] && fail "no '$1' from the $program"
        sleep 0.05
        n=$((n + 1))
    done
}

# Waits for the program's end (started in the background as dpid) and checks its status:
# the one given, else 0.
program_end() {
    wait "$dpid"
    status=$?
    dpid=""
    [ $status = "${1:-0}" ] || fail "the $program ended with status $status, not ${1:-0}"
}

# Puts the pointer on the visible window of that exact name (without a window manager the
# keyboard follows it) and waits for it to be drawn. Names are compared as bytes: the
# search's own patterns do not match Japanese captions.
point_at() {
    window=""
    n=0
    while [ -z "$window" ]; do
        for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
            [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ] && window=$w && break
        done
        [ -n "$window" ] && break
        [ $n -ge 200 ] && fail "no window '$1'"
        sleep 0.05
        n=$((n + 1))
    done
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
    sleep 0.5
}

# A picture of the whole screen, artifacts/NAME(suffix).png; it must not be empty.
shot() {
    picture="$artifacts/$1${suffix:-}.png"
    import -window root "$picture" || fail "no screenshot $1"
    [ "$(wc -c <"$picture")" -gt 4000 ] || fail "the screenshot $1 is empty"
}
