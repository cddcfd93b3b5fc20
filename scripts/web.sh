#!/usr/bin/env bash
# Builds the browser version with Emscripten (emcmake cmake) into build-web/:
# the site in build-web/site/ (index.html, wobbleweave.js, wobbleweave.wasm) for
# any static file server, whose path is the last line printed.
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
mkdir -p build-web
emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release >build-web/configure.log 2>&1 ||
    { cat build-web/configure.log >&2; exit 1; }
cmake --build build-web -j"$(nproc)"
echo build-web/site
