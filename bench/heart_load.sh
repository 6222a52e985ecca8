#!/usr/bin/env bash
# heart_load.sh BUILD: the instructions that the server runs for one trivial "heart" post (the
# floor under every message) on 64 keep-alive connections, counted by callgrind over a fixed
# number of posts after a warm-up. A count of instructions does not move with the load of a
# busy machine as a CPU time does, so a change of a few percent shows. KV_BEFORE=<another
# build> adds that build's count in a column of its own.
source "$(dirname "$0")/load/common.sh"

KV_HEART_POSTS=${KV_HEART_POSTS:-20000}
KV_HEART_CONNECTIONS=64
heart_body='{"m":"heart","i":1}'

command -v valgrind >/dev/null || { echo "valgrind is missing: scripts/deps.sh bench" >&2; exit 2; }

# count_build BUILD NAME: runs BUILD's server under callgrind and writes its instructions per
# heart post to $KV_TMP/NAME.
count_build() {
    local build=$1 name=$2 prog=$KV_TMP/prog-$2 port out=$KV_TMP/callgrind-$2 summary
    KV_SERVER_DIR=$build/server kv_program_folder "$prog" "$(kv_config 86400)"
    port=$(kv_free_port)
    kv_start_server "$prog" "$port" valgrind --tool=callgrind --callgrind-out-file="$out"
    posts "$port" 2000
    timeout 60 callgrind_control --zero "$KV_SERVER_PID" >/dev/null 2>&1 ||
        { echo "callgrind_control --zero failed" >&2; exit 1; }
    posts "$port" "$KV_HEART_POSTS"
    timeout 60 callgrind_control --dump "$KV_SERVER_PID" >/dev/null 2>&1 ||
        { echo "callgrind_control --dump failed" >&2; exit 1; }
    kv_end_process "$KV_SERVER_PID"
    summary=$(awk '/^summary:/ {print $2}' "$out.1")
    echo $((summary / KV_HEART_POSTS)) >"$KV_TMP/$name"
}

# posts PORT COUNT: COUNT heart posts over the keep-alive connections, each answered 200.
posts() {
    timeout 600 python3 "$KV_BENCH_DIR/load/posts.py" "$1" /korvo/post "$heart_body" \
        "$KV_HEART_CONNECTIONS" "$2" >/dev/null
}

builds=()
[ -n "${KV_BEFORE:-}" ] && builds+=("$(cd "$KV_BEFORE" && pwd):before")
builds+=("$KV_BUILD:now")
for entry in "${builds[@]}"; do count_build "${entry%:*}" "${entry##*:}"; done

echo "instructions of the server per heart post (callgrind, ${KV_HEART_POSTS} posts)"
header=() values=()
for entry in "${builds[@]}"; do
    header+=("${entry##*:}")
    values+=("$(cat "$KV_TMP/${entry##*:}")")
done
kv_row "" "${header[@]}"
kv_row "instructions/heart post, 64 conn." "${values[@]}"
