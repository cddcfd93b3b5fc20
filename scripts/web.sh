#!/usr/bin/env bash
# Builds the browser version with Emscripten (emcmake cmake) into FOLDER (the
# first argument, else build-web): the site in FOLDER/site/ (index.html,
# wobbleweave.js, wobbleweave.wasm) for any static file server, whose path is
# the last line printed.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v emcmake >/dev/null; then
    echo "web.sh: emcmake not found (Debian package: emscripten)" >&2
    exit 1
fi
# Emscripten's JavaScript passes need acorn, which Debian installs for its own Node.js.
if ! node -e 'require("acorn")' 2>/dev/null; then
    export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
fi
out=${1:-build-web}
mkdir -p "$out"
emcmake cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release >"$out/configure.log" 2>&1 ||
    { cat "$out/configure.log" >&2; exit 1; }
cmake --build "$out" -j"$(nproc)"
echo "$out/site"
