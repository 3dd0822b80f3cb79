#!/usr/bin/env bash
# End to end: files that are not what they seem at the programs' paths.
#   tests/e2e/files-linux.sh <build dir>
# For every output of quorvel-sim (--save-world, --render, --report, --stats)
# and of quorvel-themegen, a table of paths (a device, a full device, a FIFO
# with a reader, a link, a dangling link, a folder, a read-only file): a
# device or FIFO is written in place and stays what it is, a link is written
# at its target and stays a link, the rest is refused with a message and left
# as it was. The inputs (--load-world, --settings, --theme) refuse a FIFO, a
# device or a folder at once. Then the saver (quorvel -root on a private
# display) with a FIFO at the extras file, the kept world's file, the
# statistics font and the settings file: it runs, and SIGTERM ends it.
# Device nodes are made with mknod in the test's own folder, which takes
# root: without it those rows are skipped. Every program runs under a time
# limit, so that one that waits fails the test instead of hanging the run.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/xvfb.sh"

build=$(cd "${1:-build}" && pwd)
sim="$build/bin/quorvel-sim"
themegen="$build/bin/quorvel-themegen"
for program in "$sim" "$themegen" "$build/bin/quorvel"; do
  [ -x "$program" ] || fail_now "$program is missing"
done
need Xvfb mkfifo timeout

e2e_begin files
limit=30  # seconds for any one program run

root=0
[ "$(id -u)" -eq 0 ] && root=1
[ "$root" -eq 1 ] || echo "note: not root, the device rows are skipped (mknod takes root)"

# make_node KIND PATH: makes the node; false when that takes root.
make_node() {
  local kind=$1 path=$2
  rm -rf "$path" "$path.target"
  case $kind in
    null) [ "$root" -eq 1 ] && mknod "$path" c 1 3 ;;
    full) [ "$root" -eq 1 ] && mknod "$path" c 1 7 ;;
    fifo) mkfifo "$path" ;;
    link) printf 'old' >"$path.target" && ln -s "$(basename "$path").target" "$path" ;;
    dangling) ln -s "$(basename "$path").target" "$path" ;;
    folder) mkdir "$path" ;;
    readonly) printf 'old' >"$path" && chmod a-w "$path" ;;
  esac
}

type_of() { stat -c %F "$1" 2>/dev/null || echo missing; }

# check_output KIND PATH STATUS LOG: what a writer must have done.
check_output() {
  local kind=$1 path=$2 status=$3 log=$4 what=$5
  case $kind in
    null)
      [ "$status" -eq 0 ] || fail "$what into a device: status $status ($(cat "$log"))"
      [ "$(type_of "$path")" = "character special file" ] || fail "$what: the device became $(type_of "$path")" ;;
    full)
      [ "$status" -ne 0 ] || fail "$what into a full device reported success"
      grep -q 'No space left' "$log" || fail "$what into a full device: no reason given ($(cat "$log"))"
      [ "$(type_of "$path")" = "character special file" ] || fail "$what: the full device became $(type_of "$path")" ;;
    fifo)
      [ "$status" -eq 0 ] || fail "$what into a FIFO: status $status ($(cat "$log"))"
      [ "$(type_of "$path")" = "fifo" ] || fail "$what: the FIFO became $(type_of "$path")"
      [ -s "$path.read" ] || fail "$what: the FIFO's reader got nothing" ;;
    link|dangling)
      [ "$status" -eq 0 ] || fail "$what through a $kind link: status $status ($(cat "$log"))"
      [ -L "$path" ] || fail "$what: the $kind link was replaced"
      [ -s "$path.target" ] && ! printf old | cmp -s - "$path.target" ||
        fail "$what: the $kind link's target was not written" ;;
    folder)
      [ "$status" -ne 0 ] || fail "$what into a folder reported success"
      grep -q 'folder' "$log" || fail "$what into a folder: no reason given ($(cat "$log"))"
      [ -d "$path" ] || fail "$what: the folder is gone" ;;
    readonly)
      [ "$status" -ne 0 ] || fail "$what over a read-only file reported success"
      grep -q 'read-only' "$log" || fail "$what over a read-only file: no reason given ($(cat "$log"))"
      [ "$(cat "$path")" = old ] || fail "$what: the read-only file was changed" ;;
  esac
  if ls "$(dirname "$path")" | grep -q '\.tmp$'; then
    fail "$what ($kind): a temporary file was left: $(ls "$(dirname "$path")")"
  fi
}

