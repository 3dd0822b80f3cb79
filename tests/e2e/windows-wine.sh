#!/usr/bin/env bash
# End-to-end tests of the Windows deliverables under Wine on a virtual X
# display: the resources and exports of quorvel.scr, Install.dll, the
# command-line modes, a full-screen run from the unpacked package (with a
# broken theme too), the settings dialog, the installer, and the lab tool's
# numbers against the native build's.
#
#   tests/e2e/windows-wine.sh NATIVE_BUILD_DIR
#
# NATIVE_BUILD_DIR (relative to the repository or absolute) is the native
# build, whose quorvel-sim is the reference and whose quorvel-themegen draws
# the icon and the themes. The cross build goes to build-win (or
# $QUORVEL_WIN_BUILD) and is configured and brought up to date here.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/xvfb.sh"
. "$(dirname "$0")/lib/wine.sh"
here=$(cd "$(dirname "$0")/../.." && pwd)
native=${1:-build}
case "$native" in /*) ;; *) native="$here/$native" ;; esac
cross=${QUORVEL_WIN_BUILD:-$here/build-win}

need i686-w64-mingw32-g++-posix i686-w64-mingw32-objdump wine wineboot wineserver \
  winepath Xvfb xdpyinfo xdotool import identify compare convert zip unzip makensis

# --- Builds ----------------------------------------------------------------------
# The native tools are brought up to date too: the reference numbers must come
# from the same sources as the Windows ones.
say "== native tools in $native, cross build in $cross"
cross_build quorvel quorvel_install_dll quorvel-sim quorvel-install-test quorvel-resource-test \
  quorvel-preview-host quorvel-dialog-labels quorvel-package quorvel-installer
cmake --build "$native" -j"$jobs" --target quorvel-sim quorvel_font >/dev/null
bin="$cross/bin"
package=$(ls "$cross"/Quorvel-*-win32.zip)

# --- Display and Wine --------------------------------------------------------------
e2e_begin wine
start_xvfb 1024x768 || fail_now "Xvfb did not start"
wine_prefix
windir="$WINEPREFIX/drive_c/windows"
[ -f "$windir/system.ini" ] || fail_now "the Wine prefix has no system.ini"

# --- Resources and exports -----------------------------------------------------------
say "== resources and exports"
version=$(basename "$package" -win32.zip)
version=${version#Quorvel-}
if out=$(cd "$bin" && timeout 60 wine quorvel-resource-test.exe quorvel.scr Install.dll "$version" 2>&1); then
  pass "string 1, icon group 107 and dialog template 2003 as the dialog table has them"
  pass "quorvel.scr and Install.dll carry their manifest and version $version of \"Quorvel! Screen Saver\""
else
  fail "resources of quorvel.scr and Install.dll: $(printf '%s' "$out" | tr -d '\r' | tr '\n' ' ')"
fi
exports=$(i686-w64-mingw32-objdump -p "$bin/quorvel.scr" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')
if grep -qw ScreenSaverProc <<<"$exports" && grep -qw ScreenSaverConfigureDialog <<<"$exports"; then
  pass "quorvel.scr exports ScreenSaverProc and ScreenSaverConfigureDialog"
else
  fail "quorvel.scr exports: $exports"
fi
runtime=""
for file in quorvel.scr Install.dll quorvel-sim.exe; do
  if i686-w64-mingw32-objdump -p "$bin/$file" | grep -i "DLL Name" |
    grep -qiE 'libgcc|libstdc|libwinpthread|mingw'; then
    runtime="$runtime $file"
  fi
done
if [ -z "$runtime" ]; then
  pass "no mingw runtime DLL is needed"
else
  fail "these need a mingw DLL:$runtime"
fi

# --- Install.dll -------------------------------------------------------------------------
say "== Install.dll"
tr -d '\r' <"$windir/system.ini" >"$work/system-before.ini"
if out=$(cd "$bin" && timeout 60 wine quorvel-install-test.exe 2>&1); then
  pass "RegisterScreenSaver found by name and ordinal 1, called twice, returns 0, stdcall"
else
  fail "Install.dll test: $(printf '%s' "$out" | tr -d '\r' | grep -v '^ok' | tr '\n' ' ')"
fi
tr -d '\r' <"$windir/system.ini" >"$work/system-after.ini"
boot=$(awk '/^\[/{s=tolower($0)} s=="[boot]" && tolower($0) ~ /^scrnsave\.exe=/' "$work/system-after.ini")
if [ "$boot" = "SCRNSAVE.EXE=Quorvel!.scr" ]; then
  pass "system.ini [boot] holds SCRNSAVE.EXE=Quorvel!.scr once"
else
  fail "system.ini [boot] entry: '$boot'"
fi
if [ -z "$(grep -vxF -f "$work/system-after.ini" "$work/system-before.ini" || true)" ]; then
  pass "every other entry of system.ini stays"
else
  fail "system.ini lost lines: $(grep -vxF -f "$work/system-after.ini" "$work/system-before.ini" | head -3)"
fi

# --- Command-line modes -------------------------------------------------------------------
say "== command-line modes"
for args in "/a" "-A 1234" "/x" "/Q" "/p" "/p 0"; do
  code=0
  (cd "$work" && timeout 60 wine "$bin/quorvel.scr" $args >/dev/null 2>&1) || code=$?
  if [ "$code" = 255 ]; then
    pass "quorvel.scr $args ends with exit code -1"
  else
    fail "quorvel.scr $args ended with $code, not 255"
  fi
done

# --- Full screen from the unpacked package ---------------------------------------------------
say "== full screen (/s) with the default theme"
unzip -q "$package" -d "$work/unpacked"
install_dir="$work/unpacked/Quorvel"
run_dir="$work/run"
mkdir -p "$run_dir"
for item in quorvel.scr Install.dll Help.html "Traditional Theme 1.QVL" DejaVuSans.ttf \
  "DejaVu Fonts License.txt"; do
  [ -e "$install_dir/$item" ] || fail "the package lacks $item"
done
install_win=$(winepath -w "$install_dir")
wine reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\Quorvel!.scr' \
  /v Path /d "$install_win" /f >/dev/null 2>&1
settings_file="$install_dir/Quorvel! Screen Saver Configuration.CFG"
rm -f "$settings_file"
# This run and the preview after it keep their world ("Keep the world between
# runs"): the full-screen run leaves it, the preview takes it up.
extras_file="$install_dir/Quorvel! Screen Saver Extras.ini"
world_file="$install_dir/Quorvel! Screen Saver World.qvw"
printf '[Extras]\r\nKeepWorldBetweenRuns=1\r\n' >"$extras_file"
# The age of the world in a world file, as the native lab tool reads it.
world_age() { "$native/bin/quorvel-sim" --load-world "$1" --ticks 0 --dump 2>/dev/null | sed -n 1p | cut -d' ' -f2 || true; }

# QUORVEL_STATS=1: the saver reports its frame rate and whether it gave up
# smoothing the stretched frames.
(cd "$run_dir" && QUORVEL_STATS=1 exec wine "$install_dir/quorvel.scr" /s >"$work/saver.log" 2>&1) &
saver=$!
if window=$(wait_window "Quorvel! Screen Saver" 60); then
  pass "the saver window appears"
  sleep 5
  import -window root "$work/shot1.png"
  sleep 1
  import -window root "$work/shot2.png"
  colours=$(identify -format '%k' "$work/shot1.png")
  if [ "$colours" -gt 1000 ]; then
    pass "the screen shows a picture ($colours colours)"
  else
    fail "the screen has only $colours colours"
  fi
  changed=$(compare -metric AE "$work/shot1.png" "$work/shot2.png" null: 2>&1 || true)
  changed=${changed%% *}
  if [ "${changed%.*}" -gt 50 ]; then
    pass "sprites move over the background ($changed pixels changed in a second)"
  else
    fail "the picture does not change ($changed pixels)"
  fi
  if [ -f "$settings_file" ] && [ "$(stat -c %s "$settings_file")" = 0 ]; then
    pass "a missing settings file is created empty at start"
  else
    fail "settings file at start: $(ls -l "$settings_file" 2>&1)"
  fi

  # A second full-screen start only brings the first to the front.
  code=0
  (cd "$run_dir" && timeout 30 wine "$install_dir/quorvel.scr" /s >/dev/null 2>&1) || code=$?
  if [ "$code" = 0 ] && alive "$saver" && [ "$(xdotool search --name '^Quorvel! Screen Saver$' | wc -l)" = 1 ]; then
    pass "a second /s ends at once and leaves the first running"
  else
    fail "second /s: exit $code, first alive: $(alive "$saver" && echo yes || echo no)"
  fi

  # A nudge of the mouse does not end the saver; a key does.
  xdotool mousemove_relative -- 2 1
  sleep 1
  if alive "$saver"; then
    pass "a mouse move of 2 pixels leaves the saver running"
  else
    fail "a mouse move of 2 pixels ended the saver"
  fi
  xdotool key space
  if wait_process "$saver" 20; then
    pass "a key press ends the saver (exit code $ended_with)"
  else
    fail "the saver still runs 20 s after a key press"
    kill "$saver" 2>/dev/null || true
  fi
  # The default 640 x 480 is stretched: smoothed first. Wine's software
  # HALFTONE is usually far too slow, so the rest of the run stretches plainly;
  # on a fast machine it may stay just within the limit and smoothing stays on.
  log=$(tr -d '\r' <"$work/saver.log")
  smoothing=$(grep -m1 'smoothing off: stretch took' <<<"$log" || true)
  kept=$(grep -m1 'smoothing kept: stretch took' <<<"$log" || true)
  if [ -n "$smoothing" ]; then
    pass "smoothed stretching tried, then given up (${smoothing#quorvel: })"
    # Plain stretching is then the saver's own, which it keeps only after its
    # first frame came out as the very bytes GDI's stretch gives.
    own=$(grep -m1 'quorvel: plain stretch' <<<"$log" || true)
    if [ "$own" = "quorvel: plain stretch done by the saver (same pixels as GDI)" ]; then
      pass "the plain stretch onto 1024x768 is the saver's own, the same pixels as GDI's"
    else
      fail "plain stretch: ${own:-not reported}"
    fi
  elif [ -n "$kept" ]; then
    pass "smoothed stretching fast enough to stay on (${kept#quorvel: }); the plain stretch is not reached"
  else
    fail "neither the smoothing fallback nor kept smoothing reported: $(tail -3 <<<"$log")"
  fi
  [ -z "${QUORVEL_SHOTS:-}" ] || cp "$work/shot1.png" "$QUORVEL_SHOTS/wine-1024x768.png"
else
  fail "no saver window within 60 s: $(tr -d '\r' <"$work/saver.log" | tail -3)"
  kill "$saver" 2>/dev/null || true
fi
size=$(stat -c %s "$settings_file" 2>/dev/null || echo none)
if [ "$size" = 808 ]; then
  pass "the settings file is rewritten with 808 bytes"
else
  fail "settings file size after the run: $size"
fi
kept_age=$(world_age "$world_file")
if [ -n "$kept_age" ] && [ "$kept_age" -gt 0 ]; then
  pass "the run kept its world of $kept_age ticks, a file the Linux lab tool reads"
else
  fail "no world kept by the full-screen run: $(ls -l "$install_dir" | grep -i world)"
fi
if ls "$run_dir"/ZOvo* >/dev/null 2>&1; then
  fail "the surfaces logged: $(cat "$run_dir"/ZOvo* | tr -d '\r')"
else
  pass "no surface log"
fi

# --- Full screen with a broken theme --------------------------------------------------------
# One bug sheet and one plant sheet missing: each gives "Could not open
# graphics" and then the out-of-memory box. Losing activation when a box
# closes must not end the saver while it is still being made.
say "== full screen (/s) with a theme missing two sheets"
broken_dir="$work/broken/Quorvel"
mkdir -p "$work/broken"
cp -r "$install_dir" "$broken_dir"
rm -f "$broken_dir/Traditional/bug05.bmp" "$broken_dir/Traditional/plant07.bmp"
rm -f "$broken_dir/Quorvel! Screen Saver Configuration.CFG"
wine reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\Quorvel!.scr' \
  /v Path /d "$(winepath -w "$broken_dir")" /f >/dev/null 2>&1
(cd "$run_dir" && exec wine "$broken_dir/quorvel.scr" /s >"$work/broken.log" 2>&1) &
saver=$!
boxes=""
for _ in 1 2 3 4 5 6; do
  box=$(wait_window '(Could not open graphics|Error)' 20) || break
  boxes="$boxes|$(xdotool getwindowname "$box")"
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  sleep 0.3
  xdotool key Return
  for _ in $(seq 50); do
    xdotool search --name '^(Could not open graphics|Error)$' 2>/dev/null | grep -qx "$box" || break
    sleep 0.1
  done
done
if [ "$boxes" = "|Could not open graphics|Error|Could not open graphics|Error" ]; then
  pass "each missing sheet shows its two boxes, one after the other"
else
  fail "boxes shown: '$boxes'"
fi
sleep 3
if alive "$saver" && window=$(wait_window "Quorvel! Screen Saver" 10); then
  import -window root "$work/broken.png"
  colours=$(identify -format '%k' "$work/broken.png")
  if [ "$colours" -gt 1000 ]; then
    pass "after the boxes the saver keeps drawing ($colours colours)"
  else
    fail "after the boxes the screen has only $colours colours"
  fi
  xdotool key space
  if wait_process "$saver" 20 && [ "$ended_with" = 0 ]; then
    pass "a key ends the saver with exit code 0"
  else
    fail "after a key: $(alive "$saver" && echo still running || echo "exit $ended_with")"
    kill "$saver" 2>/dev/null || true
  fi
else
  wait_process "$saver" 5 || kill "$saver" 2>/dev/null || true
  fail "the saver did not survive its boxes (exit ${ended_with:-?}): $(tr -d '\r' <"$work/broken.log" | tail -2)"
fi
size=$(stat -c %s "$broken_dir/Quorvel! Screen Saver Configuration.CFG" 2>/dev/null || echo none)
if [ "$size" = 808 ]; then
  pass "the run with a broken theme writes the settings file"
else
  fail "settings file size after the broken-theme run: $size"
fi
wine reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\Quorvel!.scr' \
  /v Path /d "$install_win" /f >/dev/null 2>&1

# --- Preview (/p) ---------------------------------------------------------------------------
say "== preview (/p) in a box of another process"
rm -f "$settings_file"
if out=$(cd "$run_dir" && timeout 90 wine "$bin/quorvel-preview-host.exe" "$(winepath -w "$install_dir/quorvel.scr")" 2>&1); then
  pass "preview: a child window over the box's client area, ended by closing the box"
else
  fail "preview: $(printf '%s' "$out" | tr -d '\r' | grep -v '^ok' | tr '\n' ' ')"
fi
printf '%s\n' "$out" | tr -d '\r' | grep '^note' || true
size=$(stat -c %s "$settings_file" 2>/dev/null || echo none)
if [ "$size" = 808 ]; then
  pass "a preview run writes the settings file too"
else
  fail "settings file size after the preview: $size"
fi
preview_age=$(world_age "$world_file")
if [ -n "$kept_age" ] && [ -n "$preview_age" ] && [ "$preview_age" -gt "$kept_age" ]; then
  pass "the preview went on with the kept world ($kept_age ticks, then $preview_age)"
else
  fail "the kept world after the preview: '$preview_age' ticks, before it '$kept_age'"
fi
head -c 300 "$world_file" >"$work/cut-world.qvw"
cp "$work/cut-world.qvw" "$world_file"
(cd "$run_dir" && timeout 90 wine "$bin/quorvel-preview-host.exe" "$(winepath -w "$install_dir/quorvel.scr")" >/dev/null 2>&1) || true
if cmp -s "$world_file.damaged" "$work/cut-world.qvw" && [ -n "$(world_age "$world_file")" ]; then
  pass "a damaged world file is kept aside and a fresh world kept in its place"
else
  fail "after a damaged world file: $(ls "$install_dir" | grep -i world | tr '\n' ' ')"
fi
rm -f "$extras_file"

# --- The settings dialog --------------------------------------------------------------------
# Offset 0 of the record: the maximum number of plants, a 32-bit integer.
max_plants() { od -A n -t d4 -N 4 "$settings_file" | tr -d ' '; }
say "== settings dialog (/c)"
if open_dialog "$install_dir/quorvel.scr" "$run_dir" plants; then
  pass "the dialog appears with its caption"
  xdotool type 77
  sleep 0.3
  import -window root "$work/dialog.png"
  xdotool key Return
  if wait_process "$dialog" 20 && [ "$(max_plants)" = 77 ]; then
    pass "a changed box and OK store the value (77 plants)"
  else
    fail "after OK: plants $(max_plants), dialog $(alive "$dialog" && echo open || echo closed)"
    kill "$dialog" 2>/dev/null || true
  fi
else
  fail "no dialog within 60 s: $(tr -d '\r' <"$work/dialog.log" | tail -3)"
  kill "$dialog" 2>/dev/null || true
fi

# Every label of the dialog fits its box: measured with the dialog's font by
# quorvel-dialog-labels (a label that wraps hides its second line below the
# box), and seen on a screenshot, where each box shows text and none touches
# the box's right edge (text cut off there does).
say "== the dialog's labels fit their boxes"
(cd "$run_dir" && exec wine "$bin/quorvel-dialog-labels.exe" "$(winepath -w "$install_dir/quorvel.scr")" 6 \
  >"$work/labels.txt" 2>&1) &
labels_pid=$!
if wait_window "Quorvel! Screen Saver Configure" 30 >/dev/null; then
  sleep 2
  import -window root "$work/labels.png"
  [ -z "${QUORVEL_SHOTS:-}" ] || cp "$work/labels.png" "$QUORVEL_SHOTS/wine-dialog-labels.png"
fi
wait_process "$labels_pid" 30 || kill "$labels_pid" 2>/dev/null || true
tr -d '\r' <"$work/labels.txt" >"$work/labels.clean"
measured=$(grep -c '^label ' "$work/labels.clean" || true)
clipped=$(grep '^label .* clipped ' "$work/labels.clean" | cut -d' ' -f12- | tr '\n' ';' || true)
seen_bad=""
if [ -s "$work/labels.png" ]; then
  while read -r _ _ left top right bottom _ _ _ _ _ text; do
    geometry="$((right - left))x$((bottom - top))+$left+$top"
    # Dark pixels (the text) in the whole box and in its last column.
    ink() { convert "$work/labels.png" -crop "$1" +repage -colorspace gray -threshold 50% -negate \
      -format '%[fx:round(mean*w*h)]' info:; }
    inside=$(ink "$geometry")
    edge_right=$(ink "1x$((bottom - top))+$((right - 1))+$top")
    if [ "$inside" -eq 0 ] || [ "$edge_right" -ne 0 ]; then
      seen_bad="$seen_bad $text (ink $inside, at the right edge $edge_right);"
    fi
  done < <(grep '^label ' "$work/labels.clean")
else
  seen_bad="no screenshot of the dialog"
fi
if [ "$measured" -ge 9 ] && [ -z "$clipped" ] && [ -z "$seen_bad" ]; then
  pass "all $measured labels fit their boxes, measured and on the screenshot"
else
  fail "labels: $measured measured; clipped: ${clipped:-none}; on the screenshot: ${seen_bad:-fine}"
fi

cp "$settings_file" "$work/settings-before-cancel"
touch -d '2001-01-01' "$settings_file"
if open_dialog "$install_dir/quorvel.scr" "$run_dir" plants; then
  xdotool type 55
  xdotool key Escape
  sleep 1
  if alive "$dialog"; then
    pass "Escape leaves the dialog open"
  else
    fail "Escape closed the dialog"
  fi
  xdotool key shift+Tab shift+Tab
  sleep 0.3
  xdotool key space
  if wait_process "$dialog" 20 && cmp -s "$settings_file" "$work/settings-before-cancel" &&
    [ "$(stat -c %Y "$settings_file")" -gt "$(date -d '2001-01-02' +%s)" ]; then
    pass "Cancel writes the record back as it was loaded"
  else
    fail "after Cancel: plants $(max_plants), dialog $(alive "$dialog" && echo open || echo closed)"
    kill "$dialog" 2>/dev/null || true
  fi
else
  fail "no dialog for the Cancel test"
  kill "$dialog" 2>/dev/null || true
fi

# The extras: from OK, the first tab stop, one step back is the last one,
# "Keep the world between runs", one more "Show statistics"; Space turns each
# on and Enter is OK. Then Cancel after turning one off leaves the file alone.
rm -f "$extras_file"
if open_dialog "$install_dir/quorvel.scr" "$run_dir"; then
  xdotool key shift+Tab space shift+Tab space
  sleep 0.5
  xdotool key Return
  if wait_process "$dialog" 20 && grep -q '^ShowStatistics=1' "$extras_file" &&
    grep -q '^KeepWorldBetweenRuns=1' "$extras_file"; then
    pass "the extras' check boxes and OK write the extras file"
  else
    fail "after OK on the extras: $(cat "$extras_file" 2>&1 | tr '\n' ' ')"
    kill "$dialog" 2>/dev/null || true
  fi
else
  fail "no dialog for the extras test"
  kill "$dialog" 2>/dev/null || true
fi
cp "$extras_file" "$work/extras-before-cancel" 2>/dev/null || true
touch -d '2001-01-01' "$extras_file" 2>/dev/null || true
if open_dialog "$install_dir/quorvel.scr" "$run_dir"; then
  xdotool key shift+Tab space Tab Tab
  sleep 0.3
  xdotool key space
  if wait_process "$dialog" 20 && cmp -s "$extras_file" "$work/extras-before-cancel" &&
    [ "$(stat -c %Y "$extras_file")" -lt "$(date -d '2001-01-02' +%s)" ]; then
    pass "Cancel leaves the extras file as it was"
  else
    fail "after Cancel on the extras: $(cat "$extras_file" 2>&1 | tr '\n' ' ')"
    kill "$dialog" 2>/dev/null || true
  fi
else
  fail "no dialog for the extras' Cancel test"
  kill "$dialog" 2>/dev/null || true
fi

# --- The installer ------------------------------------------------------------------------------
say "== installer: silent install, the installed saver, silent uninstall"
setup=$(ls "$cross"/Quorvel-*-setup.exe)
system32="$windir/system32"
program_data="$WINEPREFIX/drive_c/ProgramData/Quorvel"
app_paths='HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\Quorvel!.scr'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel'
reg_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v v="$2" '$1 == v { $1 = ""; $2 = ""; sub(/^  */, ""); print }'; }
boot_entry() { tr -d '\r' <"$windir/system.ini" | grep -i '^SCRNSAVE\.EXE=' || true; }
# The entry Install.dll wrote above goes, so that the installer must write it.
sed -i '/^[Ss][Cc][Rr][Nn][Ss][Aa][Vv][Ee]\.[Ee][Xx][Ee]=/d' "$windir/system.ini"
wine reg delete "$app_paths" /f >/dev/null 2>&1 || true
code=0
(cd "$work" && timeout 180 wine "$setup" /S >/dev/null 2>&1) || code=$?
missing=""
for item in "$system32/Quorvel!.scr" "$program_data/Install.dll" "$program_data/Help.html" \
  "$program_data/Traditional Theme 1.QVL" "$program_data/Traditional/bug00.bmp" \
  "$program_data/Uninstall.exe"; do
  [ -f "$item" ] || missing="$missing ${item#"$WINEPREFIX/"}"
