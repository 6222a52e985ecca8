#!/usr/bin/env bash
# events_load.sh BUILD: click events per second through HTTP on live pages of a 20-control
# form (each click changes one label), with 1 and 64 connections of one wrk thread, first
# with 10 live pages open and then with 10,000; the clicks go to the same 10 pages both times,
# so only the number of pages the server must find them among differs; then the trivial
# "heart" post, the floor under every message. Printed with the time per event inside the
# server that events_bench measures. KV_BEFORE=<another build> adds that build's figures,
# measured first in the same run, in a column of their own.
source "$(dirname "$0")/load/common.sh"

# measure_build BUILD NAME: starts BUILD's server, checks one click and writes the figures of
# that build to $KV_TMP/NAME, one "<events per second> <server CPU us per event>" a line: 1 and
# 64 connections with 10 pages, the same with 10,000 pages, then the trivial "heart" post with
# 64 connections (the floor that the socket layer and the dispatcher set).
measure_build() {
    local build=$1 name=$2 prog=$KV_TMP/prog-$2 port app_dll
    app_dll=$build/tests/fixtures/bench.dll
    [ -f "$app_dll" ] || { echo "no $app_dll: build the fixtures" >&2; exit 2; }
    KV_SERVER_DIR=$build/server kv_program_folder "$prog" "$(kv_config 86400)"
    cp -p "$app_dll" "$prog/apps/bench.dll"
    port=$(kv_free_port)
    kv_start_server "$prog" "$port"
    : >"$KV_TMP/handles"
    load_pages "$port" 10
    export KV_HANDLES
    KV_HANDLES=$(paste -sd, "$KV_TMP/handles")
    check_click "$port" "${KV_HANDLES%%,*}"
    local url=http://127.0.0.1:$port/korvo/post events_lua=$KV_BENCH_DIR/load/events.lua
    {
        kv_measure 1 "$url" "$events_lua"
        kv_measure 64 "$url" "$events_lua"
        load_pages "$port" 9990
        kv_measure 1 "$url" "$events_lua"
        kv_measure 64 "$url" "$events_lua"
        KV_BODY='{"m":"heart","i":1}' kv_measure 64 "$url" "$KV_BENCH_DIR/load/post.lua"
    } >"$KV_TMP/$name"
    kv_end_process "$KV_SERVER_PID"
}

# load_pages PORT COUNT: opens COUNT more live pages; their handles go to $KV_TMP/handles.
load_pages() {
    timeout 300 python3 "$KV_BENCH_DIR/load/pages.py" "$1" /bench "$2" \
        --handles "$KV_TMP/handles" >/dev/null
}

# check_click PORT HANDLE: one click by hand must answer the changed label and nothing else.
check_click() {
    local message answer expected
    message=$(python3 -c 'import sys, urllib.parse
print(urllib.parse.quote(sys.argv[1], safe="@*_+-./"))' \
        "{\"m\":\"event\",\"i\":$2,\"c\":\"button1\",\"v\":\"x\",\"e\":\"onclick\"}")
    answer=$(python3 "$KV_BENCH_DIR/load/request.py" "$1" /korvo/post "$message")
    expected='{"m":"update","o":"this.label1__cap=\"clicked 1\";"}'
    [ "$answer" = "$expected" ] || { echo "unexpected event answer: $answer" >&2; exit 1; }
}

builds=()
[ -n "${KV_BEFORE:-}" ] && builds+=("$(cd "$KV_BEFORE" && pwd):before")
builds+=("$KV_BUILD:now")
for entry in "${builds[@]}"; do measure_build "${entry%:*}" "${entry##*:}"; done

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

# figure NAME LINE FIELD: field 1 (rate) or 2 (CPU us) of line LINE of NAME's figures.
figure() {
    sed -n "$2p" "$KV_TMP/$1" | cut -d' ' -f"$3"
}
# row LABEL LINE FIELD UNIT TARGET: one table row, the "before" figure first when measured.
row() {
    local values=() name
    for entry in "${builds[@]}"; do
        name=${entry##*:}
        values+=("$(figure "$name" "$2" "$3")$4")
    done
    kv_row "$1" "${values[@]}" "$5"
}

echo "click events through POST /korvo/post, one wrk thread, ${KV_WRK_SECONDS} s each"
header=()
for entry in "${builds[@]}"; do header+=("${entry##*:}"); done
kv_row "" "${header[@]}" target
row "events/s, 10 pages, 1 conn." 1 1 "" ""
row "events/s, 10 pages, 64 conn." 2 1 "" ""
row "events/s, 10000 pages, 1 conn." 3 1 "" ""
row "events/s, 10000 pages, 64 conn." 4 1 "" 15000
row "server CPU/event, 10 p., 1 conn." 1 2 " us" ""
row "server CPU/event, 10 p., 64 conn." 2 2 " us" "40 us"
row "server CPU/event, 10000 p., 1 conn." 3 2 " us" ""
row "server CPU/event, 10000 p., 64 c." 4 2 " us" "40 us"
row "heart post (floor), 64 conn." 5 2 " us" ""
echo "  per event inside the server, without HTTP (events_bench, ${KV_BUILD##*/}): ${inside[0]} with 10 pages, ${inside[1]} with 10000"
