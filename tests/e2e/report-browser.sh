#!/usr/bin/env bash
# The lab tool's report in a real browser: headless Chromium opens the page
# with every network name unresolvable, dumps its DOM and takes a screenshot;
# the charts must have drawn (their SVG elements are there, with data, and
# the series' colours are on the screen), the final frame must be there, and
# the page must need nothing from elsewhere. A million-tick report must stay
# small, its series cut down to the page's points. A comparison of several
# runs' statistics files opens the same way, one colour per run.
#
#   tests/e2e/report-browser.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$here/$build" ;; esac

. "$here/tests/e2e/lib/common.sh"
need chromium convert identify
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j6 --target quorvel-sim quorvel-themegen >/dev/null
sim="$build/bin/quorvel-sim"

e2e_begin report

# Chromium with a profile of its own, nothing started in the background, and
# no name resolving to anything: a page that tried to load from the network
# would find nothing there.
browse() {  # output options..., then the page
  local profile
  profile=$(mktemp -d "$work/profile.XXXXXX")
  local sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
  timeout 120 chromium --headless "${sandbox[@]}" --disable-gpu --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --host-resolver-rules="MAP * ~NOTFOUND" "$@" 2>>"$work/chromium.log"
}

# Pixels of the screenshot within 8% of a colour: the page's near-white
# background is blackened first, then the colour marked white and the rest
# blackened, and the white counted.
pixels_like() {  # picture, colour
  convert "$1" -alpha off -fuzz 8% -fill black -opaque white -fill white -opaque "$2" \
    -fill black +opaque white -format '%[fx:int(mean*w*h+0.5)]' info:
}

# --- A fresh world's report ------------------------------------------------------------
say "== report of a fresh world"
"$sim" --seed 3 --ticks 20000 --report "$work/fresh.html"
page="$work/fresh.html"