done
if [ "$code" = 0 ] && [ -z "$missing" ] && [ ! -e "$program_data/quorvel.scr" ]; then
  pass "setup /S puts Quorvel!.scr into system32 and the themes and Help.html into ProgramData\\Quorvel"
else
  fail "setup /S: exit $code, missing:$missing"
fi
path_value=$(reg_value "$app_paths" Path)
if [ "$path_value" = 'C:\ProgramData\Quorvel' ]; then
  pass "the App Paths value Path names the install folder"
else
  fail "App Paths Path: '$path_value'"
fi
if [ "$(reg_value "$uninstall_key" DisplayName)" = "Quorvel! Screen Saver" ] &&
  [ -n "$(reg_value "$uninstall_key" UninstallString)" ]; then
  pass "Add/Remove Programs lists \"Quorvel! Screen Saver\" with its uninstaller"
else
  fail "uninstall entry: $(wine reg query "$uninstall_key" 2>&1 | tr -d '\r' | tr '\n' ' ')"
fi
if [ "$(boot_entry)" = "SCRNSAVE.EXE=Quorvel!.scr" ]; then
  pass "the installer called RegisterScreenSaver (system.ini [boot])"
else
  fail "system.ini after setup: '$(boot_entry)'"
fi
if [ -z "$(reg_value 'HKCU\Control Panel\Desktop' SCRNSAVE.EXE)" ]; then
  pass "a silent install leaves the user's current screen saver alone"
