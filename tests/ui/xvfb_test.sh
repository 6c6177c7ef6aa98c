#!/bin/sh
# The installer's frame in a real X server (Xvfb): the driver shows a package's titles with
# the progress page, Enter presses the focused Cancel, then the Yes/No question is answered
# with the mnemonic of "&Yes". A screenshot of each is kept.
#
#   xvfb_test.sh DRIVER ARTIFACT_FOLDER
#
# Exit status: 0 passed, 77 skipped (Xvfb cannot start here), anything else failed.
set -u
driver="$1"
artifacts="$2"
mkdir -p "$artifacts"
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
    [ -f "$work/driver.log" ] && { echo "--- driver output"; cat "$work/driver.log"; }
    [ -f "$work/driver.err" ] && { echo "--- driver errors"; cat "$work/driver.err"; }
    exit 1
}

if ! command -v Xvfb >/dev/null 2>&1; then
    echo "SKIPPED: Xvfb is not installed"
    exit 77
fi
for tool in xdotool import; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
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
export SETWRIGHT_UI=gui

"$driver" --machine "$work/machine" flow >"$work/driver.log" 2>"$work/driver.err" &
dpid=$!

wait_for() {
    n=0
    while ! grep -q "$1" "$work/driver.log" 2>/dev/null; do
        kill -0 "$dpid" 2>/dev/null || fail "the driver ended before '$1'"
        [ $n -ge 400 ] && fail "no '$1' from the driver"
        sleep 0.05
        n=$((n + 1))
    done
}

wait_for '^ready progress'
grep -q '^backend gui' "$work/driver.log" || fail "the driver did not take the gui back end"
frame=$(xdotool search --sync --onlyvisible --name "^Quillfen Setwright$" | head -n 1)
[ -n "$frame" ] || fail "no frame window"
eval "$(xdotool getwindowgeometry --shell "$frame")"
# The pointer on the frame: without a window manager the keyboard follows it.
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
sleep 0.5
import -window root "$artifacts/ui_frame_progress.png" || fail "no screenshot of the progress page"
[ "$(wc -c <"$artifacts/ui_frame_progress.png")" -gt 4000 ] || fail "the screenshot is empty"

# Enter: the focused Cancel (the first button is hidden during the progress).
xdotool key Return
wait_for '^button 2'

sleep 0.5
import -window root "$artifacts/ui_frame_question.png" || fail "no screenshot of the question page"
xdotool key y
wait_for '^answer 6'
wait "$dpid"
status=$?
dpid=""
[ $status = 0 ] || fail "the driver ended with status $status"
echo "passed; pictures in $artifacts"
