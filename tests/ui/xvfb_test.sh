#!/bin/sh
# The installer's frame in a real X server (Xvfb): the driver shows a package's titles with
# the progress page, Enter presses the focused Cancel, then the Yes/No question is answered
# with the mnemonic of "&Yes". A screenshot of each is kept.
#
#   xvfb_test.sh DRIVER ARTIFACT_FOLDER
#
# A question whose text ends in empty lines (CR LF pairs) must look exactly like the same
# question without them: no carriage return is drawn. Last, the flow on a Japanese machine
# (code page 932, the Japanese module): its pictures show the Japanese texts.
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

# Puts the pointer on the frame (without a window manager the keyboard follows it).
point_at_frame() {
    frame=$(xdotool search --sync --onlyvisible --name "^Quillfen Setwright$" | head -n 1)
    [ -n "$frame" ] || fail "no frame window"
    eval "$(xdotool getwindowgeometry --shell "$frame")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
}
# The flow: a picture of the progress page and of the question, named with a suffix.
flow() {
    suffix="$1"
    shift
    rm -f "$log"
    "$driver" "$@" flow >"$log" 2>"$err" &
    dpid=$!
    wait_for '^ready progress'
    grep -q '^backend gui' "$log" || fail "the driver did not take the gui back end"
    # The notice and the link keep their template widths: their texts fit by the font.
    for control in notice link; do
        set -- $(grep "^$control text" "$log")
        [ $# = 5 ] && [ "$3" -le "$5" ] || fail "the $control text does not fit its control$suffix: $*"
    done
    point_at_frame
    sleep 0.5
    import -window root "$artifacts/ui_frame_progress$suffix.png" || fail "no screenshot of the progress page"
    [ "$(wc -c <"$artifacts/ui_frame_progress$suffix.png")" -gt 4000 ] || fail "the screenshot is empty"

    # Enter: the focused Cancel (the first button is hidden during the progress).
    xdotool key Return
    wait_for '^button 2'

    sleep 0.5
    import -window root "$artifacts/ui_frame_question$suffix.png" || fail "no screenshot of the question page"
    xdotool key y
    wait_for '^answer 6'
    program_end
}

flow "" --machine "$work/machine"

# The same question with and without two line ends after its text.
for text in plain ends; do
    question="Go on?"
    [ $text = ends ] && question="Go on?

"
    rm -f "$log"
    "$driver" --machine "$work/machine" question 4 "$question" >"$log" 2>"$err" &
    dpid=$!
    point_at_frame
    sleep 0.5
    import -window root "$work/question_$text.png" || fail "no screenshot of the question"
    xdotool key y
    wait_for '^answer 6'
    program_end
done
differing=$(compare -metric AE "$work/question_plain.png" "$work/question_ends.png" null: 2>&1)
if [ "$differing" != 0 ]; then
    cp "$work/question_ends.png" "$artifacts/ui_question_line_ends.png"
    fail "the line ends of a question are drawn ($differing pixels differ; see ui_question_line_ends.png)"
fi

flow _ja --machine "$work/machine-ja" --codepage 932 --locale japanese
echo "passed; pictures in $artifacts"