# --- outputs of quorvel-sim and quorvel-themegen ---------------------------------
out="$work/out"
for kind in null full fifo link dangling folder readonly; do
  for option in --save-world --render --report --stats themegen; do
    rm -rf "$out" && mkdir -p "$out"
    case $option in
      --save-world) path="$out/world.qvw"; extra=() ;;
      --render) path="$out/frame.bmp"; extra=(--size 64x48) ;;
      --report) path="$out/report.html"; extra=() ;;
      --stats) path="$out/stats.csv"; extra=() ;;
      themegen) path="$out/icon.ico"; extra=() ;;
    esac
    make_node "$kind" "$path" || { echo "skipped: $option into a $kind device (not root)"; continue; }
    reader=""
    if [ "$kind" = fifo ]; then
      timeout "$limit" cat "$path" >"$path.read" &
      reader=$!
    fi
    status=0
    if [ "$option" = themegen ]; then
      timeout "$limit" "$themegen" --icon "$path" >/dev/null 2>"$work/log" || status=$?
    else
      timeout "$limit" "$sim" --seed 1 --ticks 5 "$option" "$path" "${extra[@]}" \
        >/dev/null 2>"$work/log" || status=$?
    fi
    [ "$status" -eq 124 ] && fail "$option into a $kind: the program hung"
    [ -n "$reader" ] && { wait "$reader" || true; }
    check_output "$kind" "$path" "$status" "$work/log" "$option"
  done
done

# A killed save leaves a temporary file; the next save there clears it once
# it is old, and leaves a young one (another save in progress) and other files.
rm -rf "$out" && mkdir -p "$out"
for name in '~Quorvel-0a1b2c3d.tmp' 'world.qvw.1a2b3.tmp'; do
  printf 'x' >"$out/$name" && touch -d '-10 minutes' "$out/$name"
done
printf 'x' >"$out/~Quorvel-11111111.tmp"
printf 'x' >"$out/notes.tmp" && touch -d '-10 minutes' "$out/notes.tmp"
timeout "$limit" "$sim" --seed 1 --ticks 5 --save-world "$out/world.qvw" >/dev/null 2>&1 ||
  fail "a save beside stale temporary files failed"
for name in '~Quorvel-0a1b2c3d.tmp' 'world.qvw.1a2b3.tmp'; do
  [ -e "$out/$name" ] && fail "the stale temporary file $name is still there"
done
[ -e "$out/~Quorvel-11111111.tmp" ] || fail "a young temporary file was removed"
[ -e "$out/notes.tmp" ] || fail "a file of another name was removed"

# --- inputs of quorvel-sim -------------------------------------------------------
in="$work/in"
mkdir -p "$in"
timeout "$limit" "$sim" --seed 1 --ticks 5 --save-world "$in/good.qvw" >/dev/null 2>&1 ||
  fail "cannot make a world file"
head -c 808 /dev/zero >"$in/good.cfg"
for kind in null fifo folder; do
  for option in --load-world --settings --theme; do
    path="$in/input.$kind"
    make_node "$kind" "$path" || { echo "skipped: $option from a $kind device (not root)"; continue; }
    case $option in
      --load-world) args=(--load-world "$path" --ticks 1) ;;
      --settings) args=(--seed 1 --ticks 1 --settings "$path") ;;
      --theme) args=(--seed 1 --ticks 1 --render "$work/f.bmp" --size 8x8 --theme "$path") ;;
    esac
    status=0
    timeout "$limit" "$sim" "${args[@]}" >/dev/null 2>"$work/log" || status=$?
    if [ "$status" -eq 124 ]; then
      fail "$option from a $kind: the program waited"
    elif [ "$status" -eq 0 ]; then
      fail "$option from a $kind was accepted"
    elif ! grep -Eq 'not a regular file|is a folder' "$work/log"; then
      fail "$option from a $kind: no reason given ($(cat "$work/log"))"
    fi
    [ "$kind" = fifo ] && [ "$(type_of "$path")" != fifo ] && fail "$option: the FIFO became $(type_of "$path")"
    rm -rf "$path"
  done
