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
    [ -f "$work/demo.log" ] && { echo "--- demo log"; cat "$work/demo.log"; }
    [ -f "$work/demo.err" ] && { echo "--- demo errors"; cat "$work/demo.err"; }
    exit 1
}

if ! command -v Xvfb >/dev/null 2>&1; then
    echo "SKIPPED: Xvfb is not installed (scripts/install-deps.sh installs it)"
    exit 77
fi
for tool in xdotool import; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done

# Xvfb picks a free display itself and writes its number when it is ready.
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
# In a sanitizer build, the font library's own caches are not the demo's leaks.
printf 'leak:libfontconfig\nleak:libXft\nleak:libX11\n' >"$work/lsan.supp"
export LSAN_OPTIONS="suppressions=$work/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

"$demo" --machine "$work/machine" --log "$work/demo.log" frame 2>"$work/demo.err" &
dpid=$!

# Waits until the demo's log has a line matching a pattern (the demo runs asynchronously).
wait_for() {
    n=0
    while ! grep -q "$1" "$work/demo.log" 2>/dev/null; do
        kill -0 "$dpid" 2>/dev/null || fail "the demo ended before '$1'"
        [ $n -ge 400 ] && fail "no '$1' from the demo"
        sleep 0.05
        n=$((n + 1))
    done
}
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
