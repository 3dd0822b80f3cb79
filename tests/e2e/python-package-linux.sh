#!/usr/bin/env bash
# End to end: the Python module as its package python3-quorvel ships it.
#   tests/e2e/python-package-linux.sh <build dir>
#
# Packs python3-quorvel (`cpack --config CPackPythonConfig.cmake`) and
# unpacks it into a private root beside the build's themes (what the quorvel
# package puts in /usr/share/quorvel), nothing installed on the machine:
# the package holds the module, quorvel-sweep, its manual page and the
# copyright file; the unpacked module finds its themes, draws the lab tool's
# frame, and its quorvel-sweep runs a sweep. The quorvel package's own
# install component leaves the module out.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

build=$(cd "${1:-build}" && pwd)
[ -f "$build/CPackPythonConfig.cmake" ] || { echo "SKIP python-package-linux: no Python module in $build"; exit 0; }
need cpack dpkg-deb man
python=/usr/bin/python3

e2e_begin python-package
cd "$work"
# A private copy of the config, so that the package is made in $work.
sed -e "s|^set(CPACK_OUTPUT_FILE_PREFIX .*|set(CPACK_OUTPUT_FILE_PREFIX \"$work\")|" \
    -e "s|^set(CPACK_PACKAGE_DIRECTORY .*|set(CPACK_PACKAGE_DIRECTORY \"$work/cpack\")|" \
    "$build/CPackPythonConfig.cmake" >"$work/config.cmake"
cpack --config "$work/config.cmake" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail_now "cpack"; }
deb=$(ls "$work"/python3-quorvel_*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files.txt"
for path in /usr/bin/quorvel-sweep /usr/share/man/man1/quorvel-sweep.1.gz /usr/share/doc/python3-quorvel/copyright \
            /usr/lib/python3/dist-packages/quorvel/__init__.py /usr/lib/python3/dist-packages/quorvel/_paths.py; do
  grep -qx "$path" "$work/files.txt" || fail "the package lacks $path"
done
grep -q '^/usr/lib/python3/dist-packages/quorvel/_quorvel\.cpython-.*\.so$' "$work/files.txt" ||
  fail "the package lacks the native module"
if grep -q '^/usr/share/quorvel/\|^/usr/bin/quorvel$' "$work/files.txt"; then fail "the package holds the saver's files"; fi
depends=$(dpkg-deb -f "$deb" Depends)
for p in python3-numpy python3-pandas python3-distributed; do
  [[ $depends == *"$p"* ]] || fail "Depends lacks $p: $depends"
done
pass "package contents ($(grep -c . "$work/files.txt") paths)"

root="$work/root"
dpkg-deb -x "$deb" "$root"
mkdir -p "$root/usr/share"
ln -s "$build/share/quorvel" "$root/usr/share/quorvel"
export PYTHONPATH="$root/usr/lib/python3/dist-packages"
"$build/bin/quorvel-sim" --seed 4 --ticks 300 --render "$work/lab.bmp" --size 64x48 --theme "$build/share/quorvel/Traditional Theme 1.QVL"
"$python" - "$root" "$work/lab.bmp" <<'PY' || fail "the unpacked module"
import os, sys
import numpy
import quorvel
root, bmp = sys.argv[1], sys.argv[2]
assert quorvel.__file__.startswith(root), quorvel.__file__
assert quorvel.THEME_FOLDER == os.path.join(root, "usr/share/quorvel"), quorvel.THEME_FOLDER
world = quorvel.World(4)
world.step(300)
frame = world.render(64, 48)
data = open(bmp, "rb").read()
rows = numpy.frombuffer(data, numpy.uint8, offset=54).reshape(48, 64 * 3)
assert numpy.array_equal(frame, rows.reshape(48, 64, 3)[::-1, :, ::-1]), "frame differs"
PY
pass "the unpacked module draws the lab tool's frame with the shipped theme"

printf 'ticks = 100\nevery = 50\nseeds = [1, 2]\n[grid]\nmax_bugs = [20, 40]\n' >"$work/grid.toml"
"$python" "$root/usr/bin/quorvel-sweep" "$work/grid.toml" --out "$work/out.csv" --serial --no-progress ||
  fail "quorvel-sweep"
[ "$(wc -l <"$work/out.csv")" = 13 ] || fail "quorvel-sweep wrote $(wc -l <"$work/out.csv") lines, not 13"
head -n 1 "$work/out.csv" | grep -q '^run,max_bugs,seed,tick,bugs,plants,' || fail "header: $(head -n 1 "$work/out.csv")"
man -l "$root/usr/share/man/man1/quorvel-sweep.1.gz" 2>"$work/man.err" | grep -q 'SWEEP FILE' || fail "man page"
[ ! -s "$work/man.err" ] || fail "man page warnings: $(cat "$work/man.err")"
pass "quorvel-sweep and its manual page"

# The saver's package packs the unnamed component alone: none of the module.
cmake --install "$build" --prefix "$work/saver" --component Unspecified >/dev/null
if find "$work/saver" -name 'quorvel-sweep*' -o -name '_quorvel*' | grep -q .; then
  fail "the saver's component holds the module"
fi
pass "the saver's component leaves the module out"
echo "PASS python-package-linux"
e2e_end python-package
