#!/usr/bin/env bash
# The browser build in Chromium: run.sh WEBBUILD FRAMES TABLES OUTDIR, with the
# browser build's folder (scripts/web.sh makes it; its site/ and check/) and the
# native wobbleframes and tables tools; pictures of a failure go into OUTDIR.
# Exit 77: skipped, with one line saying why.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
web=$1
reference=$2
tables=$3
out=$4
skip() { echo "SKIPPED: $*" >&2; exit 77; }

chromium=$(command -v chromium || true)
[ -n "$chromium" ] || skip "Debian's chromium is not installed (apt-get install chromium)"
[ -f "$web/site/wobbleweave.wasm" ] && [ -f "$web/check/tables.wasm" ] ||
    skip "no browser build in $web (scripts/web.sh makes it; needs emscripten)"
"$here/playwright.sh"

mkdir -p "$out/check"
cp "$web/check/tables.js" "$web/check/tables.wasm" "$out/check/"
exec node "$here/browser.mjs" "$chromium" "$web/site" "$out" "$reference" "$tables"
