# Sourced by the end-to-end suites: a scratch folder of the run's own, the
# processes a suite started, a private home, and the two ways a check fails.
#
#   e2e_begin [NAME]    makes $work (/tmp/quorvel-NAME.XXXXXX), removed at exit.
#                       At exit, first the `at_exit` commands run (the last
#                       registered first), then every process given to `track`
#                       is killed, then the Xvfb of start_xvfb, then $work
#                       goes. INT ends the suite with 130, TERM and HUP with
#                       143, through the same clean-up.
#   track PID...        kill these (SIGKILL) at exit when they still run
#   at_exit 'CMD'       run CMD at exit, before the processes are killed
#   say MSG; pass MSG   a line; "ok: MSG"
#   fail_now MSG        "FAIL: MSG", then the logs of $work matching the globs
#                       in $e2e_logs (none by default), and exit 1 at once
#   fail MSG            "FAILED: MSG", counted in $failures; the suite goes on
#   e2e_end [NAME]      after counted failures: the count and exit 1, else 0
#   need TOOL...        fail_now unless every TOOL is on the PATH
#   private_home [DIR]  HOME and the XDG base folders inside DIR (default
#                       $work/home), so nothing of the user's own is touched
#   private_install     a copy of $build's saver beside a copy of its themes:
#                       $prefix/bin/quorvel and $share ($prefix/share/quorvel)
#   screen_moves NAME MIN [GEOMETRY]
#                       two screenshots of the screen (or of GEOMETRY of it) a
#                       second apart: at least MIN colours and more than 20
#                       pixels changed, else fail_now; leaves $shot (the first
#                       screenshot), $colours and $changed
failures=0
xvfb_pid=""
e2e_logs=""
e2e_pids=()
e2e_exit_commands=()

e2e_cleanup() {
  set +e
  local i
  for ((i = ${#e2e_exit_commands[@]} - 1; i >= 0; i--)); do
    eval "${e2e_exit_commands[$i]}"
  done
  for i in "${e2e_pids[@]}"; do
    kill -KILL "$i" 2>/dev/null
  done
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  if [ -n "${work:-}" ] && [ -d "$work" ]; then
    chmod -R u+w "$work" 2>/dev/null
    rm -rf "$work"
  fi
}

e2e_begin() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-${1:-e2e}.XXXXXX")
  trap e2e_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
}

track() { e2e_pids+=("$@"); }
at_exit() { e2e_exit_commands+=("$1"); }

say() { printf '%s\n' "$*"; }
pass() { say "ok: $*"; }

fail_now() {
  say "FAIL: $*"
  local glob log
  for glob in $e2e_logs; do
    for log in "$work"/$glob; do
      [ -s "$log" ] && { say "--- $log"; cat "$log"; }
    done
  done
  exit 1
}

fail() {
  say "FAILED: $*"
  failures=$((failures + 1))
}

e2e_end() {
  if [ "$failures" -ne 0 ]; then
    say "${1:+$1: }$failures check(s) failed"
    exit 1
  fi
  exit 0
}

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail_now "$tool is not installed (tools/setup-debian.sh installs it)"
  done
}

private_home() {
  local home=${1:-$work/home}
  mkdir -p "$home"
  export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache"
}

private_install() {
  prefix="$work/prefix"
  share="$prefix/share/quorvel"
  mkdir -p "$prefix/bin" "$prefix/share"
  cp "$build/bin/quorvel" "$prefix/bin/"
  cp -r "$build/share/quorvel" "$share"
}

screen_moves() {
  local name=$1 least=$2 crop=${3:+-crop $3} tag
  tag=$(printf '%s' "$name" | tr -c 'A-Za-z0-9' '-')
  shot="$work/$tag-a.png"
  import -window root $crop "$shot"
  sleep 1
  import -window root $crop "$work/$tag-b.png"
  colours=$(identify -format '%k' "$shot")
  [ "$colours" -ge "$least" ] || fail_now "$name: only $colours colours"
  changed=$(compare -metric AE "$shot" "$work/$tag-b.png" null: 2>&1 || true)
  [ "${changed%% *}" -gt 20 ] 2>/dev/null || fail_now "$name: nothing moved ($changed)"
}
