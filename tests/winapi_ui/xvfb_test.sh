#!/bin/sh
# End-to-end test of the gui back end in a real X server (Xvfb): the demo program opens
# its frame with a progress page; Enter presses the default button, a click on the second
# button reaches the dialog procedure, a screenshot is kept, and the close box ends it.
#
#   xvfb_test.sh DEMO ARTIFACT_FOLDER
#
# Exit status: 0 passed, 77 skipped (Xvfb cannot start here), anything else failed.
set -u
demo="$1"
artifacts="$2"
mkdir -p "$artifacts"
program=demo
. "$(dirname "$0")/../support/xvfb_harness.sh"
log="$work/demo.log"
err="$work/demo.err"
xvfb_start

"$demo" --machine "$work/machine" --log "$work/demo.log" frame 2>"$work/demo.err" &
dpid=$!

count() { grep -c "$1" "$work/demo.log"; }
# Centre of a rectangle logged as "<what> at LEFT TOP RIGHT BOTTOM".
centre() { grep "^$1 at" "$work/demo.log" | awk '{ printf "%d %d", ($(NF-3) + $(NF-1)) / 2, ($(NF-2) + $NF) / 2 }'; }

wait_for '^ready'
grep -q '^backend gui' "$work/demo.log" || fail "the demo did not take the gui back end"
set -- $(centre "button 1")
b1x=$1 b1y=$2
set -- $(centre "button 2")
b2x=$1 b2y=$2

# Enter, with the focus on the frame's default button 1.
xdotool mousemove "$b1x" "$b1y"
xdotool key Return
wait_for '^command 1'
wait_for '^button 1'

# A click on button 2.
xdotool mousemove "$b2x" "$b2y" click 1
wait_for '^command 2'
wait_for '^button 2'
[ "$(count '^command 1')" = 1 ] || fail "Enter pressed button 1 more than once"

# The picture, once the frame has redrawn after the click.
sleep 0.5
shot="$artifacts/winapi_ui_frame.png"
import -window root "$shot" || fail "no screenshot"
[ "$(wc -c <"$shot")" -gt 4000 ] || fail "the screenshot is empty"
echo "screenshot: $shot"

# The close box, at the right end of the caption: the system close command.
set -- $(grep '^frame at' "$work/demo.log" | awk '{ print $(NF-3), $(NF-2), $(NF-1), $NF }')
cx=$(($3 - 3 - 2 - 8))
cy=$(($2 + 3 + 2 + 7))
xdotool mousemove "$cx" "$cy" click 1
wait_for '^close'
wait_for '^done'
wait "$dpid"
status=$?
dpid=""
[ $status = 0 ] || fail "the demo ended with status $status"

# A message box: Yes/No with the second button as default; Enter answers No (7), the
# mnemonic letter of "&Yes" answers Yes (6).
for keys in "Return:7" "y:6"; do
    key=${keys%%:*}
    answer=${keys##*:}
    rm -f "$work/demo.log"
    "$demo" --machine "$work/machine" --log "$work/demo.log" msgbox 0x124 2>"$work/demo.err" &
    dpid=$!
    box=$(xdotool search --sync --onlyvisible --name "Demo Question" | head -n 1)
    [ -n "$box" ] || fail "no message box window"
    eval "$(xdotool getwindowgeometry --shell "$box")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + 10))
    if [ "$key" = Return ]; then
        sleep 0.3
        import -window root "$artifacts/winapi_ui_msgbox.png" || fail "no screenshot of the message box"
    fi
    xdotool key "$key"
    wait_for "^answer $answer"
    wait "$dpid"
    dpid=""
done

# A rich edit page: its bold and italic parts, kept as a picture; Enter accepts.
rm -f "$work/demo.log"
"$demo" --machine "$work/machine" --log "$work/demo.log" rtf 2>"$work/demo.err" &
dpid=$!
wait_for '^ready'
set -- $(centre "frame")
xdotool mousemove "$1" "$2"
sleep 0.5
import -window root "$artifacts/winapi_ui_rtf.png" || fail "no screenshot of the rich edit"
xdotool key Return
wait_for '^button 1'
wait "$dpid"
dpid=""
echo "passed; pictures in $artifacts"
