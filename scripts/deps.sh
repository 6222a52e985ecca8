#!/usr/bin/env bash
# Installs what the build, the tests and the server need, and only what is missing.
#   deps.sh          build and test dependencies (nginx, and curl for HTTP/2: the tests of
#                    docs/korvo-nginx.conf)
#   deps.sh bench    also the load tools of the benchmarks
#   deps.sh fuzz     also clang and its libFuzzer runtime, for the fuzz targets
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config qt6-base-dev libboost1.81-dev libsqlite3-dev
          rapidjson-dev libmimalloc-dev libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth
          iproute2 chromium fonts-dejavu-core python3 clang-format git nginx openssl curl)
# Node.js may come from elsewhere than Debian's packages; only a missing one is installed.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
if [ "${1:-}" = bench ]; then packages+=(wrk valgrind); fi
if [ "${1:-}" = fuzz ]; then packages+=(clang libclang-rt-14-dev); fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "deps: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm retries an unreachable registry for many minutes, silently, and a stop by SIGTERM does
# not end it: the registry is asked once, briefly, before anything is installed from it.
npm_registry_checked=""
need_npm_registry() {
    [ -n "$npm_registry_checked" ] && return
    if ! timeout -s KILL 30 npm ping --fetch-retries=0 --fetch-timeout=10000 >/dev/null 2>&1; then
        echo "deps: $1 needs packages from the npm registry ($(npm config get registry)), which" \
             "cannot be reached from here: run 'make deps' where it can be (not inside" \
             "scripts/isolated), then run this again" >&2
        exit 1
    fi
    npm_registry_checked=1
}

# Browser-side libraries for the page script and the browser tests.
for dir in web tests/browser; do
    # npm writes node_modules/.package-lock.json only when an install finishes; an older one
    # than the lock file means the pinned versions changed since.
    if [ -f "$dir/package.json" ] && { [ ! -f "$dir/node_modules/.package-lock.json" ] ||
        [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; }; then
        need_npm_registry "$dir"
        echo "deps: npm install in $dir"
        (cd "$dir" && timeout -s KILL 1800 npm install --no-audit --no-fund --loglevel=error)
    fi
done