else
  fail "a silent install changed the current screen saver"
fi

installed_settings="$program_data/Quorvel! Screen Saver Configuration.CFG"
(cd "$run_dir" && exec wine 'C:\windows\system32\Quorvel!.scr' /s >"$work/installed.log" 2>&1) &
saver=$!
if wait_window "Quorvel! Screen Saver" 60 >/dev/null; then
  sleep 3
  xdotool key space
  if wait_process "$saver" 20 && [ "$ended_with" = 0 ] &&
    [ "$(stat -c %s "$installed_settings" 2>/dev/null)" = 808 ]; then
    pass "the installed saver runs and writes its settings into the install folder"
  else
    fail "installed saver: exit ${ended_with:-?}, settings $(ls -l "$installed_settings" 2>&1)"
    kill "$saver" 2>/dev/null || true
  fi
else
  fail "the installed saver shows no window: $(tr -d '\r' <"$work/installed.log" | tail -2)"
  kill "$saver" 2>/dev/null || true
fi

code=0
(cd "$work" && timeout 120 wine "$program_data/Uninstall.exe" /S >/dev/null 2>&1) || code=$?
# The uninstaller runs on from a copy of itself; wait until it is done.
for _ in $(seq 150); do
  [ ! -e "$program_data/Uninstall.exe" ] && ! wine reg query "$uninstall_key" >/dev/null 2>&1 && break
  sleep 0.2
