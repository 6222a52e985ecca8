#!/usr/bin/env bash
# memory_load.sh BUILD: resident memory of the server before and after 10,000 page loads of
# "/default" whose pages have all expired again (pages live one second; the manager timer frees
# them with their application library). What stays behind is what expiry fails to give back:
# forms, libraries or property bags, or memory that the allocator keeps. A second round of
# loads tells the two apart: kept memory is used again, a leak grows by the same amount again.
source "$(dirname "$0")/load/common.sh"

warmup=200
loads=10000
connections=4
prog=$KV_TMP/prog
kv_program_folder "$prog" "$(kv_config 1)"
[ -f "$KV_SERVER_DIR/apps/default.dll" ] || { echo "no $KV_SERVER_DIR/apps/default.dll" >&2; exit 2; }
cp -p "$KV_SERVER_DIR/apps/default.dll" "$prog/apps/default.dll"
port=$(kv_free_port)

# kv_wait_ticks COUNT: waits until the server has announced itself COUNT more times, that is
# until COUNT manager ticks have passed (each announcement ends its tick, after the expiry
# pass). Listens beside the server on its announcement port, which it shares.
kv_wait_ticks() {
    timeout 30 python3 - "$1" "$port" "$KV_SERVER_PID" <<'EOF'
import json, socket, sys
count, port, pid = (int(a) for a in sys.argv[1:])
mine = json.dumps({"port": port, "processid": pid}, separators=(",", ":")).encode()
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", 3027))
    s.settimeout(25)
    while count:
        count -= s.recv(4096) == mine
EOF
}

# kv_load COUNT: COUNT loads of /default over $connections keep-alive connections at once;
# the handles of each connection's pages go to $KV_TMP/handles.<connection>.
kv_load() {
    local each=$(($1 / connections)) i pids=()
    for i in $(seq "$connections"); do
        timeout 120 python3 "$KV_BENCH_DIR/load/pages.py" "$port" /default "$each" \
            --handles "$KV_TMP/handles.$i" >/dev/null &
        pids+=($!)
    done
    for i in "${pids[@]}"; do wait "$i"; done
}

# kv_expired HANDLE: true when the server no longer knows the page HANDLE.
kv_expired() {
    [ "$(curl -s --max-time 5 --data-binary "{\"m\":\"heart\",\"i\":$1}" \
        "http://127.0.0.1:$port/korvo/post")" = '{"m":"update","o":"location.reload();"}' ]
}

kv_start_server "$prog" "$port"

kv_load "$warmup"
kv_wait_ticks 2
kv_expired "$(tail -1 "$KV_TMP/handles.1")" || { echo "the warm-up pages did not expire" >&2; exit 1; }
rss_before=$(kv_rss_kb "$KV_SERVER_PID")

start=$(date +%s.%N)
kv_load "$loads"
rate=$(awk -v n="$loads" -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.0f", n / (e - s)}')
peak=$(kv_rss_kb "$KV_SERVER_PID")
kv_wait_ticks 2
kv_expired "$(tail -1 "$KV_TMP/handles.1")" || { echo "the loaded pages did not expire" >&2; exit 1; }
rss_after=$(kv_rss_kb "$KV_SERVER_PID")

kv_load "$loads"
kv_wait_ticks 2
kv_expired "$(tail -1 "$KV_TMP/handles.1")" || { echo "the second round did not expire" >&2; exit 1; }
rss_again=$(kv_rss_kb "$KV_SERVER_PID")

percent() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%+.1f", (a - b) * 100 / b}'; }
echo "memory after $loads loads of /default ($connections connections) and their expiry"
kv_row "" measured target
kv_row "VmRSS growth (%)" "$(percent "$rss_after" "$rss_before")" "<= 10"
kv_row "VmRSS growth of a second round (%)" "$(percent "$rss_again" "$rss_after")" "<= 10"
kv_row "  VmRSS before (kB, after warm-up)" "$rss_before" ""
kv_row "  VmRSS right after the loads (kB)" "$peak" ""
kv_row "  VmRSS after expiry (kB)" "$rss_after" ""
kv_row "  VmRSS after a second round (kB)" "$rss_again" ""
kv_row "  loads/s" "$rate" ""
