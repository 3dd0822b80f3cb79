#!/bin/bash
# Hardening checks for CI, about eight minutes in all:
#   1. the fuzz targets: every committed seed and regression input replayed,
#      then each target fuzzed for FUZZ_SECONDS (60) seconds, all at once;
#   2. the whole unit test suite under AddressSanitizer + UndefinedBehavior-
#      Sanitizer (build-asan, without the GUI parts);
#   3. the saver's two-thread tests, the frame pool's tests (frames composed
#      in bands on several threads) and several worlds stepped and drawn at
#      once on threads of their own, under ThreadSanitizer (build-tsan);
#   4. a short soak of the simulation at default and extreme settings, in the
#      sanitized build.
# The long runs (ten minutes of fuzzing, 10,000,000-tick soaks) are not here:
# see tools/soak/soak.sh and fuzz/CMakeLists.txt.
#
#   tests/e2e/hardening.sh [BUILD-DIR] [fuzz|asan|tsan|soak ...]   (default: all four)
#
# A part whose tools are missing (clang's fuzzer runtime for part 1) is
# skipped with a message. Exit status 0 when every part that ran passed.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${FUZZ_SECONDS:-60}
soak_ticks=${SOAK_TICKS:-100000}
# The test command passes every suite its build directory; this suite makes
# build directories of its own, so a directory argument is passed over.
if [ $# -gt 0 ] && [ -d "$1" ]; then
    shift
fi
parts=${*:-fuzz asan tsan soak}
failed=""
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-hardening.XXXXXX")
# The tests' scratch folders go in here too, so that two runs at once on one
# machine never share a fixture's folder.
export TMPDIR="$work"
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

say() { printf '\n=== hardening: %s\n' "$*"; }
# A part that failed: said at once, and named again in the summary.
part_failed() { echo "hardening: FAILED: $*"; failed="$failed $1"; }

configure() {  # dir, extra cmake arguments...
    local dir=$1
    shift
    cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SAVER=OFF \
        -DQUORVEL_BENCH=OFF "$@" >"$work/$dir.configure.log" 2>&1 ||
        { cat "$work/$dir.configure.log"; return 1; }
}

fuzz_part() {
    say "fuzzing (each target $fuzz_seconds s)"
    if ! command -v clang++ >/dev/null 2>&1; then
        echo "hardening: clang++ is missing; fuzzing skipped"
        return 0
    fi
    if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
        clang++ -x c++ -fsanitize=fuzzer - -o "$work/probe" >/dev/null 2>&1; then
        echo "hardening: clang's fuzzer runtime is missing (libclang-rt-dev); fuzzing skipped"
        return 0
    fi
    CC=clang CXX=clang++ configure build-fuzz -DQUORVEL_FUZZ=ON -DQUORVEL_TESTS=OFF || { part_failed fuzz-configure; return; }
    cmake --build "$root/build-fuzz" --target quorvel_fuzzers -j"$jobs" >"$work/fuzz.build.log" 2>&1 ||
        { tail -40 "$work/fuzz.build.log"; part_failed fuzz-build; return; }
    local targets="image_bmp image_tga theme settings sim_options world_file"
    local t
    for t in $targets; do
        local inputs=()
        for d in "$root/fuzz/corpus/$t" "$root/fuzz/regression/$t"; do
            [ -d "$d" ] && inputs+=("$d"/*)
        done
        if ! "$root/build-fuzz/bin/fuzz_$t" -rss_limit_mb=2048 -timeout=30 "${inputs[@]}" \
            >"$work/replay-$t.log" 2>&1; then
            tail -40 "$work/replay-$t.log"
            part_failed "fuzz-replay-$t"
        fi
    done
    local pids=""
    for t in $targets; do
        mkdir -p "$work/corpus-$t" "$work/artifacts-$t"
        local dict=()
        [ -f "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
        "$root/build-fuzz/bin/fuzz_$t" "$work/corpus-$t" "$root/fuzz/corpus/$t" "${dict[@]}" \
            -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=30 \
            -artifact_prefix="$work/artifacts-$t/" -print_final_stats=1 >"$work/fuzz-$t.log" 2>&1 &
        pids="$pids $!:$t"
    done
    local entry
    for entry in $pids; do
        local pid=${entry%%:*}
        t=${entry#*:}
        if wait "$pid"; then
            echo "fuzz_$t: $(grep -m1 'stat::number_of_executed_units' "$work/fuzz-$t.log" | awk '{print $2}') executions, no findings"
        else
            grep -A30 -m1 'ERROR\|deadly signal\|out-of-memory\|timeout' "$work/fuzz-$t.log" | head -40
            echo "fuzz_$t: the input is kept in $root/build-fuzz/findings/"
            mkdir -p "$root/build-fuzz/findings"
            cp "$work/artifacts-$t"/* "$root/build-fuzz/findings/" 2>/dev/null
            part_failed "fuzz-$t"
        fi
    done
}

asan_part() {
    say "unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
    configure build-asan -DQUORVEL_SANITIZE=address,undefined || { part_failed asan-configure; return; }
    cmake --build "$root/build-asan" -j"$jobs" >"$work/asan.build.log" 2>&1 ||
        { tail -40 "$work/asan.build.log"; part_failed asan-build; return; }
    (cd "$root/build-asan" && ctest -j"$jobs" --timeout 600 --output-on-failure >"$work/asan.ctest.log" 2>&1)
    local status=$?
    tail -4 "$work/asan.ctest.log"
    if [ $status -ne 0 ]; then
        # The failing tests' own output, then once more on their own, so that
        # a failure that depends on load is told apart from a steady one.
        cp "$work/asan.ctest.log" "$root/build-asan/hardening-ctest.log"
        grep -A60 '\*\*\*Failed\|(Failed)\|\*\*\*Exception\|\*\*\*Timeout' "$work/asan.ctest.log" | head -120
        echo "hardening: running the failed tests again on their own:"
        (cd "$root/build-asan" && ctest --rerun-failed --output-on-failure 2>&1 | tail -40)
        echo "hardening: the whole log is $root/build-asan/hardening-ctest.log"
        part_failed asan-tests
    fi
}

tsan_part() {
    say "saver, frame and world threads under ThreadSanitizer"
    configure build-tsan -DQUORVEL_SANITIZE=thread || { part_failed tsan-configure; return; }
    cmake --build "$root/build-tsan" --target tests_saver tests_saver_stress tests_faults tests_gfx -j"$jobs" \
        >"$work/tsan.build.log" 2>&1 || { tail -40 "$work/tsan.build.log"; part_failed tsan-build; return; }
    local program
    # The fault tests that run whole savers on damaged themes; the ones that
    # fork and kill are left to the other builds.
    local -A filter=([tests_faults]='--gtest_filter=Pictures*:ThemeFault*'
        [tests_gfx]='--gtest_filter=FramePool*:TintedPalettes*:SceneTest.FramesComposedInBands*:SceneTest.ListingOnAPool*:RestoreTest*:WorldsTogether*:FrameComposer*')
    for program in tests_saver tests_saver_stress tests_faults tests_gfx; do
        if (cd "$work" && "$root/build-tsan/bin/$program" ${filter[$program]:-} >"$work/$program.tsan.log" 2>&1) &&
            ! grep -q 'WARNING: ThreadSanitizer' "$work/$program.tsan.log"; then
            echo "$program: $(grep -m1 'PASSED' "$work/$program.tsan.log")"
        else
            grep -A40 -m1 'WARNING: ThreadSanitizer\|FAILED' "$work/$program.tsan.log" | head -60
            part_failed "tsan-$program"
        fi
    done
}

soak_part() {
    say "short soak ($soak_ticks ticks per setting, sanitized build)"
    if [ ! -x "$root/build-asan/bin/quorvel-soak" ] || [ ! -x "$root/build-asan/bin/quorvel-sim" ]; then
        configure build-asan -DQUORVEL_SANITIZE=address,undefined || { part_failed soak-configure; return; }
        cmake --build "$root/build-asan" --target quorvel-sim quorvel-soak -j"$jobs" \
            >"$work/soak.build.log" 2>&1 || { tail -40 "$work/soak.build.log"; part_failed soak-build; return; }
    fi
    # The 20,000 maximums grow slowly; they get the same minute as the rest
    # and count as passed when they were still running cleanly at its end.
    "$root/tools/soak/soak.sh" "$root/build-asan" "$soak_ticks" "$work/soak" 60 || part_failed soak
}

for part in $parts; do
    case $part in
        fuzz) fuzz_part ;;
        asan) asan_part ;;
        tsan) tsan_part ;;
        soak) soak_part ;;
        *) echo "hardening: unknown part '$part'"; exit 2 ;;
    esac
done

if [ -n "$failed" ]; then
    say "FAILED:$failed"
    exit 1
fi
say "all passed ($parts)"
