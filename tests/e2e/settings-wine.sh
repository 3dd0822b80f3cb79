#!/usr/bin/env bash
# End to end, the Windows saver under Wine: its settings file in an install
# folder whose path is 242 characters long ($QUORVEL_WINE_FOLDER_LENGTH), so
# that the file's own path passes the 260-character limit of Windows paths.
#   tests/e2e/settings-wine.sh NATIVE_BUILD_DIR
# - The installer refuses that folder (the theme's pictures could not be
#   named in it); a saver placed there by hand still keeps its settings:
# - OK in the dialog saves the new value as an 808-byte record, and no
#   temporary file is left.
# - Settings another program saves while a full-screen saver runs stay when
#   that saver ends; an unchanged file is rewritten at the end (808 bytes).
# - A read-only settings file is left alone by the dialog's OK and by the
#   end of a run, both of which go on as usual.
# The cross build goes to build-win (or $QUORVEL_WIN_BUILD), as for
# tests/e2e/windows-wine.sh.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/xvfb.sh"
. "$(dirname "$0")/lib/wine.sh"
here=$(cd "$(dirname "$0")/../.." && pwd)
native=${1:-build}
case "$native" in /*) ;; *) native="$here/$native" ;; esac
cross=${QUORVEL_WIN_BUILD:-$here/build-win}

need i686-w64-mingw32-g++-posix wine wineboot wineserver winepath Xvfb xdotool unzip python3

say "== builds"
cross_build quorvel-package quorvel-installer
package=$(ls "$cross"/Quorvel-*-win32.zip)
setup=$(ls "$cross"/Quorvel-*-setup.exe)

e2e_begin wine-settings
start_xvfb 1024x768 || fail_now "Xvfb did not start"
wine_prefix

# The install folder: the package unpacked at the end of a chain of folders
# that makes its Windows path 242 characters long.
unzip -q "$package" -d "$work/unpacked"
base="$work/l"
mkdir -p "$base"
short=$(winepath -w "$base")
pad=$((${QUORVEL_WINE_FOLDER_LENGTH:-242} - ${#short} - 8))  # 8: "\\Quorvel"
long="$base"
while [ "$pad" -gt 0 ]; do
  n=$((pad > 60 ? 60 : pad - 1))
  [ "$n" -lt 1 ] && n=1
  long="$long/$(printf 'd%.0s' $(seq "$n"))"
  pad=$((pad - n - 1))
done
mkdir -p "$long"
mv "$work/unpacked/Quorvel" "$long/Quorvel"
install_dir="$long/Quorvel"
install_win=$(winepath -w "$install_dir")
say "install folder: ${#install_win} characters"
wine reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\Quorvel!.scr' \
  /v Path /d "$install_win" /f >/dev/null 2>&1
settings_file="$install_dir/Quorvel! Screen Saver Configuration.CFG"
settings_win="$install_win\\Quorvel! Screen Saver Configuration.CFG"
say "settings file: ${#settings_win} characters"
run_dir="$work/run"
mkdir -p "$run_dir"

say "== the installer refuses a folder too long for the saver's pictures"
refused="$long/Refused"
code=0
(cd "$run_dir" && timeout 180 wine "$setup" /S "/D=$(winepath -w "$long")\\Refused" >/dev/null 2>&1) || code=$?
timeout 60 wineserver -w || true
if [ "$code" = 2 ] && [ ! -e "$refused" ]; then
  pass "setup /S into a ${#install_win}-character folder ends with exit code 2 and installs nothing"
else
  fail "setup /S into a ${#install_win}-character folder: exit $code, $(ls "$refused" 2>/dev/null | wc -l) files"
fi

max_plants() { od -A n -t d4 -N 4 "$settings_file" 2>/dev/null | tr -d ' '; }
temporaries() { find "$install_dir" -name '*.tmp' | wc -l; }
# Writes a new settings file as another program would: plants $1.
save_as_other() {
  python3 - "$settings_file" "$1" <<'PY'
import os, struct, sys
path, plants = sys.argv[1], int(sys.argv[2])
record = bytearray(open(path, "rb").read()[:808].ljust(808, b"\0"))
struct.pack_into("<i", record, 0, plants)
with open(path + ".other", "wb") as f:
    f.write(record)
os.replace(path + ".other", path)
PY
}

say "== the dialog saves near the path limit"
rm -f "$settings_file"
if open_dialog "$install_dir/quorvel.scr" "$run_dir" plants; then
  xdotool type 77
  sleep 0.3
  xdotool key Return
  if wait_process "$dialog" 20 && [ "$(max_plants)" = 77 ] &&
    [ "$(stat -c %s "$settings_file")" = 808 ]; then
    pass "OK saves the value (77 plants) in a ${#settings_win}-character path"
  else
    fail "after OK: plants '$(max_plants)', size $(stat -c %s "$settings_file" 2>/dev/null || echo none)"
    kill "$dialog" 2>/dev/null || true
  fi
  if [ "$(temporaries)" = 0 ]; then
    pass "no temporary file is left"
  else
    fail "temporary files left: $(find "$install_dir" -name '*.tmp')"
  fi
else
  fail "no dialog within 60 s: $(tr -d '\r' <"$work/dialog.log" | tail -3)"
  kill "$dialog" 2>/dev/null || true
fi

say "== the end of a full-screen run leaves settings saved meanwhile alone"
# In this folder the theme's pictures cannot be named: their message boxes
# are answered, and the run goes on without them.
dismiss_boxes() {
  local quiet=0 id
  while [ "$quiet" -lt 4 ]; do
    id=$(xdotool search --name '^(Error|Could not open graphics)$' 2>/dev/null | head -1 || true)
    if [ -n "$id" ]; then
      quiet=0
      xdotool windowfocus --sync "$id" 2>/dev/null || true
      xdotool key --window "$id" Return 2>/dev/null || true
    else
      quiet=$((quiet + 1))
    fi
    sleep 0.5
  done
}
run_saver() {
  (cd "$run_dir" && exec wine "$install_dir/quorvel.scr" /s >"$work/saver.log" 2>&1) &
  saver=$!
  wait_window "Quorvel! Screen Saver" 60 >/dev/null || return 1
  sleep 2
  dismiss_boxes
  local id
  id=$(xdotool search --name '^Quorvel! Screen Saver$' 2>/dev/null | head -1 || true)
  [ -n "$id" ] && xdotool windowfocus --sync "$id" 2>/dev/null || true
  sleep 1
}
end_saver() {
  xdotool key space
  wait_process "$saver" 20 || { kill "$saver" 2>/dev/null; return 1; }
}
if run_saver; then
  save_as_other 55
  if end_saver && [ "$(max_plants)" = 55 ]; then
    pass "settings saved while the saver ran stay after its end (55 plants)"
  else
    fail "after the saver's end: plants '$(max_plants)'"
  fi
else
  fail "no saver window: $(tr -d '\r' <"$work/saver.log" | tail -3)"
fi
touch -d '2001-01-01' "$settings_file"
if run_saver && end_saver; then
  if [ "$(stat -c %Y "$settings_file")" -gt "$(date -d '2001-01-02' +%s)" ] && [ "$(max_plants)" = 55 ] &&
    [ "$(stat -c %s "$settings_file")" = 808 ]; then
    pass "an unchanged file is rewritten at the end, with the values loaded"
  else
    fail "unchanged file after the run: plants '$(max_plants)', $(stat -c '%s bytes, %y' "$settings_file")"
  fi
else
  fail "second saver run: $(tr -d '\r' <"$work/saver.log" | tail -3)"
fi
[ "$(temporaries)" = 0 ] || fail "temporary files left after the saver runs"

say "== a read-only settings file is left alone"
chmod a-w "$settings_file"  # Wine shows it with the read-only attribute
before=$(md5sum <"$settings_file")
if open_dialog "$install_dir/quorvel.scr" "$run_dir" plants; then
  xdotool type 66
  sleep 0.3
  xdotool key Return
  if wait_process "$dialog" 20 && [ "$(md5sum <"$settings_file")" = "$before" ] && [ "$(stat -c %A "$settings_file")" = "-r--r--r--" ]; then
    pass "OK leaves a read-only settings file as it was, still read-only"
  else
    fail "after OK on a read-only file: plants '$(max_plants)', $(stat -c '%s bytes, %A' "$settings_file")"
    kill "$dialog" 2>/dev/null || true
  fi
else
  fail "no dialog within 60 s: $(tr -d '\r' <"$work/dialog.log" | tail -3)"
  kill "$dialog" 2>/dev/null || true
fi
if run_saver && end_saver; then
  if [ "$(md5sum <"$settings_file")" = "$before" ] && [ "$(stat -c %A "$settings_file")" = "-r--r--r--" ]; then
    pass "the end of a run leaves a read-only settings file as it was"
  else
    fail "after a run with a read-only file: $(stat -c '%s bytes, %A' "$settings_file")"
  fi
else
  fail "saver run with a read-only settings file: $(tr -d '\r' <"$work/saver.log" | tail -3)"
fi
[ "$(temporaries)" = 0 ] || fail "temporary files left beside a read-only settings file"
chmod u+w "$settings_file"

say "== settings-wine: $failures failure(s)"
e2e_end
