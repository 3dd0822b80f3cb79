#!/usr/bin/env bash
# End to end: the Windows installer as a user meets it, under Wine on a
# virtual X display.
#
#   tests/e2e/installer-wine.sh NATIVE_BUILD_DIR
#
# Walks the pages of Quorvel-<version>-setup.exe with the keyboard: the
# welcome page (our side picture, the version), the licence (MIT and the
# font's licence), the install folder, the progress and the finish page,
# whose check box makes Quorvel the current screen saver when no other saver
# is set and is clear when one is. Checks the setup's version resource,
# LICENSE beside Help.html and that nothing is left in %TEMP%. A screenshot of
# every page is kept in $QUORVEL_SHOTS when that names a folder.
#
# NATIVE_BUILD_DIR is the native build, whose quorvel-themegen draws the
# pictures; the cross build is build-win (or $QUORVEL_WIN_BUILD), configured
# and brought up to date here as windows-wine.sh does.
set -euo pipefail
. "$(dirname "$0")/lib/xvfb.sh"
. "$(dirname "$0")/lib/wine-probe.sh"
here=$(cd "$(dirname "$0")/../.." && pwd)
native=${1:-build}
case "$native" in /*) ;; *) native="$here/$native" ;; esac
cross=${QUORVEL_WIN_BUILD:-$here/build-win}

say() { printf '%s\n' "$*"; }
failures=0
pass() { say "ok: $*"; }
fail() { say "FAILED: $*"; failures=$((failures + 1)); }

for tool in i686-w64-mingw32-g++-posix wine wineboot wineserver winepath Xvfb xdotool import \
  convert compare makensis strings; do
  command -v "$tool" >/dev/null || { say "FAILED: $tool is missing (tools/setup-debian.sh installs it)"; exit 1; }
done

jobs=${QUORVEL_JOBS:-$(nproc)}
[ "$jobs" -le 8 ] || jobs=8
if [ ! -f "$native/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$native" -j"$jobs" --target quorvel-themegen quorvel_font >/dev/null
cmake -S "$here" -B "$cross" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" \
  -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=OFF \
  -DQUORVEL_HOST_THEMEGEN="$native/bin/quorvel-themegen" >/dev/null
cmake --build "$cross" -j"$jobs" --target quorvel-installer >/dev/null
setup=$(ls "$cross"/Quorvel-*-setup.exe)
version=$(basename "$setup")
version=${version#Quorvel-}
version=${version%-setup.exe}
art="$cross/src/host/windows/installer-art"
skip_unless_wine_runs

work=$(mktemp -d /tmp/quorvel-installer.XXXXXX)
xvfb_pid=""
setup_pid=""
cleanup() {
  set +e
  [ -n "$setup_pid" ] && kill "$setup_pid" 2>/dev/null
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# --- The setup program itself -------------------------------------------------------------------
say "== the setup's version resource"
strings -el "$setup" >"$work/strings.txt"
if grep -qx 'LegalCopyright' "$work/strings.txt" &&
  grep -q "^Copyright (c) 20[0-9][0-9] The Quorvel developers" "$work/strings.txt" &&
  grep -qx "$version" "$work/strings.txt"; then
  pass "the setup names its copyright and version $version"
else
  fail "the setup's version resource: $(grep -A1 -e LegalCopyright -e FileVersion "$work/strings.txt" | tr '\n' ' ')"
fi
if strings "$setup" | grep -q "Nullsoft Install System"; then
  fail "the setup still carries the installer maker's branding line"
else
  pass "the branding line is our own"
fi

# --- Display and Wine -----------------------------------------------------------------------------
start_xvfb 1024x768 || { say "FAILED: Xvfb did not start"; exit 1; }
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
say "== creating the Wine prefix"
timeout 180 wineboot -i >/dev/null 2>&1 || true
timeout 120 wineserver -w || true
windir="$WINEPREFIX/drive_c/windows"
[ -f "$windir/system.ini" ] || { say "FAILED: the Wine prefix has no system.ini"; exit 1; }
# Wine's own fonts (Debian: fonts-wine) give its dialogs the metrics of the
# system they stand in for.
# wineboot leaves the prefix's Fonts folder empty: they are copied in.
if [ -f /usr/share/wine/fonts/tahoma.ttf ]; then
  mkdir -p "$windir/Fonts"
  cp /usr/share/wine/fonts/* "$windir/Fonts/"
  pass "Wine's own fonts are in the prefix (fonts-wine)"
else
  fail "Wine's own fonts are missing: install fonts-wine (tools/setup-debian.sh)"
fi
temp=$(winepath -u "$(wine cmd /c 'echo %TEMP%' 2>/dev/null | tr -d '\r')" 2>/dev/null)
mkdir -p "$temp"
ls -A "$temp" | sort >"$work/temp-before.txt"
program_data="$WINEPREFIX/drive_c/ProgramData/Quorvel"
desktop='HKCU\Control Panel\Desktop'
reg_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v v="$2" '$1 == v { $1 = ""; $2 = ""; sub(/^  */, ""); print }'; }
caption="Quorvel! Screen Saver Setup"

