#!/bin/sh
# quorvel-sim: every bad command line ends with status 2 and a message that
# names the problem, a run that fails on a file with status 1; a good one
# dumps the world in the documented shape.
tool=$1
work=$2
failed=0

expect_status() {
    want_status=$1
    want=$2
    shift 2
    out=$("$tool" "$@" 2>&1 >/dev/null)
    status=$?
    if [ "$status" -ne "$want_status" ]; then
        echo "FAIL: quorvel-sim $*: status $status, expected $want_status ($out)"
        failed=1
    elif ! printf '%s' "$out" | grep -q -- "$want"; then
        echo "FAIL: quorvel-sim $*: message '$out' does not mention '$want'"
        failed=1
    fi
}
expect_bad() { expect_status 2 "$@"; }
expect_failed() { expect_status 1 "$@"; }

expect_bad "--ticks is missing" --seed 1
expect_bad "--seed is missing" --ticks 1
expect_bad "unknown option '--frobnicate'" --seed 1 --ticks 1 --frobnicate
expect_bad "negative" --seed 1 --ticks -5
expect_bad "--ticks needs a value" --seed 1 --ticks
expect_bad "not '12x'" --seed 1 --ticks 12x
expect_bad "not '-1'" --seed -1 --ticks 1
expect_bad "not '4294967296'" --seed 4294967296 --ticks 1
expect_bad "--max-bugs" --seed 1 --ticks 1 --max-bugs 3000000000
expect_bad "--max-plants" --seed 1 --ticks 1 --max-plants ""
expect_bad "--mutation-rate" --seed 1 --ticks 1 --mutation-rate inf
expect_bad "--mutation-rate" --seed 1 --ticks 1 --mutation-rate 0.1x
expect_bad "--mutation-rate" --seed 1 --ticks 1 --mutation-rate 1e999
# Rates too small for a normal double are still finite numbers.
for rate in 1e-320 1e-400; do
    "$tool" --seed 1 --ticks 1 --mutation-rate "$rate" >/dev/null 2>&1 ||
        { echo "FAIL: --mutation-rate $rate was refused"; failed=1; }
done
expect_failed "cannot open the settings file" --seed 1 --ticks 1 --settings "$work/no such file"
head -c 807 /dev/zero > "$work/short.CFG"
head -c 809 /dev/zero > "$work/long.CFG"
expect_failed "is not a settings record: it has 807 bytes" --seed 1 --ticks 1 --settings "$work/short.CFG"
expect_failed "is not a settings record: it has more than 808 bytes" --seed 1 --ticks 1 --settings "$work/long.CFG"
expect_failed "it is a folder" --seed 1 --ticks 1 --settings "$work"
expect_failed "cannot write the statistics" --seed 1 --ticks 1 --stats "$work/no/such/dir/s.csv"
expect_bad "--render needs --size" --seed 1 --ticks 1 --render "$work/out.bmp"
for size in 0x10 10x0 10X10 x10 10x 32769x10 -5x10 10x10x10 " 10x10" 99999999999999999999x1; do
    expect_bad "--size" --seed 1 --ticks 1 --render "$work/out.bmp" --size "$size"
done
expect_bad "only apply with --render" --seed 1 --ticks 1 --size 10x10
expect_bad "only apply with --render" --seed 1 --ticks 1 --frames 2
for frames in 0 -1 2x "" 1000001; do
    expect_bad "--frames" --seed 1 --ticks 1 --render "$work/out.bmp" --size 10x10 --frames "$frames"
done

# Values refused rather than taken silently, and options given twice.
expect_bad "--render writes a .bmp or a .png" --seed 1 --ticks 1 --render "$work/out.jpg" --size 10x10
expect_bad "--render writes a .bmp or a .png" --seed 1 --ticks 1 --render "$work/out" --size 10x10
expect_bad "is too large" --seed 1 --ticks 1 --render "$work/out.bmp" --size 32768x32768
expect_bad "is too large" --seed 1 --ticks 1 --report "$work/r.html" --size 32768x32768
expect_bad "--mutation-rate needs a finite number of 0 or more" --seed 1 --ticks 1 --mutation-rate -0.5
expect_bad "--mutation-rate" --seed 1 --ticks 1 --mutation-rate nan
expect_bad "at most 1000000" --seed 1 --ticks 1 --max-bugs 1000001
expect_bad "at most 1000000" --seed 1 --ticks 1 --max-plants 2000000000
expect_bad "--seed is given twice" --seed 1 --seed 2 --ticks 1
expect_bad "--dump is given twice" --seed 1 --ticks 1 --dump --dump
for option in --settings --stats --render --theme --report --save-world; do
    expect_bad "$option needs a file name" --seed 1 --ticks 1 $option ""
