#!/usr/bin/env bash
# Runs every benchmark in turn with the Python of the current environment
# (or $PYTHON). Pass --quick for a smoke run on small sizes; any other
# arguments (--repeat N, --wall) go to every benchmark too. The benchmarks
# report, they never fail on a missed target; a crash still stops this
# script.
set -euo pipefail
cd "$(dirname "$0")"
PYTHON=${PYTHON:-python}
for name in bench_min_reader bench_splits bench_generator bench_files bench_random; do
    [ -f "$name.py" ] || continue
    echo
    echo "=================== $name $* ==================="
    "$PYTHON" "$name.py" "$@"
done
