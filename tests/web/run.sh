#!/usr/bin/env bash
# The browser build in Chromium: run.sh FRAMES TABLES OUTDIR, with the native
# wobbleframes and tables tools; pictures of a failure go into OUTDIR. Brings the
# browser build up to date first (scripts/web.sh: CMake knows what changed).
# Exit 77: skipped, with one line saying why.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
reference=$1
tables=$2
out=$3
skip() { echo "SKIPPED: $*" >&2; exit 77; }

chromium=$(command -v chromium || true)
[ -n "$chromium" ] || skip "Debian's chromium is not installed (apt-get install chromium)"
command -v emcmake >/dev/null || skip "Debian's emscripten is not installed (apt-get install emscripten)"
"$here/playwright.sh"
site=$root/$("$root/scripts/web.sh" | tail -n 1)

mkdir -p "$out/check"
cp "$site/../check/tables.js" "$site/../check/tables.wasm" "$out/check/"
exec node "$here/browser.mjs" "$chromium" "$site" "$out" "$reference" "$tables"
