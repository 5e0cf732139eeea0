#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs each for a bounded time,
# starting from the seed files in tests/fuzz/corpus/<target>. Exits non-zero
# when a target finds a crash, a sanitizer report or a broken invariant; the
# input that did it is left in build/fuzz/artifacts/<target>/.
#
#   scripts/fuzz.sh                         # 20 s per target
#   FUZZ_SECONDS=1800 scripts/fuzz.sh       # long run
#   FUZZ_TARGETS=fuzz_min_reader scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
targets=${FUZZ_TARGETS:-"fuzz_min_reader fuzz_multi_commodity_reader fuzz_field_parsers"}
build=build/fuzz

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" -DQUENDIX_BUILD_MODULE=OFF \
    -DQUENDIX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target quendix_fuzzers

max_len_of() {
    case "$1" in
        fuzz_field_parsers) echo 256 ;;
        # Long enough for lines that cross the readers' 8192-byte buffer.
        *) echo 20000 ;;
    esac
}

failed=()
for target in $targets; do
    corpus="$build/corpus/$target"
    artifacts="$build/artifacts/$target"
    mkdir -p "$corpus" "$artifacts"
    log="$build/$target.log"
    echo "== $target: ${seconds} s"
    # New inputs go to the first directory; the seeds in the repository are
    # read but never changed.
    if "$build/$target" "$corpus" "tests/fuzz/corpus/$target" \
        -max_total_time="$seconds" -max_len="$(max_len_of "$target")" \
        -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" >"$log" 2>&1; then
        grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
    else
        echo "!! $target failed; see $log and $artifacts/"
        grep -E 'ERROR|runtime error|invariant broken|Test unit written' "$log" | head -20 || true
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzzing found problems in: ${failed[*]}"
    exit 1
fi