done
expect_bad "--every and --spread only apply with --stats" --seed 1 --ticks 1 --every 10
expect_bad "--every needs a whole number" --seed 1 --ticks 1 --stats "$work/s.csv" --every 0
expect_bad "--compare needs --report" --compare "$work/a.csv"
expect_bad "--seed does not apply with --compare" --compare "$work/a.csv" --report "$work/c.html" --seed 1
expect_bad "--compare needs the statistics files" --compare --report "$work/c.html"
# What the settings record allows is taken: a rate above 1, negative
# maximums (which admit no bug and no plant at all).
"$tool" --seed 1 --ticks 50 --mutation-rate 3 >/dev/null 2>&1 || { echo "FAIL: --mutation-rate 3 refused"; failed=1; }
none=$("$tool" --seed 1 --ticks 50 --max-bugs -1 --max-plants -5 --dump | head -n 1)
[ "$none" = "tick 50 bugs 0 plants 0" ] || { echo "FAIL: negative maximums: $none"; failed=1; }

# Every output is checked before the first tick: a run of 10^18 ticks would
# never end, so each of these must fail at once (the timeout only stops a
# run that did not).
mkdir -p "$work/folder"
for output in "--report $work/no/such/dir/r.html" "--save-world $work/no/such/dir/w.qvw" \
              "--render $work/no/such/dir/p.png --size 10x10" "--stats $work/no/such/dir/s.csv" \
              "--report $work/folder" "--stats $work/folder" "--save-world $work/folder" \
              "--render $work/p.bmp --size 10x10 --theme $work/none.QVL"; do
    # shellcheck disable=SC2086
    out=$(timeout 60 "$tool" --seed 1 --ticks 1000000000000000000 $output 2>&1 >/dev/null)
    status=$?
    if [ "$status" -ne 1 ] || ! printf '%s' "$out" | grep -Eq "cannot (write|open the theme)"; then
        echo "FAIL: $output: status $status before the run, $out"
        failed=1
    fi
done
[ -z "$(ls "$work/folder")" ] || { echo "FAIL: the checks left files behind: $(ls "$work/folder")"; failed=1; }

# A write that fails says why, for every kind of output (a link to a device
# that is always full).
if [ -e /dev/full ]; then
    for kind in bmp png; do
        ln -sf /dev/full "$work/full.$kind"
        expect_failed "No space left on device" --seed 1 --ticks 1 --render "$work/full.$kind" --size 64x64
    done
    ln -sf /dev/full "$work/full.csv"
    expect_failed "No space left on device" --seed 1 --ticks 1 --stats "$work/full.csv"
    ln -sf /dev/full "$work/full.html"
    expect_failed "No space left on device" --seed 1 --ticks 1 --report "$work/full.html"
    rm -f "$work/full.bmp" "$work/full.png" "$work/full.csv" "$work/full.html"
fi

# The usage and the man page: every option the tool takes is in both, the
# usage lines at the top name them all, and the defaults and genes are there.
usage=$("$tool" --help)
synopsis=$(printf '%s\n' "$usage" | sed '/^$/q')
man="$(dirname "$0")/../../packaging/linux/man/quorvel-sim.1"
for option in $(printf '%s\n' "$usage" | grep -o -- '--[a-z-]*' | sort -u); do
    case "$option" in --help|--version) ;; *)
        printf '%s' "$synopsis" | grep -q -- "$option" || { echo "FAIL: the usage line lacks $option"; failed=1; } ;;
    esac
    sed 's/\\-/-/g' "$man" | grep -q -- "$option" || { echo "FAIL: the man page lacks $option"; failed=1; }
