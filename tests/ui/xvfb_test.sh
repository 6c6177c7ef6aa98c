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
program=driver
. "$(dirname "$0")/../support/xvfb_harness.sh"
log="$work/driver.log"
err="$work/driver.err"
xvfb_start

"$driver" --machine "$work/machine" flow >"$work/driver.log" 2>"$work/driver.err" &
dpid=$!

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
