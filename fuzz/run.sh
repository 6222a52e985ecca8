#!/usr/bin/env bash
# fuzz/run.sh BUILD_DIR SECONDS TARGET...
#
# Runs each libFuzzer program BUILD_DIR/fuzz/<target>_fuzz for SECONDS, starting from the
# checked-in seeds (fuzz/corpus/<target>/) and the corpus it grew before
# (BUILD_DIR/fuzz-corpus/<target>/, where new inputs go). A finding is written to
# BUILD_DIR/fuzz-findings/<target>/ and fails the run; keep it as a regression case in
# tests/fixtures/fuzz-regressions/<target>/ once it is fixed. Run inside the isolated network
# namespace: the http target serves on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "$1" && pwd)
seconds=$2
shift 2

failed=()
for target in "$@"; do
    corpus=$build/fuzz-corpus/$target
    findings=$build/fuzz-findings/$target
    mkdir -p "$corpus" "$findings"
    echo "fuzz: $target for ${seconds}s"
    # Paths are absolute: a target may change the current folder. The outer timeout is a
    # safety net for a run that does not stop by itself.
    if ! timeout $((seconds + 120)) "$build/fuzz/${target}_fuzz" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$corpus" "$PWD/fuzz/corpus/$target" \
        >"$build/fuzz-$target.log" 2>&1; then
        failed+=("$target")
        tail -n 40 "$build/fuzz-$target.log"
    fi
    grep -E '^stat::number_of_executed_units|^Done' "$build/fuzz-$target.log" || true
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in ${failed[*]} (inputs in $build/fuzz-findings/)" >&2
    exit 1
fi
echo "fuzz: no findings"
