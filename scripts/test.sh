#!/usr/bin/env bash
# Sets everything up, then runs every test: the C++ unit tests (plain and
# under AddressSanitizer/UndefinedBehaviorSanitizer) through CTest, a short
# libFuzzer pass, and the Python tests through pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/check_format.sh

jobs=$(nproc)
for variant in release sanitize; do
    sanitize=OFF
    [ "$variant" = sanitize ] && sanitize=ON
    cmake -S . -B "build/cpp-$variant" -DQUENDIX_BUILD_MODULE=OFF -DQUENDIX_BUILD_TESTS=ON -DQUENDIX_WERROR="${QUENDIX_WERROR:-OFF}" \
        -DQUENDIX_SANITIZE=$sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "build/cpp-$variant" -j "$jobs"
    ctest --test-dir "build/cpp-$variant" --output-on-failure -j "$jobs"
done

# A short fuzzing pass over the readers and the field parsers: a crash, a
# sanitizer report or a broken invariant fails the run.
FUZZ_SECONDS=${FUZZ_SECONDS:-20} scripts/fuzz.sh

# pytest exits 5 when it collects no test; that must fail the run too.
.venv/bin/python -m pytest -q tests
