#!/usr/bin/env bash
# Installs what the tests need (Debian packages, as root), builds everything and
# runs every test: unit tests, then the same under address and undefined-behaviour
# sanitizers, then the devices in a real terminal, X server and browser.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
need cmake g++ make pkg-config libgtest-dev libbenchmark-dev python3 \
     tmux xvfb xdotool x11-apps imagemagick libsdl2-dev libpng-dev libgif-dev
want emscripten chromium
# Terminal pixels: zlib for kitty graphics; the terminals they are tested in.
need zlib1g-dev strace
want kitty xterm
command -v npm >/dev/null || want npm

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWOBBLE_NO_TESTS=OFF >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWOBBLE_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"

# The browser build, when Emscripten is installed (its tests skip otherwise).
if command -v em++ >/dev/null; then scripts/web.sh >/dev/null; fi

ctest --test-dir build-asan -L unit --output-on-failure -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
