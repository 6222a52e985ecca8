#!/usr/bin/env bash
# http_load.sh BUILD: requests per second of the real server for a 1 KB static
# file and for the "heart" message post, with 1 and 64 keep-alive connections of one wrk
# thread, next to nginx (one worker) serving the same file and a fixed answer to the same post,
# each with the server's CPU time per request. KV_BEFORE=<another build> adds that build's
# figures, measured in the same run, in columns of their own.
source "$(dirname "$0")/load/common.sh"

before_build=""
[ -n "${KV_BEFORE:-}" ] && before_build=$(cd "$KV_BEFORE" && pwd)


file_path=/dist/bench1k.txt
export KV_BODY='{"m":"heart","i":1}'
heart_answer='{"m":"update","o":"location.reload();"}'
post_lua=$KV_BENCH_DIR/load/post.lua

# check_answers PORT: the file and the post must give what the figures claim to measure.
check_answers() {
    local got
    got=$(python3 "$KV_BENCH_DIR/load/request.py" "$1" "$file_path" | wc -c)
    [ "$got" = 1024 ] || { echo "$file_path on port $1 is not the 1 KB file" >&2; exit 1; }
    got=$(python3 "$KV_BENCH_DIR/load/request.py" "$1" /korvo/post "$KV_BODY")
    [ "$got" = "$heart_answer" ] || { echo "port $1 answers the post with: $got" >&2; exit 1; }
}

# measure BASE PID: one line "<requests per second> <CPU microseconds per request>" for the
# file and for the post, each with 1 and with 64 connections, after a short warm-up; PID is
# the process that serves.
measure() {
    local base=$1 conns
    KV_WRK_SECONDS=2 kv_wrk 64 "$base$file_path" >/dev/null
    for conns in 1 64; do KV_SERVER_PID=$2 kv_measure "$conns" "$base$file_path"; done
    for conns in 1 64; do KV_SERVER_PID=$2 kv_measure "$conns" "$base/korvo/post" "$post_lua"; done
}

# measure_korvo SERVER_DIR ROWS_FILE: the korvo-server of that build folder, in a program
# folder of its own with the 1 KB file.
measure_korvo() {
    local prog=$KV_TMP/prog-$(basename "$2") port
    KV_SERVER_DIR=$1 kv_program_folder "$prog" "$(kv_config)"
    head -c 1024 /dev/zero | tr '\0' 'k' >"$prog/dist/bench1k.txt"
    port=$(kv_free_port)
    kv_start_server "$prog" "$port"
    check_answers "$port"
    measure "http://127.0.0.1:$port" "$KV_SERVER_PID" >"$2"
    kv_end_process "$KV_SERVER_PID"
}

measure_korvo "$KV_SERVER_DIR" "$KV_TMP/korvo.rows"
mapfile -t korvo_rows <"$KV_TMP/korvo.rows"
before_rows=()
if [ -n "$before_build" ]; then
    measure_korvo "$before_build/server" "$KV_TMP/before.rows"
    mapfile -t before_rows <"$KV_TMP/before.rows"
fi

# The reference: nginx with one worker, no access log, the same file and a fixed answer.
nginx_dir=$KV_TMP/nginx
mkdir -p "$nginx_dir/temp" "$nginx_dir/root/dist"
head -c 1024 /dev/zero | tr '\0' 'k' >"$nginx_dir/root/dist/bench1k.txt"
nginx_port=$(kv_free_port)
# Started by root, nginx would run its worker as nobody, who cannot enter the private folder.
user_line=""
[ "$(id -u)" = 0 ] && user_line="user root;"
cat >"$nginx_dir/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon off;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    default_type text/plain;
    client_body_temp_path $nginx_dir/temp/body;
    proxy_temp_path $nginx_dir/temp/proxy;
    fastcgi_temp_path $nginx_dir/temp/fastcgi;
    uwsgi_temp_path $nginx_dir/temp/uwsgi;
    scgi_temp_path $nginx_dir/temp/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        root $nginx_dir/root;
        location = /korvo/post { return 200 '$heart_answer'; }
    }
}
CONF
nginx -p "$nginx_dir" -c "$nginx_dir/nginx.conf" -e "$nginx_dir/error.log" </dev/null \
    >>"$nginx_dir/error.log" 2>&1 &
nginx_pid=$!
KV_PIDS+=("$nginx_pid")
if ! kv_wait_port "$nginx_port" 10 "$nginx_pid"; then
    echo "nginx did not listen:" >&2; cat "$nginx_dir/error.log" >&2; exit 1
fi
nginx_worker=$(ps -o pid= --ppid "$nginx_pid" | head -1 | tr -d ' ')
[ -n "$nginx_worker" ] || { echo "nginx has no worker process" >&2; exit 1; }
check_answers "$nginx_port"
measure "http://127.0.0.1:$nginx_port" "$nginx_worker" >"$KV_TMP/nginx.rows"
mapfile -t nginx_rows <"$KV_TMP/nginx.rows"
kv_end_process "$nginx_pid"

labels=("1 KB file, 1 connection" "1 KB file, 64 connections" "heart post, 1 connection"
        "heart post, 64 connections")
targets=("" 20000 "" 25000)
echo "requests per second, one wrk thread, ${KV_WRK_SECONDS} s each; server CPU time per request"
header=("" korvo "korvo CPU" nginx "nginx CPU" "korvo/nginx" target)
[ -n "$before_build" ] && header+=(before "before CPU")
kv_row "${header[@]}"
for i in 0 1 2 3; do
    read -r rate cpu <<<"${korvo_rows[i]}"
    read -r nrate ncpu <<<"${nginx_rows[i]}"
    ratio=$(awk -v a="$rate" -v b="$nrate" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    row=("${labels[i]}" "$rate" "$cpu us" "$nrate" "$ncpu us" "$ratio" "${targets[i]}")
    if [ -n "$before_build" ]; then
        read -r brate bcpu <<<"${before_rows[i]}"
        row+=("$brate" "$bcpu us")
    fi
    kv_row "${row[@]}"
done
