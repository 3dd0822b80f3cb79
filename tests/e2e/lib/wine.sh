# Sourced by the Windows suites, after common.sh: the cross build, a Wine
# prefix of the run's own, and waiting for windows, processes and the dialog.
#
#   cross_build TARGET...  brings the native themegen up to date in $native and
#                          builds the targets in the cross build $cross
#   wine_prefix            a new 32-bit prefix in $work/prefix (WINEPREFIX,
#                          quiet, no .NET or HTML engine) with Wine's own
#                          fonts (Debian: fonts-wine) in its Fonts folder, so
#                          that dialogs have the metrics of the system Wine
#                          stands in for; its wineserver is ended at exit.
#                          Where this machine cannot run 32-bit programs the
#                          suite ends there, skipped (wine-probe.sh)
#   wait_window NAME S     waits up to S seconds for a window whose title is
#                          exactly NAME (a regular expression); prints its id
#   wait_process PID S     waits up to S seconds for PID to end; its exit code
#                          goes to $ended_with
#   alive PID              true while PID runs
#   open_dialog SCR DIR    starts "SCR /c" in DIR (log: $work/dialog.log), waits
#                          for the settings dialog and gives it the keyboard;
#                          sets $dialog. With "plants" as a third argument it
#                          also selects the plants box (OK, Cancel, the
#                          mutation rate, then the plants in the tab order)
. "$(dirname "${BASH_SOURCE[0]}")/wine-probe.sh"
jobs=${QUORVEL_JOBS:-${QUORVEL_BUILD_JOBS:-$(nproc)}}
dialog_caption="Quorvel! Screen Saver Configure"

cross_build() {
  if [ ! -f "$native/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$native" -j"$jobs" --target quorvel-themegen >/dev/null
  cmake -S "$here" -B "$cross" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" \
    -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=OFF \
    -DQUORVEL_HOST_THEMEGEN="$native/bin/quorvel-themegen" >/dev/null
  cmake --build "$cross" -j"$jobs" --target "$@" >/dev/null
}

wine_prefix() {
  skip_unless_wine_runs
  export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  at_exit 'wineserver -k >/dev/null 2>&1'
  say "== creating the Wine prefix"
  timeout 180 wineboot -i >/dev/null 2>&1 || true
  timeout 120 wineserver -w || true
  wine_fonts
}

# Wine's fonts into the prefix: its registry names them (MS Sans Serif,
# Tahoma, ...), but wineboot leaves the Fonts folder empty, and dialogs are
# then drawn in a wider font that clips their labels.
wine_fonts() {
  [ -f /usr/share/wine/fonts/tahoma.ttf ] ||
    fail_now "Wine's own fonts are missing: install fonts-wine (tools/setup-debian.sh)"
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
}

wait_window() {
  local name=$1 seconds=$2 id
  for _ in $(seq $((seconds * 5))); do
    id=$(xdotool search --name "^${name}\$" 2>/dev/null | head -1 || true)
    if [ -n "$id" ]; then
      printf '%s\n' "$id"
      return 0
    fi
    sleep 0.2
  done
  return 1
}

wait_process() {
  local pid=$1 seconds=$2
  for _ in $(seq $((seconds * 5))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      ended_with=0
      wait "$pid" || ended_with=$?
      return 0
    fi
    sleep 0.2
  done
  return 1
}

alive() { kill -0 "$1" 2>/dev/null; }

open_dialog() {
  local scr=$1 dir=$2 id
  (cd "$dir" && exec wine "$scr" /c >"$work/dialog.log" 2>&1) &
  dialog=$!
  id=$(wait_window "$dialog_caption" 60) || return 1
  sleep 1
  xdotool windowfocus --sync "$id" 2>/dev/null || true
  if [ "${3:-}" = plants ]; then
    xdotool key Tab Tab Tab
    sleep 0.3
    xdotool key ctrl+a
  else
    sleep 0.3
  fi
}
