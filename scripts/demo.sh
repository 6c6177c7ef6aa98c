#!/bin/sh
# The main job: builds everything, then shows the simulated machine at work in the
# default prefix (~/.setwright, or $SETWRIGHT_PREFIX): it is created on first use, its
# drives and registry are shown, a file is written through the Windows path layer and
# the machine is checked back to its state before; then an example package is built and
# listed, installed into a stand-in product, installed again, and uninstalled.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SETWRIGHT_BUILD:-$ROOT/build}
"$ROOT/scripts/build.sh" >/dev/null
M="$BUILD/bin/setwright-machine"
echo "== machine"
"$M" init
echo "C: is $("$M" winpath -u 'C:\')"
echo "== drives"
"$M" drives
echo "== Windows version and code page (registry)"
"$M" reg query 'HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion' CurrentVersion || true
"$M" reg query 'HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Nls\CodePage' ACP
echo "== a file and a registry value written, then taken away"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
"$M" snapshot > "$TMP/before"
"$M" write 'c:\program files\Demo\readme.txt' "Written through the Windows path layer."
"$M" reg set 'HKEY_LOCAL_MACHINE\Software\Demo' Greeting "hello"
"$M" snapshot > "$TMP/during"
"$M" diff "$TMP/before" "$TMP/during" || true
"$M" delete 'C:\PROGRAM FILES\DEMO\README.TXT'
"$M" rmdir 'C:\Program Files\demo'
"$M" reg delete 'HKEY_LOCAL_MACHINE\Software\Demo'
"$M" snapshot > "$TMP/after"
"$M" diff "$TMP/before" "$TMP/after" && echo "machine restored exactly"
echo "== a stand-in Tracer 5.1 product: its registry key, RootDir and TRACER.EXE"
PRODUCT='C:\Program Files\Quillfen\Tracer'
"$M" reg set 'HKEY_LOCAL_MACHINE\Software\Quillfen\Tracer\5.1\Components\Main' RootDir "$PRODUCT"
"$M" write "$PRODUCT\\TRACER.EXE" "Stand-in for the Tracer program."
"$M" write "$PRODUCT\\TRACER.INI" "[Tracer]"
echo "== a package built from examples/extrakit.json, checked and listed"
"$BUILD/bin/setwright-pack" "$ROOT/examples/extrakit.json" -o "$TMP/TRVIEW24.SWI"
"$BUILD/bin/setwright-inspect" "$TMP/TRVIEW24.SWI" | sed -n '1,3p;/^Records/,$p' | head -12
PACKAGE=$("$M" winpath -w "$TMP/TRVIEW24.SWI")
echo "== Setwright.exe -QuietInstallFile $PACKAGE"
"$M" snapshot > "$TMP/before-install"
"$BUILD/bin/Setwright.exe" -QuietInstallFile "$PACKAGE"
echo "installed: exit code 0"
"$M" snapshot > "$TMP/installed"
echo "== what the install changed"
"$M" diff "$TMP/before-install" "$TMP/installed" || true
echo "== its uninstall data"
"$BUILD/bin/setwright-inspect" "$("$M" winpath -u "$PRODUCT\\Backups\\TRVIEW24.SWU")" | sed -n '1,3p;/^Records/,$p' | head -30
echo "== installed again: the old installation is taken away in the same run"
"$BUILD/bin/Setwright.exe" -QuietInstallFile "$PACKAGE"
echo "reinstalled: exit code 0"
"$M" installed
printf '%s\n' "== uninstalled: Setwright.exe -s 'Tracer\\5.1\\TRVIEW24'"
"$BUILD/bin/Setwright.exe" -s 'Tracer\5.1\TRVIEW24'
"$M" snapshot > "$TMP/uninstalled"
# What stays by design: the uninstaller copy with its version stamp (and the key that holds
# it), for the product's later packages; and the new shared DLL, which no SharedDlls entry
# counts (with its folder).
if "$M" diff "$TMP/before-install" "$TMP/uninstalled" > "$TMP/left"; then
    echo "machine as before the install"
else
    if grep -v 'QFUnSetwright.EXE\|"InstallerVersion"\|Quillfen\\Setwright$\|\\Viewer\\TRACEVW.DLL \|\\Viewer 0010$' "$TMP/left"; then
        echo "the uninstall left more than what stays by design" >&2
        exit 1
    fi
    echo "machine as before the install, but for what stays by design:"
    cat "$TMP/left"
fi
echo "== installed and uninstalled once more: the machine exactly as before"
"$BUILD/bin/Setwright.exe" -QuietInstallFile "$PACKAGE"
"$BUILD/bin/Setwright.exe" -s 'Tracer\5.1\TRVIEW24'
"$M" snapshot > "$TMP/again"
"$M" diff "$TMP/uninstalled" "$TMP/again" && echo "machine restored exactly"
