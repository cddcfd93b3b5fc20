#!/usr/bin/env bash
# The browser build in Chromium: run.sh FRAMES TABLES OUTDIR, with the native
# wobbleframes and tables tools. Builds the site (scripts/web.sh) when it is missing
# or older than its sources, and the tables tool for the browser into OUTDIR;
# installs playwright-core into tests/web/node_modules. Exit 77: skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
reference=$1
tables=$2
out=$3
skip() { echo "SKIPPED: $*" >&2; exit 77; }

chromium=$(command -v chromium || true)
[ -n "$chromium" ] || skip "Debian's chromium is not installed (apt-get install chromium)"
command -v em++ >/dev/null || skip "Debian's emscripten is not installed (apt-get install emscripten)"
command -v npm >/dev/null || skip "npm is not installed (apt-get install npm)"

# True when $1 is missing or older than any source of the browser build or $2 ...
stale() {
    local target=$1 p=$root/platform
    shift
    [ ! -f "$target" ] || [ -n "$(find "$root"/program "$root"/figure "$root"/raster \
        "$p"/services.h "$p"/device.h "$p"/vga.h "$p"/vga.cpp "$p"/web.cpp "$p"/pckeys.h \
        "$p"/pckeys.cpp "$p"/scale.h "$p"/scale.cpp "$@" \
        -newer "$target" -print -quit)" ]
}

site=$root/build-web/site
if stale "$site/wobbleweave.wasm" "$root/web" "$root/scripts/web.sh"; then
    "$root/scripts/web.sh" >/dev/null
fi

node -e 'require("acorn")' 2>/dev/null || export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
mkdir -p "$out/check"
if stale "$out/check/tables.wasm" "$here/tables.cpp" "$here/run.sh"; then
    em++ -std=c++20 -O2 -Wall -Wextra -ffp-contract=off -I"$root" \
        "$here/tables.cpp" "$root"/figure/wave_table.cpp "$root"/figure/trail.cpp \
        "$root"/raster/line.cpp "$root"/platform/vga.cpp "$root"/platform/web.cpp \
        "$root"/platform/pckeys.cpp "$root"/platform/scale.cpp \
        -sASYNCIFY -sENVIRONMENT=web -sINVOKE_RUN=0 -sEXPORTED_RUNTIME_METHODS=callMain \
        -o "$out/check/tables.js"
fi

pinned=$(node -p 'require(process.argv[1]).dependencies["playwright-core"]' "$here/package.json")
installed=$(node -p 'try { require(process.argv[1]).version } catch { "" }' \
            "$here/node_modules/playwright-core/package.json")
if [ "$installed" != "$pinned" ]; then
    (cd "$here" && npm install --no-audit --no-fund --no-package-lock >&2) ||
        skip "playwright-core $pinned could not be installed from npm"
fi

exec node "$here/browser.mjs" "$chromium" "$site" "$out" "$reference" "$tables"
