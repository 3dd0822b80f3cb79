#!/bin/sh
# quorvel-sim --frames-dir: a run's frames composed from the last one, as the
# saver composes them, are the very files that composing each from scratch
# (--full-redraw) gives, with both drawings and with the panel; one file per
# N ticks, numbered from 1; and a folder that cannot be made is refused.
tool=$1
work=$2/frame-series
failed=0
rm -rf "$work"
mkdir -p "$work"

for extra in "" "--filter" "--overlay"; do
    name=$(printf '%s' "run$extra" | tr -d -)
    "$tool" --seed 11 --ticks 240 --size 203x151 $extra --frames-dir "$work/$name-a" --frame-every 3 \
        >/dev/null 2>&1 || { echo "FAIL: incremental frames $extra"; failed=1; }
    "$tool" --seed 11 --ticks 240 --size 203x151 $extra --frames-dir "$work/$name-b" --frame-every 3 \
        --full-redraw >/dev/null 2>&1 || { echo "FAIL: full-redraw frames $extra"; failed=1; }
    count=$(ls "$work/$name-a" | wc -l)
    [ "$count" -eq 80 ] || { echo "FAIL: $count frames $extra, expected 80"; failed=1; }
    [ -f "$work/$name-a/frame-000001.png" ] && [ -f "$work/$name-a/frame-000080.png" ] ||
        { echo "FAIL: frame names $extra"; failed=1; }
    diff -r "$work/$name-a" "$work/$name-b" >/dev/null ||
        { echo "FAIL: incremental and full-redraw frames differ $extra"; failed=1; }
done
# The last frame of the series is the picture --render draws after the run.
"$tool" --seed 11 --ticks 240 --size 203x151 --render "$work/last.png" >/dev/null 2>&1 &&
    cmp -s "$work/last.png" "$work/run-a/frame-000080.png" ||
    { echo "FAIL: the last frame is not the rendered picture"; failed=1; }

: >"$work/file"
"$tool" --seed 1 --ticks 2 --size 10x10 --frames-dir "$work/file/sub" --frame-every 1 >/dev/null 2>&1
[ $? -eq 1 ] || { echo "FAIL: a folder under a file was not refused with status 1"; failed=1; }
"$tool" --seed 1 --ticks 2 --frames-dir "$work/x" --frame-every 1 >/dev/null 2>&1
[ $? -eq 2 ] || { echo "FAIL: --frames-dir without --size was not refused"; failed=1; }
"$tool" --seed 1 --ticks 2 --size 10x10 --frames-dir "$work/x" >/dev/null 2>&1
[ $? -eq 2 ] || { echo "FAIL: --frames-dir without --frame-every was not refused"; failed=1; }
"$tool" --seed 1 --ticks 2 --size 10x10 --frames-dir "$work/x" --frame-every 0 >/dev/null 2>&1
[ $? -eq 2 ] || { echo "FAIL: --frame-every 0 was not refused"; failed=1; }
exit $failed
