#!/usr/bin/env bash
# unread_load.sh BUILD: the resident memory that 1,000 clients add which each pipeline 50 GETs
# and never read an answer: of a 250 KB file that the server holds in memory, and of "/default"
# (each answer makes a live page); and the slowest answer that another client got for a 1 KB
# file meanwhile. Each case runs on a fresh server. KV_BEFORE=<another build> adds that build's
# figures, measured in the same run, in columns of their own.
source "$(dirname "$0")/load/common.sh"

clients=${KV_UNREAD_CLIENTS:-1000}
requests=50
file_path=/dist/bench250k.txt
probe_path=/dist/bench1k.txt

before_build=""
[ -n "${KV_BEFORE:-}" ] && before_build=$(cd "$KV_BEFORE" && pwd)

# Each client takes a descriptor here and one in the server, which raises its own limit.
kv_want_descriptors $((clients + 256)) "$clients clients"

# measure SERVER_DIR PATH NAME: one line "<growth kB> <slowest probe ms> <within 2 s> <probes>"
# from a fresh server of that build folder.
measure() {
    local prog=$KV_TMP/prog-$3 port
    KV_SERVER_DIR=$1 kv_program_folder "$prog" "$(kv_config 86400)"
    cp -p "$1/apps/default.dll" "$prog/apps/default.dll"
    head -c 1024 /dev/zero | tr '\0' 'k' >"$prog/dist/bench1k.txt"
    head -c 256000 /dev/zero | tr '\0' 'f' >"$prog/dist/bench250k.txt"
    # Only a file unchanged for more than two seconds is held in memory.
    sleep 3
    port=$(kv_free_port)
    kv_start_server "$prog" "$port"
    timeout 10 python3 "$KV_BENCH_DIR/load/request.py" "$port" "$2" >/dev/null
    timeout 10 python3 "$KV_BENCH_DIR/load/request.py" "$port" "$probe_path" >/dev/null
    timeout 300 python3 "$KV_BENCH_DIR/load/unread.py" "$port" "$KV_SERVER_PID" "$2" \
        "$clients" "$requests" "$probe_path"
    kv_end_process "$KV_SERVER_PID"
}

[ -f "$KV_SERVER_DIR/apps/default.dll" ] || { echo "no $KV_SERVER_DIR/apps/default.dll" >&2; exit 2; }
rows=()
for path in "$file_path" /default; do
    rows+=("$(measure "$KV_SERVER_DIR" "$path" "now$(basename "$path")")")
    [ -n "$before_build" ] && rows+=("$(measure "$before_build/server" "$path" "before$(basename "$path")")")
done

# row LABEL TARGET_MB FIGURES...: growth in MB and the probes, one pair of columns per build.
row() {
    local label=$1 target=$2 line cells=()
    shift 2
    for line in "$@"; do
        read -r grown slowest within probes <<<"$line"
        cells+=("$(awk -v k="$grown" 'BEGIN {printf "%.0f", k / 1024}')" "$slowest ms, $within/$probes")
    done
    kv_row "$label" "${cells[@]}" "$target"
}

echo "$clients clients, each pipelining $requests GETs and never reading; another client asks for 1 KB"
header=("" "growth MB" "slowest other")
[ -n "$before_build" ] && header+=("before MB" "before other")
header+=("target MB")
kv_row "${header[@]}"
# The targets: 160 MB and 200 MB for 1,000 clients.
file_target=$((clients * 160 / 1000))
page_target=$((clients * 200 / 1000))
if [ -n "$before_build" ]; then
    row "cached 250 KB file" "$file_target" "${rows[0]}" "${rows[1]}"
    row "/default (live pages included)" "$page_target" "${rows[2]}" "${rows[3]}"
else
    row "cached 250 KB file" "$file_target" "${rows[0]}"
    row "/default (live pages included)" "$page_target" "${rows[1]}"
fi
echo "  (slowest other: the slowest answer to another client, and how many of its requests were"
echo "   answered within 2 s; target: every one)"
