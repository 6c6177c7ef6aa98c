#!/bin/sh
# Setwright.exe itself in a real X server (Xvfb), in a throw-away machine with a stand-in
# Tracer 5.1, answered with the keyboard as a user would, with an older-format package
# (one that the installer asks about):
#   1. the install: its confirmation, the progress while a program of the package runs, the
#      completion with the readme question (Yes opens the readme with its program);
#   2. the same package again: the question speaks of the installed copy; No changes nothing;
#   3. the uninstall by package key: refused while the product runs; then its question, the
#      progress and the completion, leaving the machine as before the install but for what
#      stays by design (the uninstaller copy and its version stamp);
#   4. an install cancelled with Escape typed ahead of the answer to the package's own
#      question: the cancel confirmation, the rollback (its progress while the package's
#      program runs again), the cancel message, exit code 4 and the machine as before.
# A picture of every page is kept.
#
#   install_xvfb_test.sh SETWRIGHT MACHINE_TOOL PACK_TOOL ARTIFACT_FOLDER
#
# Exit status: 0 passed, 77 skipped (Xvfb cannot start here), anything else failed.
set -u
exe="$1"
machine_tool="$2"
pack_tool="$3"
artifacts="$4"
mkdir -p "$artifacts"
program=Setwright.exe
. "$(dirname "$0")/../support/xvfb_harness.sh"
log="$work/run.log"
err="$work/run.err"
xvfb_start

SETWRIGHT_PREFIX="$work/machine"
export SETWRIGHT_PREFIX
# The programs of the machine tell the test through files in this host folder.
SWTEST_FLAGS="$work/flags"
export SWTEST_FLAGS
mkdir -p "$SWTEST_FLAGS"
frame="Quillfen Setwright"

machine() { "$machine_tool" "$@" || fail "setwright-machine $*"; }
snapshot() { "$machine_tool" snapshot >"$work/$1" || fail "no snapshot $1"; }
# Fails unless the machine is as its snapshot was, showing what differs.
unchanged_since() {
    snapshot now
    "$machine_tool" diff "$work/$1" "$work/now" >"$work/differences" ||
        fail "the machine changed: $(cat "$work/differences")"
}
# Starts a command (Setwright.exe, or a tool that runs it) with the run log, in the background.
start() {
    rm -f "$log" "$err"
    SETWRIGHT_LOG="$log" "$@" >/dev/null 2>"$err" &
    dpid=$!
}
# Waits until the run log says that a page with this text shows, then takes its picture.
page() {
    wait_for "page shown: $1"
    point_at "$frame"
    shot "$2"
}
# Waits until a program of the machine has left its flag file.
wait_flag() {
    n=0
    while [ ! -e "$SWTEST_FLAGS/$1" ]; do
        [ -n "$dpid" ] && ! kill -0 "$dpid" 2>/dev/null && fail "the $program ended before '$1'"
        [ $n -ge 400 ] && fail "no '$1' from the programs of the machine"
        sleep 0.05
        n=$((n + 1))
    done
}
# Lets the indexer that the package runs end, once the progress it waits in was pictured.
progress_shot() {
    wait_flag indexing
    sleep 0.5
    shot "$1"
    touch "$SWTEST_FLAGS/indexed"
}
logged() { grep -q "$1" "$log" || fail "the run log lacks '$1'"; }

# ---------------------------------------------------------------- the machine

machine init >/dev/null
product='C:\Program Files\Quillfen\Tracer'
machine reg set 'HKEY_LOCAL_MACHINE\Software\Quillfen\Tracer\5.1\Components\Main' RootDir "$product"
machine write "$product\\TRACER.EXE" "Stand-in for the Tracer program."
machine write "$product\\TRACER.INI" "[Tracer]"
# The product's trace indexer, which the package runs (and its uninstall runs again): it
# waits until the test lets it end.
cat >"$(machine winpath -u "$product\\TRINDEX.EXE")" <<'EOF'
#!/bin/sh
touch "$SWTEST_FLAGS/indexing"
n=0
while [ ! -e "$SWTEST_FLAGS/indexed" ] && [ $n -lt 1200 ]; do
    sleep 0.05
    n=$((n + 1))
done
rm -f "$SWTEST_FLAGS/indexing" "$SWTEST_FLAGS/indexed"
EOF
# The text viewer that opens README files: it notes what it was given.
cat >"$(machine winpath -u "$product\\TRNOTES.EXE")" <<'EOF'
#!/bin/sh
printf '%s\n' "$@" >"$SWTEST_FLAGS/viewed"
EOF
machine assoc .TXT "\"$product\\TRNOTES.EXE\" \"%1\""

# ---------------------------------------------------------------- the packages

