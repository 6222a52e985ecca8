# Shared steps of the load scripts (bench/*_load.sh); sourced, not run.
#
# Each script gets a temporary folder that it removes on exit, builds a program folder of its
# own there (the build's korvo-server copied, since the server takes its folder from its own
# path), starts the real server on a free port of 127.0.0.1 and ends only the processes whose
# ids it recorded. Every outside command is bounded in time.

set -euo pipefail

if [ "${KORVO_ISOLATED:-}" != 1 ]; then
    echo "$(basename "$0"): run inside the isolated network namespace (make bench): the server broadcasts" >&2
    exit 2
fi

KV_BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KV_BUILD=$(cd "${1:-build}" && pwd)
KV_SERVER_DIR=$KV_BUILD/server
KV_FIXTURE_DIR=$KV_BUILD/tests/fixtures
KV_TMP=$(mktemp -d /tmp/korvo-bench.XXXXXX)
KV_PIDS=()
# Seconds of each wrk run.
KV_WRK_SECONDS=${KV_WRK_SECONDS:-3}

[ -x "$KV_SERVER_DIR/korvo-server" ] || { echo "no $KV_SERVER_DIR/korvo-server: build first" >&2; exit 2; }
command -v wrk >/dev/null || { echo "wrk is missing: scripts/deps.sh bench" >&2; exit 2; }

kv_cleanup() {
    local pid
    for pid in "${KV_PIDS[@]}"; do kv_end_process "$pid"; done
    rm -rf "$KV_TMP"
}
trap kv_cleanup EXIT
trap 'exit 130' INT TERM

# kv_end_process PID: TERM, then KILL after 5 s, and forgets the id (once reaped, it may
# name another process). Only ids this script started come here.
kv_end_process() {
    local pid=$1 i kept=()
    for i in "${KV_PIDS[@]}"; do [ "$i" = "$pid" ] || kept+=("$i"); done
    KV_PIDS=("${kept[@]}")
    kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

kv_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# kv_wait_port PORT SECONDS PID: waits until PORT accepts connections while PID lives.
kv_wait_port() {
    local port=$1 seconds=$2 pid=$3 i
    for i in $(seq $((seconds * 10))); do
        kill -0 "$pid" 2>/dev/null || return 1
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
        sleep 0.1
    done
    return 1
}

# kv_program_folder DIR CONFIG_JSON: a program folder in DIR with the build's executable,
# class library, restart program, control libraries and browser files, an empty apps/ and
# the given config.json. Fill apps/ afterwards.
kv_program_folder() {
    local dir=$1 config=$2 f
    mkdir -p "$dir/apps" "$dir/vcls"
    cp "$KV_SERVER_DIR/korvo-server" "$dir/"
    ln -s "$KV_SERVER_DIR/kvsaux.exe" "$KV_SERVER_DIR/libkorvoforms.so" "$dir/"
    for f in "$KV_SERVER_DIR"/vcls/*.dll; do ln -s "$f" "$dir/vcls/"; done
    cp -r "$KV_SERVER_DIR/dist" "$dir/dist"
    printf '%s\n' "$config" >"$dir/config.json"
}

# kv_want_descriptors COUNT WHAT: raises this shell's descriptor limit to COUNT (the server
# raises its own to the hard limit), or ends the benchmark when the hard limit is lower.
kv_want_descriptors() {
    local want=$1 hard
    hard=$(ulimit -Hn)
    if [ "$hard" != unlimited ] && [ "$hard" -lt "$want" ]; then
        echo "$(basename "$0"): $2 need $want descriptors; the hard limit is $hard" >&2
        exit 2
    fi
    ulimit -n "$want"
}

# kv_start_server DIR PORT [COMMAND...]: starts DIR/korvo-server on PORT, under COMMAND when
# given (a profiler, which makes the start slow); sets KV_SERVER_PID.
kv_start_server() {
    local dir=$1 port=$2 wait=20
    shift 2
    [ $# -gt 0 ] && wait=120
    mkdir -p "$KV_TMP/xdg" && chmod 700 "$KV_TMP/xdg"
    (cd "$dir" && exec env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
        XDG_RUNTIME_DIR="$KV_TMP/xdg" "$@" ./korvo-server "$port" </dev/null >>"$KV_TMP/server.log" 2>&1) &
    KV_SERVER_PID=$!
    KV_PIDS+=("$KV_SERVER_PID")
    if ! kv_wait_port "$port" "$wait" "$KV_SERVER_PID"; then
        echo "korvo-server${*:+ under $1} did not listen on $port:" >&2
        tail -20 "$KV_TMP/server.log" >&2
        exit 1
    fi
}

# kv_rss_kb PID: resident size in kB.
kv_rss_kb() {
    awk '/^VmRSS:/ {print $2}' "/proc/$1/status"
}

# kv_wrk CONNECTIONS URL [LUA_SCRIPT]: one wrk thread for KV_WRK_SECONDS; prints requests per
# second and the number of requests, or fails when any answer was not 2xx or any socket failed.
kv_wrk() {
    local conns=$1 url=$2 script=${3:-} out
    local args=(-t1 -c"$conns" -d"${KV_WRK_SECONDS}s" --timeout 2s)
    [ -n "$script" ] && args+=(-s "$script")
    out=$(timeout $((KV_WRK_SECONDS + 10)) wrk "${args[@]}" "$url") || {
        echo "wrk failed on $url:" >&2; echo "$out" >&2; return 1; }
    if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
        echo "wrk saw failed answers on $url:" >&2; echo "$out" >&2; return 1
    fi
    awk '/requests in/ {n = $1} /^Requests\/sec:/ {r = $2} END {printf "%.0f %d\n", r, n}' <<<"$out"
}

# kv_cpu_ticks PID: user and system time the process has used, in clock ticks.
kv_cpu_ticks() {
    awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$1/stat"
}

# kv_measure CONNECTIONS URL [LUA_SCRIPT]: kv_wrk against the server, printing requests per
# second and the server's CPU time per request in microseconds; on a busy machine the CPU
# figure moves far less than the rate.
kv_measure() {
    local before after out
    before=$(kv_cpu_ticks "$KV_SERVER_PID")
    out=$(kv_wrk "$@")
    after=$(kv_cpu_ticks "$KV_SERVER_PID")
    awk -v o="$out" -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" 'BEGIN {
        split(o, f, " "); printf "%s %.0f\n", f[1], (f[2] > 0 ? t * 1e6 / hz / f[2] : 0) }'
}

# kv_config [EXPIRE]: a config.json for a benchmark folder: an SQLite database in the folder
# (the pages get a pooled connection), no night restart, pages that live EXPIRE seconds.
kv_config() {
    printf '{"port": 1, "resource": 0, "third": "", "nightrestart": false, "expire": %s,\n' "${1:-600}"
    printf ' "connectionstring": "DriverID=SQLite;Server=;Database=korvo.db;User_Name=;Password=;"}\n'
}

# kv_field LINE N: the Nth word of a driver's line.
kv_field() {
    awk -v n="$2" '{ print $n }' <<<"$1"
}

# kv_mb KB [DECIMALS]: kB as MB with DECIMALS places (1); anything not a number as it is.
kv_mb() {
    awk -v k="$1" -v d="${2:-1}" 'BEGIN { if (k ~ /^-?[0-9]+$/) printf "%.*f", d, k / 1024; else print k }'
}

# kv_row LABEL VALUE...: one line of a figures table.
kv_row() {
    printf '  %-34s' "$1"
    shift
    printf ' %12s' "$@"
    printf '\n'
}
