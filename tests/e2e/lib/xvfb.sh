# Sourced by the end-to-end tests and the saver benchmarks.
# start_xvfb WxH: starts an Xvfb of our own at that size, on a display number
# it picks itself (-displayfd writes it to fd 3), so that runs never share a
# display. Sets xvfb_pid and display and exports DISPLAY; the log goes to
# "$work/xvfb.log". False when Xvfb did not start within 10 s.
start_xvfb() {
  exec 3<> <(:)
  Xvfb -displayfd 3 -screen 0 "$1"x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  display=""
  for _ in $(seq 50); do
    read -r -t 0.2 display <&3 && break || true
  done
  [ -n "$display" ] || return 1
  export DISPLAY=":$display"
}
