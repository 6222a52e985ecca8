#!/usr/bin/env bash
# Runs every benchmark that the build made and prints its figures. Runs inside the isolated
# network namespace (the Makefile's bench target sees to that).
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
shopt -s nullglob
for bin in "$build"/bench/*_bench; do
    echo "== $(basename "$bin")"
    "$bin" --benchmark_min_time=0.2 --benchmark_counters_tabular=true
done
for script in bench/*_load.sh; do
    echo "== $(basename "$script")"
    "$script" "$build"
done
