#!/usr/bin/env bash
# events_load.sh BUILD: click events per second through HTTP on live pages of a 20-control
# form (each click changes one label), with 1 and 64 connections of one wrk thread, first
# with 10 live pages open and then with 10,000; the clicks go to the same 10 pages both times,
# so only the number of pages the server must find them among differs. Printed beside the
# time per event inside the server that events_bench measures.
source "$(dirname "$0")/load/common.sh"

app_dll=$KV_FIXTURE_DIR/bench.dll
[ -f "$app_dll" ] || { echo "no $app_dll: build the fixtures" >&2; exit 2; }
prog=$KV_TMP/prog
kv_program_folder "$prog" "$(kv_config 86400)"
cp "$app_dll" "$prog/apps/bench.dll"
port=$(kv_free_port)
kv_start_server "$prog" "$port"

# load_pages COUNT: opens COUNT more live pages; their handles go to $KV_TMP/handles.
load_pages() {
    timeout 120 python3 "$KV_BENCH_DIR/load/pages.py" "$port" /bench "$1" \
        --handles "$KV_TMP/handles" >/dev/null
}

load_pages 10
clicked=$(paste -sd, "$KV_TMP/handles")
export KV_HANDLES=$clicked

# One click by hand: the answer must carry the changed label and nothing else.
first=${clicked%%,*}
message=$(python3 -c 'import sys, urllib.parse
print(urllib.parse.quote(sys.argv[1], safe="@*_+-./"))' \
    "{\"m\":\"event\",\"i\":$first,\"c\":\"button1\",\"v\":\"x\",\"e\":\"onclick\"}")
answer=$(python3 "$KV_BENCH_DIR/load/request.py" "$port" /korvo/post "$message")
expected='{"m":"update","o":"this.label1__cap=\"clicked 1\";"}'
[ "$answer" = "$expected" ] || { echo "unexpected event answer: $answer" >&2; exit 1; }

events_lua=$KV_BENCH_DIR/load/events.lua
url=http://127.0.0.1:$port/korvo/post
# Each figure is "<events per second> <server CPU microseconds per event>".
few_1=$(kv_measure 1 "$url" "$events_lua")
few_64=$(kv_measure 64 "$url" "$events_lua")
load_pages 9990
many_1=$(kv_measure 1 "$url" "$events_lua")
many_64=$(kv_measure 64 "$url" "$events_lua")
kv_end_process "$KV_SERVER_PID"

# Time per event inside the server, without HTTP: events_bench's mean per live-form count.
inside=(- -)
bench_bin=$KV_BUILD/bench/events_bench
if [ -x "$bench_bin" ] &&
    json=$(timeout 120 "$bench_bin" --benchmark_filter=BM_ComponentEvent \
        --benchmark_min_time=0.2 --benchmark_format=json 2>/dev/null) &&
    figures=$(python3 -c 'import json, sys
runs = {int(b["other_forms"]): b for b in json.load(sys.stdin)["benchmarks"]}
for n in (10, 10000):
    b = runs.get(n)
    print("%.1f%s" % (b["real_time"], b["time_unit"]) if b else "-")' <<<"$json"); then
    mapfile -t inside <<<"$figures"
fi

echo "click events through POST /korvo/post, one wrk thread, ${KV_WRK_SECONDS} s each"
kv_row "" "10 pages" "10000 pages" target
kv_row "events/s, 1 connection" "${few_1% *}" "${many_1% *}" ""
kv_row "events/s, 64 connections" "${few_64% *}" "${many_64% *}" 15000
kv_row "server CPU per event, 1 conn." "${few_1#* } us" "${many_1#* } us" ""
kv_row "server CPU per event, 64 conn." "${few_64#* } us" "${many_64#* } us" ""
kv_row "per event inside (events_bench)" "${inside[0]}" "${inside[1]}" ""
