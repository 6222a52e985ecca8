#!/usr/bin/env bash
# heart_load.sh BUILD: the instructions that the server runs for one trivial "heart" post (the
# floor under every message) and for one GET of a 1 KB file, on 64 keep-alive connections,
# counted by callgrind over a fixed number of requests after a warm-up. A count of instructions
# does not move with the load of a busy machine as a CPU time does, so a change of a few
# percent shows. KV_BEFORE=<another build> adds that build's counts in a column of its own.
source "$(dirname "$0")/load/common.sh"

KV_HEART_POSTS=${KV_HEART_POSTS:-20000}
KV_HEART_CONNECTIONS=64
heart_body='{"m":"heart","i":1}'
file_path=/dist/bench1k.txt

command -v valgrind >/dev/null || { echo "valgrind is missing: scripts/deps.sh bench" >&2; exit 2; }

# count_build BUILD NAME: runs BUILD's server under callgrind and writes its instructions per
# heart post and per file GET, one line each, to $KV_TMP/NAME.
count_build() {
    local build=$1 name=$2 prog=$KV_TMP/prog-$2 port out=$KV_TMP/callgrind-$2
    KV_SERVER_DIR=$build/server kv_program_folder "$prog" "$(kv_config 86400)"
    head -c 1024 /dev/zero | tr '\0' 'k' >"$prog/dist/bench1k.txt"
    port=$(kv_free_port)
    kv_start_server "$prog" "$port" valgrind --tool=callgrind --callgrind-out-file="$out"
    : >"$KV_TMP/$name"
    count_requests "$port" /korvo/post "$heart_body" "$out.1" "$KV_TMP/$name"
    count_requests "$port" "$file_path" - "$out.2" "$KV_TMP/$name"
    kv_end_process "$KV_SERVER_PID"
}

# count_requests PORT PATH BODY DUMP ROWS: after a warm-up, the instructions per request of
# KV_HEART_POSTS requests (a GET where BODY is "-"), appended to ROWS.
count_requests() {
    local summary
    requests "$1" "$2" "$3" 2000
    timeout 60 callgrind_control --zero "$KV_SERVER_PID" >/dev/null 2>&1 ||
        { echo "callgrind_control --zero failed" >&2; exit 1; }
    requests "$1" "$2" "$3" "$KV_HEART_POSTS"
    timeout 60 callgrind_control --dump "$KV_SERVER_PID" >/dev/null 2>&1 ||
        { echo "callgrind_control --dump failed" >&2; exit 1; }
    summary=$(awk '/^summary:/ {print $2}' "$4")
    echo $((summary / KV_HEART_POSTS)) >>"$5"
}

# requests PORT PATH BODY COUNT: COUNT requests over the keep-alive connections, each answered 200.
requests() {
    timeout 600 python3 "$KV_BENCH_DIR/load/posts.py" "$1" "$2" "$3" \
        "$KV_HEART_CONNECTIONS" "$4" >/dev/null
}

builds=()
[ -n "${KV_BEFORE:-}" ] && builds+=("$(cd "$KV_BEFORE" && pwd):before")
builds+=("$KV_BUILD:now")
for entry in "${builds[@]}"; do count_build "${entry%:*}" "${entry##*:}"; done

echo "instructions of the server per request (callgrind, ${KV_HEART_POSTS} requests)"
header=() posts=() files=()
for entry in "${builds[@]}"; do
    header+=("${entry##*:}")
    posts+=("$(sed -n 1p "$KV_TMP/${entry##*:}")")
    files+=("$(sed -n 2p "$KV_TMP/${entry##*:}")")
done
kv_row "" "${header[@]}"
kv_row "instructions/heart post, 64 conn." "${posts[@]}"
kv_row "instructions/1 KB file GET, 64 conn." "${files[@]}"
