#!/bin/sh
# Long soak of the simulation at default and extreme settings. Not part of CI
# (tests/e2e/hardening.sh runs a short version of the same thing).
#
#   tools/soak/soak.sh [BUILD_DIR] [TICKS] [OUT_DIR] [TIME_LIMIT_SECONDS]
#
# BUILD_DIR must hold bin/quorvel-sim and bin/quorvel-soak (a Release build is
# best). Every configuration runs, in parallel:
#   - quorvel-sim for 1,000,000 ticks and for TICKS ticks (default 10,000,000)
#     under /usr/bin/time -v, with --dump at the end: peak RSS at 1 M and at
#     TICKS, and every final position checked to be a number in [0, 1];
#   - quorvel-soak for TICKS ticks, checking every position, energy and count
#     after every tick and printing VmRSS/VmHWM every 1,000,000 ticks.
# A run that has not finished after TIME_LIMIT_SECONDS (default 7200) is
# stopped and reported with the last tick it reached. The summary is
# OUT_DIR/summary.txt.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build-soak}
ticks=${2:-10000000}
out=${3:-/tmp/quorvel-soak}
limit=${4:-7200}
first=1000000
[ "$ticks" -lt "$first" ] && first=$ticks
sim=$build/bin/quorvel-sim
soak=$build/bin/quorvel-soak
for program in "$sim" "$soak"; do
    [ -x "$program" ] || { echo "soak: $program is missing (build quorvel-sim and quorvel-soak)"; exit 2; }
done
[ -x /usr/bin/time ] || { echo "soak: /usr/bin/time is missing"; exit 2; }
mkdir -p "$out"

# name: arguments of make-record.py
configs='default:
mutation0:--mutation-rate 0
mutation1:--mutation-rate 1
mutation5:--mutation-rate 5
max0:--max-plants 0 --max-bugs 0
max1:--max-plants 1 --max-bugs 1
maxminus5:--max-plants -5 --max-bugs -5
max20000:--max-plants 20000 --max-bugs 20000
timenegative:--time-rate -1'

# Checks a --dump: the header line, then every bug and plant position.
check_dump() {
    awk '
        function bad(v) { return !(v ~ /^-?[0-9]/) || v + 0 < 0 || v + 0 > 1 }
        NR == 1 && $1 != "tick" { print "no header"; exit 1 }
        ($1 == "bug" || $1 == "plant") && (bad($3) || bad($4)) { print "out of range: " $0; exit 1 }
        END { }' "$1"
}

run_sim() {  # name record ticks
    /usr/bin/time -v -o "$out/$1.sim$3.time" timeout "$limit" \
        "$sim" --seed 7 --ticks "$3" --settings "$2" --dump >"$out/$1.sim$3.dump" 2>"$out/$1.sim$3.err"
    echo $? >"$out/$1.sim$3.rc"
}

run_soak() {  # name record
    timeout "$limit" "$soak" --seed 7 --ticks "$ticks" --settings "$2" --report-every 10000 \
        >"$out/$1.soak.log" 2>"$out/$1.soak.err"
    echo $? >"$out/$1.soak.rc"
}

printf "%s\n" "$configs" | {
    while IFS=: read -r name args; do
        # shellcheck disable=SC2086
        python3 "$here/make-record.py" "$out/$name.cfg" $args
        run_sim "$name" "$out/$name.cfg" "$first" &
        run_sim "$name" "$out/$name.cfg" "$ticks" &
        run_soak "$name" "$out/$name.cfg" &
    done
    wait
}

verdict() { case $1 in 0) echo ok ;; 124) echo timeout ;; *) echo "FAILED($1)" ;; esac; }
peak() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1" 2>/dev/null; }
status=0
{
    printf '%-13s %-10s %-12s %-14s %-14s %-8s %s\n' config sim-$first sim-$ticks peak-KiB-$first peak-KiB-end dump soak
    printf "%s\n" "$configs" | while IFS=: read -r name args; do
        rc1=$(cat "$out/$name.sim$first.rc")
        rcn=$(cat "$out/$name.sim$ticks.rc")
        dump=ok
        if [ "$rcn" = 0 ]; then
            check_dump "$out/$name.sim$ticks.dump" >"$out/$name.dumpcheck" || dump=BAD
        else
            dump=-
        fi
        soakrc=$(cat "$out/$name.soak.rc")
        last=$(grep '^tick' "$out/$name.soak.log" | tail -1)
        case $soakrc in
            0) soakres="ok ($last)" ;;
            124) soakres="stopped at the time limit (last report: ${last:-none})" ;;
            *) soakres="FAILED rc=$soakrc: $(head -1 "$out/$name.soak.err")" ;;
        esac
        printf '%-13s %-10s %-12s %-14s %-14s %-8s %s\n' "$name" "$(verdict "$rc1")" "$(verdict "$rcn")" \
            "$(peak "$out/$name.sim$first.time")" "$(peak "$out/$name.sim$ticks.time")" "$dump" "$soakres"
    done
} | tee "$out/summary.txt"
grep -q 'FAILED\|BAD' "$out/summary.txt" && status=1
exit $status
