#!/usr/bin/env bash
# Sets everything up, then runs the main job on the shipped example: a
# three-commodity instance generated from examples/netgen_small.min by the
# `quendix` command, written to out/ and summarised.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
mkdir -p out
.venv/bin/quendix generate examples/netgen_small.min -k 3 --method beta-binomial \
    --randomize-capacities --randomize-costs --zero-fraction 0.1 --seed 7 \
    -o out/netgen_small_k3.mcf
echo
.venv/bin/quendix info out/netgen_small_k3.mcf
