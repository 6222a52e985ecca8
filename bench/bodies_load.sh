#!/usr/bin/env bash
# bodies_load.sh BUILD: request bodies that stall or trickle, and honest large uploads. The
# resident memory that 10 uploads announcing 60 MB hold once they have sent 30 MB and stalled
# (then one byte every 100 s), and how long after the stall the server closes them; the growth
# of resident memory while 1,000 uploads send 240 B/s each for five minutes; whether an upload
# whose first 5 MB arrive at once and that then stalls 20 s completes, and one at 2 KB/s with a
# 20 s stall in its middle; the rate of honest 20 MB and 60 MB uploads, saved byte for byte.
# Each case runs on a fresh server. KV_BEFORE=<another build> adds that build's figures,
# measured in the same run, in columns of their own. For a quick run: KV_BODIES_WATCH (seconds
# the stalled uploads are watched, 150), KV_SLOW_CLIENTS (1000), KV_SLOW_SECONDS (300).
source "$(dirname "$0")/load/common.sh"

watch=${KV_BODIES_WATCH:-150}
slow_clients=${KV_SLOW_CLIENTS:-1000}
slow_seconds=${KV_SLOW_SECONDS:-300}
driver=$KV_BENCH_DIR/load/bodies.py

before_build=""
[ -n "${KV_BEFORE:-}" ] && before_build=$(cd "$KV_BEFORE" && pwd)

# Each slow client takes a descriptor here and two in the server (its socket and its body's
# file); the limit set here is the hard one that the server raises its own to.
kv_want_descriptors $((2 * slow_clients + 256)) "$slow_clients clients"

# run SERVER_DIR NAME CASE ARGS...: the driver's line for CASE against a fresh server of that
# build folder.
run() {
    local dir=$1 name=$2 prog=$KV_TMP/prog-$2-$3 port out
    shift 2
    KV_SERVER_DIR=$dir kv_program_folder "$prog" "$(kv_config)"
    port=$(kv_free_port)
    kv_start_server "$prog" "$port"
    out=$(timeout $((watch + slow_seconds + 200)) python3 "$driver" "$port" "$KV_SERVER_PID" "$@") ||
        out="failed"
    kv_end_process "$KV_SERVER_PID"
    rm -rf "$prog"
    echo "$out"
}

# measure SERVER_DIR NAME: the figures of one build, one line per case.
measure() {
    run "$1" "$2" stalled 10 30 "$watch"
    run "$1" "$2" slow "$slow_clients" "$slow_seconds"
    run "$1" "$2" stall
    local prog=$KV_TMP/prog-$2-honest port
    KV_SERVER_DIR=$1 kv_program_folder "$prog" "$(kv_config)"
    port=$(kv_free_port)
    kv_start_server "$prog" "$port"
    timeout 300 python3 "$driver" "$port" "$KV_SERVER_PID" honest "$prog" || echo failed
    kv_end_process "$KV_SERVER_PID"
}

# Both builds at once: each case waits on the clock far more than it works.
measure "$KV_SERVER_DIR" after >"$KV_TMP/after.rows" &
after_pid=$!
if [ -n "$before_build" ]; then
    measure "$before_build/server" before >"$KV_TMP/before.rows" &
    wait $!
fi
wait "$after_pid"
mapfile -t after <"$KV_TMP/after.rows"
before=("" "" "" "")
[ -n "$before_build" ] && mapfile -t before <"$KV_TMP/before.rows"

echo "request bodies: stalled and slow uploads, stalls forgiven, honest uploads"
header=("" measured target)
[ -n "$before_build" ] && header+=(before)
kv_row "${header[@]}"
# row LABEL TARGET LINE FIELD [CONVERT]
row() {
    local label=$1 target=$2 line=$3 n=$4 convert=${5:-} a b
    a=$(kv_field "${after[$line]}" "$n")
    b=$(kv_field "${before[$line]:-}" "$n")
    if [ "$convert" = mb ]; then a=$(kv_mb "$a"); b=$(kv_mb "$b"); fi
    local out=("$label" "$a" "$target")
    [ -n "$before_build" ] && out+=("$b")
    kv_row "${out[@]}"
}
row "10 stalled 30 MB uploads: held (MB)" "<= 100" 0 1 mb
row "  of them closed within ${watch} s" "10" 0 2
row "  slowest close after stall (s)" "<= 90" 0 3
kv_row "$slow_clients uploads at 240 B/s, ${slow_seconds} s"
row "  VmRSS growth (MB)" "<= 64" 1 1 mb
row "  VmHWM growth (MB)" "" 1 2 mb
row "  cut by the server" "0" 1 3
row "5 MB at once, 20 s stall: status" "200" 2 1
row "2 KB/s, 20 s stall: status" "200" 2 2
row "honest 20 MB upload (MB/s)" "" 3 1
row "honest 60 MB upload (MB/s)" "" 3 2
row "  saved byte for byte" "yes" 3 3
