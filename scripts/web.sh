#!/usr/bin/env bash
# Builds the browser version with Emscripten into build-web/site/: index.html,
# wobbleweave.js and wobbleweave.wasm, for any static file server.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v em++ >/dev/null; then
    echo "web.sh: em++ not found (Debian package: emscripten)" >&2
    exit 1
fi
# Emscripten's JavaScript passes need acorn, which Debian installs for its own Node.js.
if ! node -e 'require("acorn")' 2>/dev/null; then
    export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
fi
site=build-web/site
mkdir -p "$site"
# The demo's own sources, as in the native build, with the browser device.
em++ -std=c++20 -O2 -Wall -Wextra -ffp-contract=off -I. \
    program/main.cpp figure/wave_table.cpp figure/trail.cpp raster/line.cpp \
    platform/vga.cpp platform/pckeys.cpp platform/scale.cpp platform/web.cpp \
    -sASYNCIFY -sENVIRONMENT=web -o "$site/wobbleweave.js"
cp web/index.html "$site/index.html"
echo "$site"