done
sleep 1
left=$(cd "$program_data" 2>/dev/null && find . -mindepth 1 ! -name 'Quorvel! Screen Saver Configuration.CFG' | head -5 | tr '\n' ' ')
if [ "$code" = 0 ] && [ ! -e "$system32/Quorvel!.scr" ] && [ -z "$left" ]; then
  pass "uninstall /S removes the saver and every installed file"
else
  fail "uninstall /S: exit $code, left: $left $( [ -e "$system32/Quorvel!.scr" ] && echo 'system32\Quorvel!.scr')"
fi
if [ "$(stat -c %s "$installed_settings" 2>/dev/null)" = 808 ]; then
  pass "a silent uninstall keeps the user's settings file"
else
  fail "the settings file went with a silent uninstall"
fi
if ! wine reg query "$app_paths" >/dev/null 2>&1 && ! wine reg query "$uninstall_key" >/dev/null 2>&1 &&
  [ -z "$(boot_entry)" ]; then
  pass "no App Paths or uninstall key and no system.ini entry is left"
else
  fail "left after uninstall: $(wine reg query "$app_paths" 2>/dev/null | head -2 | tr -d '\r' | tr '\n' ' ') $(boot_entry)"
fi

# --- The lab tool gives the native numbers -----------------------------------------------------
say "== quorvel-sim.exe against the native quorvel-sim"
same=0
for seed in 1 42 12345 4000000000; do
  for ticks in 0 250 2000; do
    "$native/bin/quorvel-sim" --seed "$seed" --ticks "$ticks" --dump >"$work/native.txt"
    (cd "$work" && timeout 120 wine "$bin/quorvel-sim.exe" --seed "$seed" --ticks "$ticks" --dump) |
      tr -d '\r' >"$work/windows.txt"
    if [ -s "$work/native.txt" ] && cmp -s "$work/native.txt" "$work/windows.txt"; then
      same=$((same + 1))
    else
      fail "quorvel-sim --seed $seed --ticks $ticks --dump differs: $(diff "$work/native.txt" "$work/windows.txt" | head -2 | cut -c1-160)"
    fi
  done
