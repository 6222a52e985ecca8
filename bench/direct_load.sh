#!/usr/bin/env bash
# direct_load.sh BUILD: what one direct call with a 59 MB body (just under the default upload
# limit of 60 MB) costs the server: the growth of its peak resident memory (VmHWM) and the CPU
# time of its serving thread, for a body of 0xFF bytes (each an invalid byte, which the text
# holds as U+FFFD and escape() as "%uFFFD") and one of letters and digits, to a ".wx" and a
# ".dll" path. The library answers at once with the length of its text. Each call goes to a
# fresh server. KV_BEFORE=<another build> adds that build's figures, measured in the same run,
# in a column of its own.
source "$(dirname "$0")/load/common.sh"

body_mb=59
fixture=$KV_FIXTURE_DIR/length.dll
[ -f "$fixture" ] || { echo "no $fixture: build first" >&2; exit 2; }
before_build=""
[ -n "${KV_BEFORE:-}" ] && before_build=$(cd "$KV_BEFORE" && pwd)

# call SERVER_DIR PATH KIND: the driver's line for one call to a fresh server of that build.
call() {
    local dir=$1 path=$2 kind=$3 prog=$KV_TMP/prog port out
    KV_SERVER_DIR=$dir kv_program_folder "$prog" "$(kv_config)"
    cp -p "$fixture" "$prog/apps/length.dll"
    port=$(kv_free_port)
    kv_start_server "$prog" "$port"
    out=$(timeout 300 python3 "$KV_BENCH_DIR/load/direct.py" "$port" "$KV_SERVER_PID" \
        "$path" "$kind" "$body_mb") || out="failed"
    kv_end_process "$KV_SERVER_PID"
    rm -rf "$prog"
    echo "$out"
}

seconds() { awk -v m="$1" 'BEGIN { if (m ~ /^-?[0-9]+$/) printf "%.2f", m / 1000; else print m }'; }

# case_row LABEL PATH KIND MEMORY_TARGET CPU_TARGET: the figures of one kind of call, of this
# build and of the one before.
case_row() {
    local label=$1 path=$2 kind=$3 a b=""
    a=$(call "$KV_SERVER_DIR" "$path" "$kind")
    [ -n "$before_build" ] && b=$(call "$before_build/server" "$path" "$kind")
    [ "$(kv_field "$a" 3)" = 200 ] || echo "  $label: the call failed: $a" >&2
    if [ -n "$before_build" ] && [ "$(kv_field "$a" 4)" != "$(kv_field "$b" 4)" ]; then
        echo "  $label: the library got $(kv_field "$a" 4) bytes, before $(kv_field "$b" 4)" >&2
    fi
    local memory=("  VmHWM growth (MB)" "$(kv_mb "$(kv_field "$a" 1)" 0)" "$4")
    local cpu=("  CPU of the serving thread (s)" "$(seconds "$(kv_field "$a" 2)")" "$5")
    if [ -n "$before_build" ]; then
        memory+=("$(kv_mb "$(kv_field "$b" 1)" 0)")
        cpu+=("$(seconds "$(kv_field "$b" 2)")")
    fi
    kv_row "$label"
    kv_row "${memory[@]}"
    kv_row "${cpu[@]}"
}

echo "one direct call with a $body_mb MB body, on a fresh server; the library answers at once"
header=("" measured target)
[ -n "$before_build" ] && header+=(before)
kv_row "${header[@]}"
case_row ".wx, 0xFF" /length.wx ff "<= 500" "<= 1"
case_row ".dll, 0xFF" /length.dll ff "<= 280" ""
case_row ".wx, letters and digits" /length.wx ascii "<= 160" ""
case_row ".dll, letters and digits" /length.dll ascii "<= 160" ""
