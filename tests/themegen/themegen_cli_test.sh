#!/bin/sh
# quorvel-themegen's command line: help and version on stdout with status 0,
# bad options and missing values named with status 2, no tree of folders made
# for a mistyped output path, and the icon theme's files.
tool=$1
work=$2/themegen-cli
failed=0
rm -rf "$work"
mkdir -p "$work"

fail() {
    echo "FAIL: $*"
    failed=1
}

for opt in --help -h; do
    out=$("$tool" $opt 2>/dev/null)
    status=$?
    [ "$status" -eq 0 ] || fail "quorvel-themegen $opt: status $status"
    printf '%s' "$out" | grep -q '^usage: quorvel-themegen' || fail "quorvel-themegen $opt: no usage on stdout"
done
out=$("$tool" --version 2>/dev/null)
[ $? -eq 0 ] || fail "--version: bad status"
printf '%s' "$out" | grep -Eq '^quorvel-themegen [0-9]+\.[0-9]+\.[0-9]+$' || fail "--version printed '$out'"

expect_bad() {
    want=$1
    shift
    out=$("$tool" "$@" 2>&1 >/dev/null)
    status=$?
    if [ "$status" -ne 2 ]; then
        fail "quorvel-themegen $*: status $status, expected 2"
    elif ! printf '%s' "$out" | grep -q -- "$want"; then
        fail "quorvel-themegen $*: message '$out' does not mention '$want'"
    fi
}
expect_bad "unknown option '--frobnicate'" "$work/out" --frobnicate
expect_bad "--icon needs a value" "$work/out" --icon
expect_bad "--icons needs a value" --icons --preview "$work/p.png"
expect_bad "--size wants" "$work/out" --size 12x
expect_bad "--theme wants" "$work/out" --theme 7
expect_bad "unexpected argument 'second'" "$work/out" second
expect_bad "usage"
[ -e "$work/out" ] && fail "a refused command line made $work/out"

# A missing path above the output folder is an error, not a tree of folders.
out=$("$tool" "$work/missing/deeper/out" 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "missing parent: status $status, expected 1"
printf '%s' "$out" | grep -q "does not exist" || fail "missing parent: message '$out'"
[ -e "$work/missing" ] && fail "made $work/missing"
out=$("$tool" --icons "$work/missing/hicolor" 2>&1)
[ $? -eq 1 ] || fail "--icons with a missing parent: bad status"
[ -e "$work/missing" ] && fail "--icons made $work/missing"

# The icon theme on its own (no themes drawn): every size, each a PNG of its size.
"$tool" --icons "$work/hicolor/" || fail "--icons failed"
for n in 16 22 24 32 48 64 128 256; do
    f="$work/hicolor/${n}x${n}/apps/quorvel.png"
    if [ ! -s "$f" ]; then
        fail "no $f"
    elif [ "$(od -An -tx1 -j16 -N8 "$f" | tr -d ' \n')" != "$(printf '%08x%08x' "$n" "$n")" ]; then
        fail "$f is not $n x $n"
    fi
done
[ -z "$(find "$work/hicolor" -name '*.QVL')" ] || fail "--icons alone drew the themes"

[ "$failed" -eq 0 ] && echo "quorvel-themegen command line: all cases pass"
exit "$failed"
