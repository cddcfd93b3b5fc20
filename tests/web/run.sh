#!/usr/bin/env bash
# The browser build in Chromium: run.sh FRAMES TABLES WEB NODE OUT, with the
# native wobbleframes and tables tools; the browser build in WEB (brought up to
# date first by scripts/web.sh: CMake knows what changed), playwright-core in
# NODE, pictures of a failure in OUT. Exit 77: skipped, with one line saying why.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
reference=$1
tables=$2
web=$3
node=$4
out=$5
skip() { echo "SKIPPED: $*" >&2; exit 77; }

chromium=$(command -v chromium || true)
[ -n "$chromium" ] || skip "Debian's chromium is not installed (apt-get install chromium)"
command -v emcmake >/dev/null || skip "Debian's emscripten is not installed (apt-get install emscripten)"
"$here/playwright.sh" "$node"
site=$("$root/scripts/web.sh" "$web" | tail -n 1)

mkdir -p "$out/check"
cp "$site/../check/tables.js" "$site/../check/tables.wasm" "$out/check/"
WOBBLE_NODE=$node exec node "$here/browser.mjs" "$chromium" "$site" "$out" "$reference" "$tables"
