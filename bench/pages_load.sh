#!/usr/bin/env bash
# pages_load.sh BUILD: page loads per second of "/default" through HTTP (one wrk thread, 1 and
# 64 connections) and the resident memory that each live page adds: the growth of VmRSS over
# 10,000 loads, divided by 10,000. Pages are set to outlive the run.
source "$(dirname "$0")/load/common.sh"

loads=10000
prog=$KV_TMP/prog
kv_program_folder "$prog" "$(kv_config 86400)"
# The sample application when the build has it; else a small fixture form stands in. Copied
# with its time: a library written just now counts as being written for two seconds.
app=default
if [ -f "$KV_SERVER_DIR/apps/default.dll" ]; then
    cp -p "$KV_SERVER_DIR/apps/default.dll" "$prog/apps/default.dll"
else
    cp -p "$KV_FIXTURE_DIR/apploading/appv1.dll" "$prog/apps/default.dll"
    app="default (fixture stand-in)"
fi
port=$(kv_free_port)
kv_start_server "$prog" "$port"

# Warm up, so that the libraries and the first allocations are in place before measuring.
timeout 60 python3 "$KV_BENCH_DIR/load/pages.py" "$port" /default 200 >/dev/null
rss_before=$(kv_rss_kb "$KV_SERVER_PID")
python_rate=$(timeout 120 python3 "$KV_BENCH_DIR/load/pages.py" "$port" /default "$loads")
rss_after=$(kv_rss_kb "$KV_SERVER_PID")
per_page_kb=$(awk -v a="$rss_after" -v b="$rss_before" -v n="$loads" 'BEGIN {printf "%.1f", (a - b) / n}')

# Each figure is "<loads per second> <server CPU microseconds per load>".
with_1=$(kv_measure 1 "http://127.0.0.1:$port/default")
with_64=$(kv_measure 64 "http://127.0.0.1:$port/default")

echo "page loads of /default ($app), one wrk thread, ${KV_WRK_SECONDS} s each"
kv_row "" measured target "server CPU"
kv_row "loads/s, 1 connection" "${with_1% *}" 3000 "${with_1#* } us"
kv_row "loads/s, 64 connections" "${with_64% *}" "" "${with_64#* } us"
kv_row "KB per live page ($loads loads)" "$per_page_kb" "< 32"
kv_row "  VmRSS before / after (kB)" "$rss_before / $rss_after" ""
kv_row "  loads/s of that sequential run" "$python_rate" ""