done
for text in "default 250" "default 40" "default 0.1" "foodWeight" "colourWidth" "0.003 to 0.007" \
            "Exit status"; do
    printf '%s' "$usage" | grep -q -- "$text" || { echo "FAIL: --help does not mention '$text'"; failed=1; }
done

# A frame composed once or again and again, on one thread or in bands on
# several, is the same picture.
for filter in "" --filter; do
    for threads in 1 2 3 8; do
        for frames in 1 2 5; do
            QUORVEL_THREADS=$threads "$tool" --seed 5 --ticks 300 --render "$work/frames-$threads-$frames.bmp" \
                --size 333x251 --frames $frames $filter >/dev/null 2>&1 ||
                { echo "FAIL: --frames $frames with $threads threads $filter"; failed=1; }
            cmp -s "$work/frames-1-1.bmp" "$work/frames-$threads-$frames.bmp" ||
                { echo "FAIL: --frames $frames with $threads threads $filter gives another picture"; failed=1; }
        done
    done
done

# A good run: the first line, then bugs with 45 fields and plants with 8.
dump=$("$tool" --seed 3 --ticks 200 --dump --stats "$work/stats.csv")
status=$?
if [ "$status" -ne 0 ]; then
    echo "FAIL: a good run ended with status $status"
    failed=1
fi
printf '%s\n' "$dump" | head -n 1 | grep -Eq '^tick 200 bugs [0-9]+ plants [0-9]+$' ||
    { echo "FAIL: first dump line: $(printf '%s\n' "$dump" | head -n 1)"; failed=1; }
bad=$(printf '%s\n' "$dump" | awk 'NR > 1 && !(($1 == "bug" && NF == 45) || ($1 == "plant" && NF == 8))' | head -n 1)
[ -z "$bad" ] || { echo "FAIL: malformed dump line: $bad"; failed=1; }
# The provenance line, the header, and a row for the start and one per tick.
rows=$(wc -l < "$work/stats.csv")
[ "$rows" -eq 203 ] || { echo "FAIL: stats has $rows lines, expected 203"; failed=1; }
columns=$(sed -n 2p "$work/stats.csv" | awk -F, '{ print NF }')
[ "$columns" -eq 41 ] || { echo "FAIL: stats has $columns columns, expected 41"; failed=1; }

# A record read from a file is the one the world runs with: an all-zero
# record (maximums 0, mutation rate 0) gives the world of those options.
head -c 808 /dev/zero > "$work/zero.CFG"
from_file=$("$tool" --seed 3 --ticks 300 --dump --settings "$work/zero.CFG")
from_options=$("$tool" --seed 3 --ticks 300 --dump --max-bugs 0 --max-plants 0 --mutation-rate 0)
defaults=$("$tool" --seed 3 --ticks 300 --dump)
[ "$from_file" = "$from_options" ] || { echo "FAIL: --settings record not used as read"; failed=1; }
[ "$from_file" != "$defaults" ] || { echo "FAIL: --settings made no difference"; failed=1; }

# A report whose frame cannot be drawn is written all the same, with a note,
# and the status says that something failed; a run of no ticks has no charts.
"$tool" --seed 1 --ticks 50 --report "$work/noframe.html" --theme "$work/no such theme.QVL" 2>/dev/null
status=$?
[ "$status" -eq 1 ] || { echo "FAIL: a report without its theme ended with status $status"; failed=1; }
grep -q "No frame: it could not be drawn" "$work/noframe.html" 2>/dev/null &&
    grep -q '<svg' "$work/noframe.html" || { echo "FAIL: the report without a frame lacks its note or charts"; failed=1; }
"$tool" --seed 1 --ticks 0 --report "$work/zero.html" --theme "$work/no such theme.QVL" 2>/dev/null
grep -q "No ticks were run" "$work/zero.html" || { echo "FAIL: a report of 0 ticks"; failed=1; }
"$tool" --seed 1 --ticks 1 --report "$work/no/such/dir/r.html" 2>"$work/err"
status=$?
{ [ "$status" -eq 1 ] && grep -q "cannot write the report" "$work/err"; } ||
    { echo "FAIL: an unwritable report: status $status, $(cat "$work/err")"; failed=1; }
exit $failed