if grep -Eq '<script|<link|<iframe|url\(|src="(https?:|//)|href="(https?:|//)' "$page"; then
  fail "the page refers to something outside it: $(grep -Eo '<script[^>]*>|<link[^>]*>|url\([^)]*\)|(src|href)="[^"]*"' "$page" | head -3)"
else
  pass "the page refers to nothing outside itself (no scripts, links or external pictures)"
fi

browse --dump-dom "file://$page" >"$work/dom.html"
charts=$(grep -o '<svg[^>]*class="chart' "$work/dom.html" | wc -l)
lines=$(grep -Eo '<path class="line" stroke="[^"]*" d="M[^"]*L[^"]*"' "$work/dom.html" | wc -l)
frames=$(grep -o '<img class="frame"[^>]*src="data:image/png;base64,[A-Za-z0-9+/]' "$work/dom.html" | wc -l)
if [ "$charts" -eq 39 ] && [ "$lines" -ge 40 ]; then
  pass "the browser's DOM holds 39 charts (population, 6 events, energy, 31 genes) with $lines drawn lines"
else
  fail "the DOM holds $charts charts and $lines drawn lines (want 39 and at least 40)"
fi
ytitles=$(grep -o '<text class="axis ytitle"' "$work/dom.html" | wc -l)
bands=$(grep -o '<polygon class="band"' "$work/dom.html" | wc -l)
xticks=$(grep -o '<text class="xlabel"' "$work/dom.html" | wc -l)
if [ "$ytitles" -eq 39 ] && [ "$bands" -ge 33 ] && [ "$xticks" -ge $((39 * 3)) ]; then
  pass "every chart has a value-axis title and at least three time labels; the genes' spread is shaded"
else
  fail "$ytitles value-axis titles, $bands bands, $xticks time labels"
fi
if [ "$frames" -eq 1 ]; then
  pass "the final frame is embedded as a PNG"
else
  fail "no embedded frame in the DOM"
fi
for text in "Seed" "Maximum bugs" "Mutation rate" "Births and deaths" "Mean energy" "foodWeight" "colour" \
            "Provenance" "quorvel-sim " "Deaths of old age" "Plants refilled"; do
  grep -q "$text" "$work/dom.html" || fail "the page does not show '$text'"
done

browse --window-size=1000,3600 --hide-scrollbars --screenshot="$work/fresh.png" "file://$page" >/dev/null
if [ -s "$work/fresh.png" ]; then
  colours=$(identify -format '%k' "$work/fresh.png")
  bugs=$(pixels_like "$work/fresh.png" '#c8553d')
  plants=$(pixels_like "$work/fresh.png" '#3f8f4f')
  genes=$(pixels_like "$work/fresh.png" '#2f6db5')
  if [ "$colours" -gt 1000 ] && [ "$bugs" -gt 500 ] && [ "$plants" -gt 500 ] && [ "$genes" -gt 3000 ]; then
    pass "the screenshot shows the charts ($bugs bug-line, $plants plant-line, $genes gene-line pixels) and the frame ($colours colours)"
  else
    fail "the screenshot looks blank: $colours colours, $bugs / $plants / $genes pixels of the series colours"
  fi
  mkdir -p "$build/e2e"
  cp "$work/fresh.png" "$build/e2e/report-screenshot.png"
else
  fail "no screenshot: $(tail -3 "$work/chromium.log")"
fi

# --- A loaded world's report -----------------------------------------------------------
say "== report of a loaded world"
"$sim" --seed 3 --ticks 5000 --save-world "$work/w.qvw"
"$sim" --load-world "$work/w.qvw" --ticks 3000 --report "$work/loaded.html" --size 320x240
if grep -q "taken up at age 5,000" "$work/loaded.html" && grep -q '>8000<' "$work/loaded.html" &&
  grep -q 'width="320" height="240"' "$work/loaded.html"; then
  pass "a loaded world's report starts at its age and draws the frame at --size"
else
  fail "the loaded world's report does not show its age 5,000 to 8,000 and a 320x240 frame"
fi

# --- A million ticks ---------------------------------------------------------------------
say "== report of a million ticks"
"$sim" --seed 1 --ticks 1000000 --report "$work/million.html" 2>"$work/million.err"
bytes=$(stat -c %s "$work/million.html")
most=$(grep -o '<path class="line"[^>]*d="[^"]*"' "$work/million.html" | awk -F'L' '{ print NF }' | sort -n | tail -1)
if [ "$bytes" -lt 2000000 ] && [ "$most" -le 800 ]; then
  pass "a million ticks make a page of $bytes bytes, at most $most points a line"
else
  fail "a million ticks make a page of $bytes bytes with up to $most points a line"
fi
browse --dump-dom "file://$work/million.html" >"$work/million-dom.html"
[ "$(grep -o '<svg[^>]*class="chart' "$work/million-dom.html" | wc -l)" -eq 39 ] ||
  fail "the million-tick page did not open with its charts"

# --- Refills marked ------------------------------------------------------------------------
say "== refills on the population chart"
"$sim" --seed 1 --ticks 5000 --max-bugs 1 --report "$work/refills.html" --quiet
marks=$(grep -o '<line class="mark"' "$work/refills.html" | wc -l)
if [ "$marks" -gt 0 ] && grep -q '>refill</text>' "$work/refills.html"; then
  pass "the population chart marks $marks refills, with a legend"
else
  fail "no refill marks on a run whose bugs were refilled"
fi

# --- Across runs -------------------------------------------------------------------------
say "== a comparison of three runs"
"$sim" --seed 2 --ticks 20000 --stats "$work/r1.csv" --spread --quiet
"$sim" --seed 3 --ticks 20000 --stats "$work/r2.csv.gz" --every 10 --spread --quiet
"$sim" --seed 4 --ticks 20000 --mutation-rate 0.3 --stats "$work/r3.csv" --quiet
"$sim" --compare "$work/r1.csv" "$work/r2.csv.gz" "$work/r3.csv" --report "$work/compare.html"
cpage="$work/compare.html"
if grep -Eq '<script|<link|<iframe|url\(|src="(https?:|//)|href="(https?:|//)' "$cpage"; then
  fail "the comparison refers to something outside it"
fi
browse --dump-dom "file://$cpage" >"$work/compare-dom.html"
ccharts=$(grep -o '<svg[^>]*class="chart' "$work/compare-dom.html" | wc -l)
runlines=$(grep -Eo '<path class="line" stroke="#(c8553d|2f6db5|3f8f4f)" d="M[^"]*L' "$work/compare-dom.html" | wc -l)
provenance=$(grep -o '<td class="provenance">quorvel-sim [^<]*seed=[234];' "$work/compare-dom.html" | wc -l)
if [ "$ccharts" -eq 33 ] && [ "$runlines" -ge 99 ] && [ "$provenance" -eq 3 ]; then
  pass "the comparison holds 33 charts (bugs, plants, 31 genes) with a line per run in each and the 3 runs' provenance"
else
  fail "the comparison holds $ccharts charts, $runlines run lines and $provenance provenance rows (want 33, 99, 3)"
fi
browse --window-size=1000,2400 --hide-scrollbars --screenshot="$work/compare.png" "file://$cpage" >/dev/null
if [ -s "$work/compare.png" ]; then
  one=$(pixels_like "$work/compare.png" '#c8553d')
  two=$(pixels_like "$work/compare.png" '#2f6db5')
  three=$(pixels_like "$work/compare.png" '#3f8f4f')
  if [ "$one" -gt 500 ] && [ "$two" -gt 500 ] && [ "$three" -gt 500 ]; then
    pass "the screenshot shows each run in its colour ($one / $two / $three pixels)"
  else
    fail "the comparison's screenshot lacks a run's colour: $one / $two / $three pixels"
  fi
  mkdir -p "$build/e2e"
  cp "$work/compare.png" "$build/e2e/compare-screenshot.png"
else
  fail "no screenshot of the comparison: $(tail -3 "$work/chromium.log")"
fi

say "== report-browser: $failures failure(s)"
e2e_end