done
# Links to regular inputs are followed.
ln -s good.qvw "$in/link.qvw"
timeout "$limit" "$sim" --load-world "$in/link.qvw" --ticks 1 >/dev/null 2>"$work/log" ||
  fail "--load-world through a link failed: $(cat "$work/log")"

# Empty names are refused everywhere.
for option in --settings --stats --render --theme --load-world --save-world --report; do
  status=0
  timeout "$limit" "$sim" --seed 1 --ticks 1 "$option" "" >/dev/null 2>"$work/log" || status=$?
  [ "$status" -eq 2 ] && grep -q -- "$option needs a file name" "$work/log" ||
    fail "$option \"\": status $status, $(cat "$work/log")"
done

# --- the saver -----------------------------------------------------------------
private_home
private_install
cfg_name='Quorvel! Screen Saver Configuration.CFG'
rm -f "$share/Quorvel! Screen Saver"*
unset XSCREENSAVER_WINDOW
start_xvfb 320x240 || fail_now "Xvfb did not start"

# run_saver SECONDS: runs "quorvel -root" that long, then ends it with
# SIGTERM; false when it ended before or did not end within 10 s.
run_saver() {
  "$prefix/bin/quorvel" -root >"$work/saver.log" 2>&1 &
  saver_pid=$!
  track "$saver_pid"
  sleep "$1"
  if ! kill -0 "$saver_pid" 2>/dev/null; then
    wait "$saver_pid" || true
    saver_pid=""
    echo "the saver ended by itself: $(cat "$work/saver.log")"
    return 1
  fi
  kill -TERM "$saver_pid"
  for _ in $(seq 100); do
    kill -0 "$saver_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$saver_pid" 2>/dev/null; then
    kill -KILL "$saver_pid"
    wait "$saver_pid" 2>/dev/null || true
    saver_pid=""
    echo "SIGTERM did not end the saver"
    return 1
  fi
  wait "$saver_pid" 2>/dev/null || true
  saver_pid=""
}

# A first run shows where this build keeps its per-user files.
run_saver 2 || fail "a plain saver run failed"
cfg=$(find "$work" -name "$cfg_name" -type f | head -n 1)
[ -n "$cfg" ] || fail_now "the saver wrote no settings file"
extras="$(dirname "$cfg")/Quorvel! Screen Saver Extras.ini"
printf '[Extras]\nShowStatistics=1\nKeepWorldBetweenRuns=1\n' >"$work/extras.ini"
cp "$work/extras.ini" "$extras"
run_saver 2 || fail "a saver run that keeps its world failed"
kept=$(find "$work" -name 'Quorvel! Screen Saver World.qvw' -type f | head -n 1)
[ -n "$kept" ] || fail_now "the saver kept no world"
font="$share/DejaVuSans.ttf"
cp "$font" "$work/font.ttf"

for what in extras kept font settings; do
  cp "$work/extras.ini" "$extras"
  case $what in
    extras) node=$extras ;;
    kept) node=$kept ;;
    font) node=$font ;;
    settings) node=$cfg ;;
  esac
  rm -f "$node" && mkfifo "$node"
  run_saver 3 || fail "with a FIFO at the $what file: see above"
  [ "$(type_of "$node")" = fifo ] || fail "the FIFO at the $what file became $(type_of "$node")"
  rm -f "$node"
  [ "$what" = font ] && cp "$work/font.ttf" "$font"
done
# A device at the kept world's file is written in place and stays a device.
if [ "$root" -eq 1 ]; then
  rm -f "$kept" && mknod "$kept" c 1 3
  run_saver 2 || fail "with a device at the kept world's file: see above"
  [ "$(type_of "$kept")" = "character special file" ] || fail "the device at the kept world became $(type_of "$kept")"
  rm -f "$kept"
fi

# -window-id values that name no window say why.
for value in zzz 0 1099511627776; do
  status=0
  timeout "$limit" "$prefix/bin/quorvel" -window-id "$value" >/dev/null 2>"$work/log" || status=$?
  [ "$status" -eq 255 ] || fail "-window-id $value: status $status"
  grep -q "window" "$work/log" || fail "-window-id $value ended without a word"
done

[ "$failures" -eq 0 ] && pass "every path of every kind was read and written as it should be"
e2e_end files-linux
