#!/usr/bin/env bash
# files_load.sh BUILD: what the static-file rules and the upload folder's checks cost. The rate
# of GETs of a file that the rules refuse (config.json: answered 404), with 1 and 64 keep-alive
# connections, in a program folder of its own and in one 8 levels deeper; and the instructions
# that the server runs per small upload (50 raw ones, 50 multipart ones, on one connection),
# counted by callgrind. KV_BEFORE=<another build> adds that build's figures, measured in the
# same run, in a column of their own.
source "$(dirname "$0")/load/common.sh"

command -v valgrind >/dev/null || { echo "valgrind is missing: scripts/deps.sh bench" >&2; exit 2; }
KV_UPLOADS=${KV_UPLOADS:-50}
refused_path=/config.json

# refused_rate CONNECTIONS URL: requests per second of wrk against URL, whose answers are
# refusals (wrk counts a 404 as non-2xx, which is the point here).
refused_rate() {
    local out
    out=$(timeout $((KV_WRK_SECONDS + 10)) wrk -t1 -c"$1" -d"${KV_WRK_SECONDS}s" --timeout 2s "$2") ||
        { echo "wrk failed on $2" >&2; exit 1; }
    grep -q 'Socket errors' <<<"$out" && { echo "wrk: socket errors on $2:" >&2; echo "$out" >&2; exit 1; }
    awk '/^Requests\/sec:/ {printf "%.0f\n", $2}' <<<"$out"
}

# check_refused PORT: the refused file must get the refusal that the figures claim to measure
# (the text "404"; older builds sent it with status 200).
check_refused() {
    local body
    body=$(python3 -c 'import http.client, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=5)
c.request("GET", sys.argv[2]); print(c.getresponse().read().decode())' "$1" "$refused_path")
    [ "$body" = 404 ] || { echo "$refused_path on port $1 answers ${body:0:80}, not 404" >&2; exit 1; }
}

# rates BUILD PROG: the refused GET's rates with 1 and 64 connections, one per line.
rates() {
    local port conns
    KV_SERVER_DIR=$1/server kv_program_folder "$2" "$(kv_config)"
    port=$(kv_free_port)
    kv_start_server "$2" "$port"
    check_refused "$port"
    KV_WRK_SECONDS=1 refused_rate 64 "http://127.0.0.1:$port$refused_path" >/dev/null
    for conns in 1 64; do refused_rate "$conns" "http://127.0.0.1:$port$refused_path"; done
    kv_end_process "$KV_SERVER_PID"
}

# upload_counts BUILD NAME: instructions per upload of each kind, one per line.
upload_counts() {
    local prog=$KV_TMP/prog-up-$2 port out=$KV_TMP/callgrind-up-$2 kind n=0
    KV_SERVER_DIR=$1/server kv_program_folder "$prog" "$(kv_config)"
    port=$(kv_free_port)
    kv_start_server "$prog" "$port" valgrind --tool=callgrind --callgrind-out-file="$out"
    for kind in binary multipart; do
        n=$((n + 1))
        timeout 300 python3 "$KV_BENCH_DIR/load/uploads.py" "$port" "$kind" 10
        timeout 60 callgrind_control --zero "$KV_SERVER_PID" >/dev/null 2>&1 ||
            { echo "callgrind_control --zero failed" >&2; exit 1; }
        timeout 300 python3 "$KV_BENCH_DIR/load/uploads.py" "$port" "$kind" "$KV_UPLOADS"
        timeout 60 callgrind_control --dump "$KV_SERVER_PID" >/dev/null 2>&1 ||
            { echo "callgrind_control --dump failed" >&2; exit 1; }
        awk -v n="$KV_UPLOADS" '/^summary:/ {print int($2 / n)}' "$out.$n"
    done
    kv_end_process "$KV_SERVER_PID"
}

# measure BUILD NAME: every figure of one build, one per line.
measure() {
    rates "$1" "$KV_TMP/prog-$2"
    rates "$1" "$KV_TMP/deep-$2/a/b/c/d/e/f/g/h/prog"
    upload_counts "$1" "$2"
}

builds=()
[ -n "${KV_BEFORE:-}" ] && builds+=("$(cd "$KV_BEFORE" && pwd):before")
builds+=("$KV_BUILD:now")
for entry in "${builds[@]}"; do measure "${entry%:*}" "${entry##*:}" >"$KV_TMP/${entry##*:}.rows"; done

echo "static-file rules and upload checks (${KV_WRK_SECONDS} s of wrk; callgrind over $KV_UPLOADS uploads)"
header=()
for entry in "${builds[@]}"; do header+=("${entry##*:}"); done
kv_row "" "${header[@]}"
labels=("refused GET/s, 1 conn." "refused GET/s, 64 conn." "  folder 8 levels deeper, 1 conn."
        "  folder 8 levels deeper, 64 conn." "instructions/raw upload" "instructions/multipart upload")
for i in "${!labels[@]}"; do
    values=()
    for entry in "${builds[@]}"; do values+=("$(sed -n "$((i + 1))p" "$KV_TMP/${entry##*:}.rows")"); done
    kv_row "${labels[$i]}" "${values[@]}"
done
