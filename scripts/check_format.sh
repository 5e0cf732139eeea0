#!/usr/bin/env bash
# Fails when a C++ source differs from what .clang-format makes of it.
# scripts/check_format.sh --fix rewrites the files instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run --Werror)
[ "${1:-}" = "--fix" ] && mode=(-i)
git ls-files -z -- 'src/*.h' 'src/*.cpp' 'tests/cpp/*.h' 'tests/cpp/*.cpp' 'tests/fuzz/*.h' 'tests/fuzz/*.cpp' \
    'bench/*.cpp' | xargs -0 clang-format "${mode[@]}"
