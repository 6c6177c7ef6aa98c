#!/bin/sh
# The question pages, the file replace confirmation and the About box in a real X server
# (Xvfb), answered with the keyboard (Enter, Escape, mnemonics, arrows) as a user would: the
# version page, the folder page with its folder browser, every kind of text entry (a
# hidden one shows "*") with the open-file dialog of the Browse button, the removal page,
# the replace dialog (Enter: Yes, Escape: Cancel) and the About box from the system menu,
# without and with the certificate button. A picture of each is kept; the pages are shown
# again on a Japanese machine.
#
#   pages_xvfb_test.sh DRIVER ARTIFACT_FOLDER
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

# Starts the driver on a scenario and waits until its page shows.
start() {
    rm -f "$log"
    "$driver" --machine "$machine" "$@" >"$log" 2>"$err" &
    dpid=$!
    wait_for '^showing'
    grep -q '^backend gui' "$log" || fail "the driver did not take the gui back end"
}

pages() {
    frame="Quillfen Setwright"

    # Version selection: the last version is preselected; Up chooses the first.
    start version 2.0 2.0 3.1
    point_at "$frame"
    shot ui_page_106_version
    xdotool key Up Return
    wait_for '^answer 0x1000'
    program_end

    # Folder page: Browse (Alt+B) opens the folder browser, Escape leaves it; Enter takes
    # the proposal, which does not exist yet: the question whether to make it, Yes.
    start folder
    point_at "$frame"
    shot ui_page_105_folder
    xdotool key alt+b
    point_at "Browse for Folder"
    shot ui_folder_browser
    xdotool key Escape
    point_at "$frame"
    xdotool key Return
    sleep 0.5
    shot ui_folder_question
    xdotool key y
    wait_for '^folder C:'
    program_end

    # Text entries of each kind; the hidden one is typed and shows stars.
    for kind in 0x01 0x12 0x23 0x34 0x85; do
        proposal=Ab12
        [ $kind = 0x34 ] && proposal=1999
        start text $kind "Please enter the licence text of kind $kind:" "$proposal"
        point_at "$frame"
        [ $kind = 0x85 ] && xdotool type --delay 50 "secret"
        sleep 0.3
        shot ui_page_105_text_$kind
        xdotool key Return
        wait_for '^text '
        program_end
    done
    grep -q '^text (hidden, [0-9]* characters)' "$log" || fail "the hidden text was not taken"

    # An existing file: Browse opens the open-file dialog with the filter "All Files (*.*)".
    start text 0x50 "Please choose the file to import:" ""
    point_at "$frame"
    shot ui_page_105_text_0x50
    xdotool key alt+b
    point_at "Open"
    shot ui_open_file_dialog
    xdotool key Escape
    point_at "$frame"
    xdotool key Escape
    wait_for '^text none'
    program_end

    # Removal page: OK is grey until a line is selected; "&Select all" (Alt+S), then Enter.
    start removal "Tracer Professional 4.2" "Tracer 4.2 Service Pack 1" "Tracer 4.2 Service Pack 2"
    point_at "$frame"
    shot ui_page_103_removal
    xdotool key alt+s
    sleep 0.3
    shot ui_page_103_removal_all
    xdotool key Return
    wait_for '^answer 1'
    program_end
    grep -q '^entry Y Tracer 4.2 Service Pack 2' "$log" || fail "the removal page did not mark the entries"

    # Replace confirmation: Enter answers Yes; Escape Cancel.
    start replace tracer.dll readme.txt
    point_at "$replace_caption"
    shot ui_dialog_104_replace
    xdotool key Return
    wait_for '^answer 6'
    point_at "$replace_caption"
    xdotool key Escape
    wait_for '^answer 2'
    program_end
}

# The About box through the system menu: Alt+Space opens it at the pointer, a click on its
# last item ("&About...").
about() {
    name="$1"
    start about
    point_at "Quillfen Setwright"
    xdotool key alt+space
    sleep 0.5
    xdotool mousemove_relative 5 5
    eval "$(xdotool getmouselocation --shell)"
    eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
    xdotool mousemove $((X + 20)) $((Y + HEIGHT - 8)) click 1
    point_at "$about_caption"
    shot "$name"
    xdotool key Return
    point_at "Quillfen Setwright"
    xdotool key Escape
    wait_for '^button 2'
    program_end
}

suffix=""
machine="$work/machine"
replace_caption="Confirm File Replace"
about_caption="About Quillfen Setwright"
pages
about ui_dialog_107_about
"$driver" --machine "$machine" trust 5.101.1701.1 4.0 >"$log" 2>"$err" || fail "no trust library"
about ui_dialog_107_about_certificate

suffix="_ja"
machine="$work/machine-ja"
replace_caption="ファイルの置き換えの確認"
about_caption="Quillfen Setwright のバージョン情報"
"$driver" --machine "$machine" --codepage 932 --locale japanese frame >"$log" 2>"$err" || fail "no Japanese machine"
pages
about ui_dialog_107_about
echo "passed; pictures in $artifacts"
