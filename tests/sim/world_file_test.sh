#!/bin/sh
# quorvel-sim with world files: a run split by --save-world and --load-world
# dumps the same bytes as the same run in one go, for any split; options
# override the stored settings; damaged files end with status 1 and a message
# that names the file and what is wrong.
tool=$1
work=$(mktemp -d "${2:-/tmp}/world-file-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# --- Any split gives the run in one go ---------------------------------------
for run in "1 0 500" "1 1 499" "1 250 250" "1 499 1" "1 500 0" "4000000000 1234 766" \
           "77 300 300 --max-bugs 40 --max-plants 300 --mutation-rate 0.7"; do
    set -- $run
    seed=$1 before=$2 after=$3
    shift 3
    "$tool" --seed "$seed" --ticks $((before + after)) --dump "$@" >"$work/whole" ||
        fail "--seed $seed --ticks $((before + after)) $*"
    "$tool" --seed "$seed" --ticks "$before" --save-world "$work/w.qvw" "$@" ||
        fail "saving after $before ticks"
    # The options are given again only where they differ from the stored ones:
    # the file keeps the settings it was made with.
    "$tool" --load-world "$work/w.qvw" --ticks "$after" --dump >"$work/split" ||
        fail "loading and running $after ticks"
    cmp -s "$work/whole" "$work/split" ||
        fail "seed $seed split $before + $after: $(diff "$work/whole" "$work/split" | head -3)"
done
head -n 1 "$work/split" | grep -q '^tick 600 ' || fail "the dump's tick line is not the world's age: $(head -n 1 "$work/split")"

# Three legs, and the statistics count on from the world's age.
"$tool" --seed 5 --ticks 900 --dump --stats "$work/whole.csv" >"$work/whole"
"$tool" --seed 5 --ticks 300 --save-world "$work/a.qvw"
"$tool" --load-world "$work/a.qvw" --ticks 300 --save-world "$work/a.qvw" --stats "$work/leg.csv"
"$tool" --load-world "$work/a.qvw" --ticks 300 --dump >"$work/split"
cmp -s "$work/whole" "$work/split" || fail "three legs differ from one run"
# After the provenance line and the header: a row for the start (the world's
# age, nothing counted yet), then the ticks as in one run.
[ "$(sed -n 3p "$work/leg.csv" | cut -d, -f1-9)" = "300,$(sed -n 303p "$work/whole.csv" | cut -d, -f2-3),0,0,0,0,0,0" ] ||
    fail "the second leg's start row is not that of age 300: $(sed -n 3p "$work/leg.csv" | cut -c1-40)"
[ "$(sed -n 4p "$work/leg.csv" | cut -d, -f1)" = 301 ] || fail "the second leg's first tick row is not tick 301"
[ "$(sed -n '4,$p' "$work/leg.csv")" = "$(sed -n '304,603p' "$work/whole.csv")" ] ||
    fail "the second leg's statistics differ from the same ticks of one run"

# An option overrides what the file stored, and the override is what a
# further save stores.
"$tool" --seed 5 --ticks 300 --save-world "$work/b.qvw"
"$tool" --load-world "$work/b.qvw" --ticks 400 --max-plants 5 --dump >"$work/override"
"$tool" --load-world "$work/b.qvw" --ticks 400 --dump >"$work/stored"
cmp -s "$work/override" "$work/stored" && fail "--max-plants made no difference to a loaded world"
"$tool" --load-world "$work/b.qvw" --ticks 0 --max-plants 5 --save-world "$work/c.qvw"
[ "$(od -A n -t d4 -j 20 -N 4 "$work/c.qvw" | tr -d ' ')" = 5 ] || fail "the override is not stored"

# A file written from the documented layout alone (by fuzz/make-seeds.py)
# loads with every field where the layout puts it.
seeds="$(cd "$(dirname "$0")/../.." && pwd)/fuzz/corpus/world_file"
"$tool" --load-world "$seeds/two-bugs-three-plants" --ticks 0 --dump >"$work/seed" ||
    fail "the documented-layout file was refused"
[ "$(sed -n 1p "$work/seed")" = "tick 1000 bugs 2 plants 3" ] || fail "seed header: $(sed -n 1p "$work/seed")"
sed -n 2p "$work/seed" | grep -q '^bug 8 0.25 0.75 1.5 1.25 0.5 10 4 1 0 3 -1 -1 0.029999999999999999 ' ||
    fail "seed bug: $(sed -n 2p "$work/seed" | cut -c1-80)"
[ "$(sed -n 5p "$work/seed")" = "plant 4 0.5 0.5 0.75 0.5 7 1" ] || fail "seed plant: $(sed -n 5p "$work/seed")"

# --- Bad command lines and damaged files ---------------------------------------
expect() {  # status, text the message must hold, arguments...
    want_status=$1 want=$2
    shift 2
    out=$("$tool" "$@" 2>&1 >/dev/null)
    status=$?
    if [ "$status" -ne "$want_status" ]; then
        fail "quorvel-sim $*: status $status, expected $want_status ($out)"
    elif ! printf '%s' "$out" | grep -qF -- "$want"; then
        fail "quorvel-sim $*: message '$out' does not mention '$want'"
    fi
}
expect 2 "--seed does not apply with --load-world" --seed 1 --load-world "$work/b.qvw" --ticks 1
expect 2 "--load-world needs a file name" --load-world "" --ticks 1
expect 2 "--save-world needs a value" --seed 1 --ticks 1 --save-world

good="$work/b.qvw"
size=$(wc -c <"$good")
: >"$work/empty.qvw"
head -c $((size - 1)) "$good" >"$work/truncated.qvw"
cp "$good" "$work/flipped.qvw"
printf '\001' | dd of="$work/flipped.qvw" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
{ printf 'XVWORLD'; tail -c +8 "$good"; } >"$work/magic.qvw"
{ head -c 8 "$good"; printf '\003\000\000\000'; tail -c +13 "$good"; } >"$work/newer.qvw"
{ head -c 12 "$good"; printf '\377\377\000\000'; tail -c +17 "$good"; } >"$work/count.qvw"
{ cat "$good"; printf 'more'; } >"$work/garbage.qvw"
expect 1 "the world file '$work/empty.qvw' is empty" --load-world "$work/empty.qvw" --ticks 1
expect 1 "'$work/truncated.qvw' is truncated" --load-world "$work/truncated.qvw" --ticks 1
expect 1 "'$work/flipped.qvw' is damaged: its checksum" --load-world "$work/flipped.qvw" --ticks 1
expect 1 "'$work/magic.qvw' is not a Quorvel world file" --load-world "$work/magic.qvw" --ticks 1
expect 1 "'$work/newer.qvw' was written by a newer Quorvel" --load-world "$work/newer.qvw" --ticks 1
expect 1 "'$work/count.qvw' is truncated" --load-world "$work/count.qvw" --ticks 1
expect 1 "'$work/garbage.qvw' has 4 bytes of garbage" --load-world "$work/garbage.qvw" --ticks 1
expect 1 "cannot open the world file '$work/none.qvw'" --load-world "$work/none.qvw" --ticks 1
expect 1 "cannot write the world file '$work/no/dir.qvw'" --seed 1 --ticks 1 --save-world "$work/no/dir.qvw"
# A refused file writes nothing: no dump, no new world file.
out=$("$tool" --load-world "$work/flipped.qvw" --ticks 1 --dump --save-world "$work/new.qvw" 2>/dev/null)
[ -z "$out" ] && [ ! -e "$work/new.qvw" ] || fail "a refused world file still produced output"
exit $failed
