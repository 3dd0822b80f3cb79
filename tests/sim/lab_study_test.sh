#!/bin/sh
# quorvel-sim for a study: the statistics file (provenance, a start row,
# sampling, gzip, refills, spread), --no-refill kept in world files, the
# panel of a loaded world equal to the unbroken run's, and reports whose
# axes survive any range.
tool=$1
work=$(mktemp -d "${2:-/tmp}/lab-study-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# --- Statistics ------------------------------------------------------------------
"$tool" --seed 3 --ticks 1000 --stats "$work/all.csv" --spread || fail "a run with --stats --spread"
"$tool" --seed 3 --ticks 1000 --stats "$work/some.csv.gz" --every 300 --spread || fail "a run with .gz and --every"
head -n 1 "$work/all.csv" | grep -Eq '^# quorvel-sim [0-9.]+; seed=3; ticks=1000; every=1; max_bugs=250; max_plants=40; mutation_rate=0.1; time_rate=0; refill=on$' ||
    fail "provenance line: $(head -n 1 "$work/all.csv")"
[ "$(sed -n 2p "$work/all.csv" | awk -F, '{ print NF }')" -eq 72 ] || fail "--spread does not give 72 columns"
sed -n 2p "$work/all.csv" | grep -q ',bugs_refilled,plants_refilled,mean_energy,mean_foodWeight,sd_foodWeight,' ||
    fail "header: $(sed -n 2p "$work/all.csv" | cut -c1-160)"
[ "$(sed -n 3p "$work/all.csv" | cut -d, -f1-9)" = "0,10,20,0,0,0,0,0,0" ] || fail "the start row: $(sed -n 3p "$work/all.csv" | cut -c1-60)"
# The sampled file is gzip, holds the start, every 300th tick and the last,
# and its counts are the sums of the ticks between.
gzip -t "$work/some.csv.gz" 2>/dev/null || fail "the .gz file is not gzip"
ticks=$(gzip -dc "$work/some.csv.gz" | sed 1,2d | cut -d, -f1 | tr '\n' ' ')
[ "$ticks" = "0 300 600 900 1000 " ] || fail "the sampled ticks are $ticks"
births=$(sed 1,2d "$work/all.csv" | awk -F, '$1 > 300 && $1 <= 600 { s += $4 } END { print s + 0 }')
[ "$(gzip -dc "$work/some.csv.gz" | awk -F, '$1 == 600 { print $4 }')" = "$births" ] ||
    fail "the births of the row at 600 are not those of ticks 301 to 600 ($births)"
[ "$(gzip -dc "$work/some.csv.gz" | awk -F, '$1 == 600' | cut -d, -f10-)" = "$(awk -F, '$1 == 600' "$work/all.csv" | cut -d, -f10-)" ] ||
    fail "the sampled row's means differ from the full file's"
# The provenance line is one pandas skips, where pandas is installed.
if /usr/bin/python3 -c 'import pandas' 2>/dev/null; then
    /usr/bin/python3 - "$work/all.csv" "$work/some.csv.gz" <<'PY' || fail "pandas does not read the statistics files"
import sys, pandas
a = pandas.read_csv(sys.argv[1], comment='#')
b = pandas.read_csv(sys.argv[2], comment='#')
assert len(a) == 1001 and a['tick'].iloc[0] == 0 and 'sd_colour' in a.columns, a.shape
assert list(b['tick']) == [0, 300, 600, 900, 1000], list(b['tick'])
PY
fi

# --- No refill -----------------------------------------------------------------------
# Two bugs at most: one dies, and the one left cannot mate. With refill the
# world tops the bugs up and counts it; without it the bugs die out and stay
# out, and a saved world keeps the switch.
"$tool" --seed 1 --ticks 5000 --max-bugs 1 --stats "$work/refill.csv" --dump | head -n 1 | grep -Eq 'bugs [1-9]' ||
    fail "the refilled world has no bugs"
[ "$(sed 1,2d "$work/refill.csv" | awk -F, '{ s += $8 } END { print s + 0 }')" -gt 0 ] || fail "no bugs_refilled counted"
"$tool" --seed 1 --ticks 5000 --max-bugs 1 --no-refill --save-world "$work/dead.qvw" --stats "$work/dead.csv" \
    --dump | head -n 1 | grep -q 'bugs 0 ' || fail "without refill the bugs did not die out"
[ "$(sed 1,2d "$work/dead.csv" | awk -F, '{ s += $8 + $9 } END { print s + 0 }')" -eq 0 ] || fail "refills counted without refill"
head -n 1 "$work/dead.csv" | grep -q 'refill=off' || fail "the provenance does not say refill=off"
"$tool" --load-world "$work/dead.qvw" --ticks 500 --dump | head -n 1 | grep -q 'bugs 0 ' ||
    fail "the loaded world forgot --no-refill"

# --- The panel of a loaded world -------------------------------------------------------
"$tool" --seed 2 --ticks 19200 --render "$work/whole.bmp" --size 640x480 --overlay || fail "the unbroken run"
"$tool" --seed 2 --ticks 17600 --save-world "$work/w.qvw" || fail "saving at 17600"
"$tool" --load-world "$work/w.qvw" --ticks 1600 --render "$work/split.bmp" --size 640x480 --overlay || fail "1600 more"
cmp -s "$work/whole.bmp" "$work/split.bmp" || fail "the panel of 17600 + 1600 ticks differs from 19200 at once"
# A file without the panel's history (the documented version 1 layout) still
# loads; the panel starts at its age.
seeds="$(cd "$(dirname "$0")/../.." && pwd)/fuzz/corpus/world_file"
"$tool" --load-world "$seeds/two-bugs-three-plants" --ticks 10 --render "$work/v1.bmp" --size 320x240 --overlay ||
    fail "a version 1 file without a panel history"

# --- Reports on hostile ranges -----------------------------------------------------------
# Genes that grow past every finite number: labels in powers of ten, never
# "e+291M", and a note for the points left out.
"$tool" --seed 15 --ticks 50000 --mutation-rate 0.6 --report "$work/wild.html" --quiet || fail "the wild run"
if grep -o 'class="[xy]label"[^>]*>[^<]*<' "$work/wild.html" | grep -Eq 'e\+|[0-9]e[-0-9]+[kM]|inf|nan'; then
    fail "badly formed labels: $(grep -o 'class="ylabel"[^>]*>[^<]*<' "$work/wild.html" | grep -E 'e\+|[kM]<' | head -3)"
fi
grep -q 'points not finite (from age [0-9,]*), left out' "$work/wild.html" || fail "no note of the points left out"
# A world file with a valid checksum and an age near 2^58 (and later): the
# report ends, with a time axis counted from the start.
"$tool" --seed 3 --ticks 50 --save-world "$work/young.qvw"
for age in 288230376151711744 4611686018427387897 18446744073709551516; do
    /usr/bin/python3 - "$work/young.qvw" "$work/old.qvw" "$age" <<'PY'
import struct, sys, zlib
b = bytearray(open(sys.argv[1], 'rb').read())
struct.pack_into('<Q', b, 48, int(sys.argv[3]))
struct.pack_into('<I', b, len(b) - 4, zlib.crc32(bytes(b[:-4])) & 0xFFFFFFFF)
open(sys.argv[2], 'wb').write(b)
PY
    timeout 60 "$tool" --load-world "$work/old.qvw" --ticks 100 --report "$work/old.html" ||
        fail "the report of a world of age $age did not end"
    if [ "$age" = 288230376151711744 ]; then
        grep -q 'ticks after world age 288,230,376,151,711,744' "$work/old.html" || fail "the old world's time axis"
    fi
done

# --- Across runs -------------------------------------------------------------------------
"$tool" --compare "$work/all.csv" "$work/some.csv.gz" "$work/dead.csv" --report "$work/cmp.html" ||
    fail "--compare"
[ "$(grep -c '<td class="provenance">quorvel-sim' "$work/cmp.html")" -eq 3 ] || fail "the comparison lacks the runs' provenance"
printf 'tick,bugs,plants\n1,2\n' >"$work/bad.csv"
out=$("$tool" --compare "$work/all.csv" "$work/bad.csv" --report "$work/bad.html" 2>&1)
[ $? -eq 1 ] && printf '%s' "$out" | grep -q "line 2 has 2 fields" || fail "a damaged statistics file: $out"
out=$("$tool" --compare "$work/none.csv" --report "$work/bad.html" 2>&1)
[ $? -eq 1 ] && printf '%s' "$out" | grep -q "cannot open the statistics file" || fail "a missing statistics file: $out"
[ ! -e "$work/bad.html" ] || fail "a refused comparison wrote its page"
exit $failed