wait_window() {
  local id
  for _ in $(seq $(($2 * 5))); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { printf '%s\n' "$id"; return 0; }
    sleep 0.2
  done
  return 1
}

# shot <name>: the setup's window as it is now, kept in $QUORVEL_SHOTS.
shot() {
  sleep 1.5
  import -window "$window" "$work/$1.png" 2>/dev/null || import -window root "$work/$1.png"
  if [ -n "${QUORVEL_SHOTS:-}" ]; then
    mkdir -p "$QUORVEL_SHOTS"
    cp "$work/$1.png" "$QUORVEL_SHOTS/installer-$1.png"
  fi
}

# shows <shot> <picture>: whether a piece from the middle of <picture> is on
# the screenshot as it was drawn (found by a search, nearly the same pixels).
shows() {
  local piece="$work/piece.png" found
  convert "$2" -gravity center -crop 24x24+0+0 +repage "$piece"
  found=$(compare -metric RMSE -subimage-search "$work/$1.png" "$piece" null: 2>&1 || true)
  # "12.3 (0.000188) @ 10,20": the normalised error after the brackets.
  awk -v f="$found" 'BEGIN { split(f, a, "[()]"); exit !(a[2] != "" && a[2] + 0 < 0.04) }'
}

# walk <checked|clear> <name>: an interactive install through every page,
# Enter on each; the finish page's box is expected as given.
walk() {
  local expect=$1 name=$2
  (cd "$work" && exec wine "$setup" >"$work/setup-$name.log" 2>&1) &
  setup_pid=$!
  if ! window=$(wait_window "$caption" 60); then
    fail "$name: no setup window"
    return
  fi
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  shot "$name-1-welcome"
  if shows "$name-1-welcome" "$art/installer-side.bmp"; then
    pass "$name: the welcome page shows our side picture"
  else
    fail "$name: the welcome page does not show our side picture"
  fi
  xdotool key --window "$window" Return
  shot "$name-2-licence"
  if shows "$name-2-licence" "$art/installer-header.bmp"; then
    pass "$name: the licence page shows our header"
  else
    fail "$name: the licence page does not show our header"
  fi
  xdotool key --window "$window" Return  # I Agree
  shot "$name-3-folder"
  xdotool key --window "$window" Return  # Install
  for _ in $(seq 150); do
    [ -f "$program_data/Uninstall.exe" ] && break
    sleep 0.2
  done
  sleep 3
  shot "$name-4-finish"
  xdotool key --window "$window" Return  # Finish
  local ended=0
  for _ in $(seq 100); do
    kill -0 "$setup_pid" 2>/dev/null || { ended=1; break; }
    sleep 0.2
  done
  wait "$setup_pid" 2>/dev/null || true
  setup_pid=""
  [ "$ended" = 1 ] || { fail "$name: the setup did not end on Finish"; return; }
  if [ -f "$program_data/LICENSE" ] && [ -f "$program_data/Help.html" ]; then
    pass "$name: LICENSE is installed beside Help.html"
  else
    fail "$name: no LICENSE beside Help.html: $(ls "$program_data" | tr '\n' ' ')"
  fi
  local current
  current=$(reg_value "$desktop" SCRNSAVE.EXE)
  if [ "$expect" = checked ] && [ "$current" = 'C:\windows\system32\Quorvel!.scr' ]; then
    pass "$name: with no saver set the box was checked, and Quorvel is the current screen saver"
  elif [ "$expect" = clear ] && [ "$current" = 'C:\windows\system32\other.scr' ]; then
    pass "$name: with another saver set the box was clear, and that saver stays"
  else
    fail "$name: the current screen saver is '$current' (box expected $expect)"
  fi
}

uninstall() {
  (cd "$work" && timeout 120 wine "$program_data/Uninstall.exe" /S >/dev/null 2>&1) || true
  for _ in $(seq 150); do
    [ ! -e "$program_data/Uninstall.exe" ] && break
    sleep 0.2
  done
  timeout 60 wineserver -w || true
}

say "== an interactive install, no screen saver set"
wine reg delete "$desktop" /v SCRNSAVE.EXE /f >/dev/null 2>&1 || true
walk checked first
uninstall

say "== an interactive install, another screen saver set"
wine reg add "$desktop" /v SCRNSAVE.EXE /d 'C:\windows\system32\other.scr' /f >/dev/null 2>&1
walk clear second
uninstall

timeout 60 wineserver -w || true
ls -A "$temp" | sort >"$work/temp-after.txt"
left=$(comm -13 "$work/temp-before.txt" "$work/temp-after.txt" | tr '\n' ' ')
if [ -z "$left" ]; then
  pass "nothing is left in %TEMP% after two installs and uninstalls"
else
  fail "left in %TEMP%: $left"
fi

if [ "$failures" -eq 0 ]; then
  say "PASS installer-wine"
else
  say "FAIL installer-wine: $failures failures"
  exit 1
fi
