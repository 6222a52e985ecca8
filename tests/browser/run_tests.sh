#!/usr/bin/env bash
# Runs the browser tests (every *.test.js here, each file in a process of its own, side by side)
# with node's test runner. Exits 77, which CTest counts as skipped, when node, the npm packages
# or Debian's Chromium are missing; on CI (CI=true), where scripts/deps.sh installs them, a
# missing piece fails instead.
set -euo pipefail
cd "$(dirname "$0")"

missing=()
command -v node >/dev/null 2>&1 || missing+=("node")
[ -d node_modules/playwright-core ] || missing+=("tests/browser/node_modules (run scripts/deps.sh)")
[ -x /usr/bin/chromium ] || missing+=("/usr/bin/chromium (Debian package chromium)")
[ -f "${KORVO_SERVER_DIR:-}/dist/vue.js" ] ||
    missing+=("dist/vue.js in the program folder (web/node_modules: run scripts/deps.sh)")

if [ ${#missing[@]} -gt 0 ]; then
    if [ "${CI:-}" = true ]; then
        echo "browser tests cannot run, missing: ${missing[*]}" >&2
        exit 1
    fi
    echo "browser tests SKIPPED, missing: ${missing[*]}"
    exit 77
fi

# The live-page tests start the real server, which broadcasts: they run in a private network
# namespace (make test runs ctest in one already).
if [ "${KORVO_ISOLATED:-}" != 1 ]; then
    repo="$(cd ../.. && pwd)"
    isolated="$repo/../shared/tools/isolated"
    [ -x "$isolated" ] || isolated="$repo/scripts/isolated"
    exec "$isolated" node --test ./*.test.js
fi
exec node --test ./*.test.js
