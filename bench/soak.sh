#!/usr/bin/env bash
# soak.sh BUILD [SECONDS]: the soak run of bench/soak.py against BUILD's korvo-server for
# SECONDS of load (default 1800), then the wait until every page has expired. Run inside the
# isolated network namespace. Further options go to soak.py (soak.py --help).
set -euo pipefail
if [ "${KORVO_ISOLATED:-}" != 1 ]; then
    echo "$(basename "$0"): run inside the isolated network namespace: the server broadcasts" >&2
    exit 2
fi
if [ $# -lt 1 ]; then
    echo "usage: $(basename "$0") BUILD [SECONDS] [soak.py options]" >&2
    exit 2
fi
build=$1
seconds=${2:-1800}
shift $(($# < 2 ? $# : 2))
# The load, the wait for expiry and the server's start and stop, with room to spare.
exec timeout --signal=TERM $((seconds + 300)) \
    python3 "$(dirname "$0")/soak.py" --build "$build" --duration "$seconds" "$@"