mkdir -p "$work/files"
printf 'Tracer Trace Viewer 2.4\r\n' >"$work/files/readme.txt"
printf '[Viewer]\r\nColumns=4\r\n' >"$work/files/viewer.ini"
printf '[Tracer]\r\nViewer=1\r\n' >"$work/files/tracer.ini"
printf 'sample trace\r\n' >"$work/files/sample.trc"

machine mkdir 'C:\PKG'
# A package of format 1.0.0 for Tracer 5.1 named $1, described as $2, with the records $3
# among its own; packed as C:\PKG\$1.SWI.
package() {
    cat >"$work/$1.json" <<EOF
{
  "FormatVersion": "1.0.0",
  "Header": {
    "PackageName": "$1", "PackageDescription": "$2", "PackageVersion": "2.4.0",
    "ProductName": "Tracer", "ProductVersion": "5.1", "PackageKindWord": "Extrakit",
    "BuildDate": "2026-11-30", "BackupComponent": "Main", "UninstallEntryKind": "U",
    "UninstallDataMode": "B", "UninstallEntryMode": "R", "VersionMatch": 150,
    "RunningProgramList": [{"TitlePattern": "*", "ClassPattern": "QFTracerMain", "DisplayName": "Quillfen Tracer"}]
  },
  "Records": [
    {"Type": "BeginUninstallSection"},
    {"Type": "BeginComponent", "Text": "Main"},
    {"Type": "SetComponentVersion", "Param": 150, "Text": "5.1"},
    {"Type": "SetComponentLocation", "Name": "Software\\\\Quillfen\\\\Tracer\\\\%V%\\\\Components\\\\Main", "Data": "RootDir", "SourcePath": "TRACER.EXE"},
    {"Type": "OpenRegistryKey", "Root": 200, "Name": "", "Data": "Software\\\\Quillfen\\\\Setwright"},
    {"Type": "RegisterInstallerVersion"},
    {"Type": "InstallUninstaller"},
    {"Type": "CreateUninstallData"},
    {"Type": "CreateDirectory", "Data": "%ROOTDIR%\\\\Viewer"},
    {"Type": "InstallPackedFile", "Name": "readme.txt", "Data": "%ROOTDIR%\\\\Viewer\\\\README.TXT", "File": "files/readme.txt"},
    $3
    {"Type": "InstallPackedFile", "Name": "viewer.ini", "Data": "%ROOTDIR%\\\\Viewer\\\\VIEWER.INI", "File": "files/viewer.ini"},
    {"Type": "ReplacePackedFile", "Name": "tracer.ini", "Data": "%ROOTDIR%\\\\TRACER.INI", "File": "files/tracer.ini"},
    {"Type": "OpenRegistryKey", "Root": 200, "Name": "", "Data": "Software\\\\Quillfen\\\\Tracer\\\\%V%\\\\Viewer"},
    {"Type": "SetRegistryValue", "ValueType": 1, "Name": "Path", "Data": "%ROOTDIR%\\\\Viewer"},
    {"Type": "OpenRegistryKey", "Root": 200, "Name": "", "Data": "%PACKAGEKEY%"},
    {"Type": "SetUninstallDataValue", "Name": "UninstallData"},
    {"Type": "SetRegistryValue", "ValueType": 1, "Name": "PackageBuildDate", "Data": "2026-11-30"},
    {"Type": "SetRegistryValue", "ValueType": 1, "Name": "PackageType", "Data": "Extrakit"},
    {"Type": "DeclareReadme", "Data": "%ROOTDIR%\\\\Viewer\\\\README.TXT"}
  ]
}
EOF
    "$pack_tool" "$work/$1.json" -o "$(machine winpath -u "C:\\PKG\\$1.SWI")" >/dev/null 2>"$work/pack.err" ||
        fail "the package $1 cannot be packed: $(cat "$work/pack.err")"
}
# The viewer's package runs the indexer (at install and at uninstall, waiting for it).
package TRVIEW24 "Tracer Trace Viewer Extrakit 2.4" \
    '{"Type": "RunProgram", "Options": 7, "Text": "\"%ROOTDIR%\\TRINDEX.EXE\" /samples"},'
# The samples' package runs the indexer too, then asks whether to install the sample traces.
package TRSAMPLE "Tracer Sample Traces Extrakit 2.4" \
    '{"Type": "RunProgram", "Options": 7, "Text": "\"%ROOTDIR%\\TRINDEX.EXE\" /samples"},
    {"Type": "AskUser", "Param": 4, "Name": "Tracer", "Text": "Install the sample traces of the trace viewer as well?"},
    {"Type": "InstallPackedFile", "Name": "sample.trc", "Data": "%ROOTDIR%\\Viewer\\SAMPLE.TRC", "File": "files/sample.trc"},'
viewer="$(machine winpath -u "$product\\Viewer")"

# ---------------------------------------------------------------- 1. install