done
pass "$same of 12 dumps are identical"

say "== the statistics panel: quorvel-sim.exe --overlay against the native frame"
# The Windows tool draws with the package's theme and font, the native one
# with the build's: the same files, so the frames must be the same bytes.
for size in 640x480 1920x1080; do
  "$native/bin/quorvel-sim" --seed 7 --ticks 4000 --size "$size" --overlay \
    --theme "$native/share/quorvel/Traditional Theme 1.QVL" --render "$work/overlay-native.bmp"
  rm -f "$work/overlay-windows.bmp"
  (cd "$work" && timeout 120 wine "$bin/quorvel-sim.exe" --seed 7 --ticks 4000 --size "$size" \
    --overlay --theme "$(winepath -w "$install_dir/Traditional Theme 1.QVL")" \
    --render overlay-windows.bmp) >"$work/overlay.log" 2>&1 || true
  if [ -s "$work/overlay-native.bmp" ] && cmp -s "$work/overlay-native.bmp" "$work/overlay-windows.bmp"; then
    pass "a $size frame with the panel is the same bytes on both builds"
  else
    fail "the $size frame with the panel differs: $(tr -d '\r' <"$work/overlay.log" | tail -2)"
  fi
done

# --- World files cross between the builds ---------------------------------------------------
# The same run saved by either build is the same bytes, and a world saved by
# one goes on in the other exactly as the run in one go: both ways.
say "== world files between quorvel-sim.exe and the native quorvel-sim"
wine_sim() { (cd "$work" && timeout 120 wine "$bin/quorvel-sim.exe" "$@") | tr -d '\r'; }
for run in "42 700 800" "4000000000 1 1999"; do
  set -- $run
  seed=$1 before=$2 after=$3
  "$native/bin/quorvel-sim" --seed "$seed" --ticks $((before + after)) --dump >"$work/whole.txt"
  "$native/bin/quorvel-sim" --seed "$seed" --ticks "$before" --save-world "$work/native.qvw"
  # Saved twice, so that the second save replaces an existing file.
  wine_sim --seed "$seed" --ticks 1 --save-world windows.qvw >/dev/null
  wine_sim --seed "$seed" --ticks "$before" --save-world windows.qvw >/dev/null
  if [ -s "$work/native.qvw" ] && cmp -s "$work/native.qvw" "$work/windows.qvw"; then
    pass "seed $seed: both builds save the same $(stat -c %s "$work/native.qvw") bytes after $before ticks"
  else
    fail "seed $seed: the world files differ: $(cmp "$work/native.qvw" "$work/windows.qvw" 2>&1 | head -1)"
  fi
  wine_sim --load-world native.qvw --ticks "$after" --dump >"$work/on-windows.txt"
  "$native/bin/quorvel-sim" --load-world "$work/windows.qvw" --ticks "$after" --dump >"$work/on-native.txt"
  if cmp -s "$work/whole.txt" "$work/on-windows.txt"; then
    pass "seed $seed: a Linux world goes on under Windows exactly as the run in one go"
  else
    fail "seed $seed: Linux world on Windows: $(diff "$work/whole.txt" "$work/on-windows.txt" | head -2 | cut -c1-160)"
  fi
  if cmp -s "$work/whole.txt" "$work/on-native.txt"; then
    pass "seed $seed: a Windows world goes on under Linux exactly as the run in one go"
  else
    fail "seed $seed: Windows world on Linux: $(diff "$work/whole.txt" "$work/on-native.txt" | head -2 | cut -c1-160)"
  fi
done
head -c 100 "$work/native.qvw" >"$work/cut.qvw"
code=0
out=$(cd "$work" && timeout 60 wine "$bin/quorvel-sim.exe" --load-world cut.qvw --ticks 1 2>&1) || code=$?
if [ "$code" = 1 ] && printf '%s' "$out" | grep -q "the world file 'cut.qvw' is truncated"; then
  pass "quorvel-sim.exe refuses a truncated world file with status 1 and the reason"
else
  fail "quorvel-sim.exe on a truncated world file: status $code, '$(printf '%s' "$out" | tr -d '\r' | head -2)'"
fi

say "== windows-wine: $failures failure(s)"
e2e_end