snapshot before
start "$exe" -InstallFile 'C:\PKG\TRVIEW24.SWI'
page "The above Extrakit is about to be installed onto your computer.\\\\r\\\\n\\\\r\\\\nDo you wish to continue?" \
    install_question_11042
xdotool key y
progress_shot install_progress
page "Installation of Tracer Trace Viewer Extrakit 2.4 has completed successfully. A Readme file has been installed to:" \
    install_completion_11034
# Enter: the default Yes opens the readme with its program.
xdotool key Return
program_end
wait_flag viewed
grep -q 'Viewer\\README.TXT$' "$SWTEST_FLAGS/viewed" || fail "the viewer was given $(cat "$SWTEST_FLAGS/viewed")"
logged 'question 11042 answered 6'
logged 'program "C:\\Program Files\\Quillfen\\Tracer\\TRINDEX.EXE" /samples ended with 0'
cmp -s "$work/files/readme.txt" "$viewer/README.TXT" || fail "README.TXT is not the package's"
cmp -s "$work/files/viewer.ini" "$viewer/VIEWER.INI" || fail "VIEWER.INI is not the package's"
cmp -s "$work/files/tracer.ini" "$(machine winpath -u "$product\\TRACER.INI")" || fail "TRACER.INI was not replaced"
machine reg query 'HKEY_LOCAL_MACHINE\Software\Quillfen\Tracer\5.1\Viewer' Path | grep -q 'Tracer\\Viewer' ||
    fail "the viewer's Path value is missing"
machine installed | grep -q 'TRVIEW24' || fail "the package is not registered: $(machine installed)"
snapshot installed

# ---------------------------------------------------------------- 2. install again, declined

start "$exe" -InstallFile 'C:\PKG\TRVIEW24.SWI'
page "This Extrakit has already been installed onto your computer." reinstall_question_11043
xdotool key n
program_end
logged 'question 11043 answered 7'
unchanged_since installed

# ---------------------------------------------------------------- 3. uninstall

# While the product runs, the uninstall is refused.
start "$machine_tool" window --class QFTracerMain --title 'Tracer - trace.trc' -- "$exe" -u 'Tracer\5.1\TRVIEW24'
page "You are currently running Quillfen Tracer.\\\\r\\\\n\\\\r\\\\nYou must close this application before uninstalling this Extrakit." \
    uninstall_running_12018
xdotool key Return
program_end 3
logged 'answer 1: You are currently running Quillfen Tracer.'
unchanged_since installed

start "$exe" -u 'Tracer\5.1\TRVIEW24'
page "The Extrakit(s) named above are about to be uninstalled.\\\\r\\\\n\\\\r\\\\nDo you wish to continue?" \
    uninstall_question_13001
xdotool key Return
progress_shot uninstall_progress
page "Uninstallation of Tracer Trace Viewer Extrakit 2.4 has completed successfully" uninstall_completion_12032
xdotool key Return
program_end
logged 'program "C:\\Program Files\\Quillfen\\Tracer\\TRINDEX.EXE" /samples ended with 0'
[ -e "$viewer" ] && fail "the Viewer folder is still there: $(ls -A "$viewer")"
snapshot uninstalled
# What stays by design: the uninstaller copy with its version stamp, and the key that holds it.
if ! "$machine_tool" diff "$work/before" "$work/uninstalled" >"$work/left"; then
    grep -v 'QFUnSetwright.EXE\|"InstallerVersion"\|Quillfen\\Setwright$' "$work/left" >"$work/more" &&
        fail "the uninstall left more than what stays by design: $(cat "$work/more")"
fi

# ---------------------------------------------------------------- 4. install cancelled

start "$exe" -InstallFile 'C:\PKG\TRSAMPLE.SWI'
page "The above Extrakit is about to be installed onto your computer." sample_question_11042
xdotool key y
progress_shot sample_progress
page "Install the sample traces of the trace viewer as well?" sample_package_question
# Enter answers the package's question and Escape follows at once: the program is held
# while both are typed, so that it reads them together (the Escape then reaches the
# frame's Cancel after the question is gone, as the work goes on).
kill -STOP "$dpid"
xdotool key Return Escape
kill -CONT "$dpid"
page "This will cancel the installation." sample_cancel_confirmation_11046
xdotool key y
# The rollback runs the indexer again (its reverse run).
progress_shot sample_rollback_progress
page "The Installation was cancelled." sample_cancelled_11049
xdotool key Return
program_end 4
logged 'answer 6: Install the sample traces'
logged 'answer 6: This will cancel the installation.'
logged 'executor pass 1 phase N ended with -98'
logged 'record RemoveInstalledFile .*Viewer\\README.TXT: done'
[ "$(grep -c 'TRINDEX.EXE" /samples ended with 0' "$log")" = 2 ] || fail "the indexer did not run at install and rollback"
logged 'answer 1: The Installation was cancelled.'
unchanged_since uninstalled

echo "passed; pictures in $artifacts"
