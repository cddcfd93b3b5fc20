#!/usr/bin/env bash
# Builds wobbleweave and runs it. With a display and SDL2 it opens a full-screen
# window; otherwise it draws in this terminal. As root it first installs what is
# missing (cmake, g++, make, pkg-config, xxHash; SDL2 too when a display is named).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
need cmake g++ make pkg-config libxxhash-dev
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then want "a full-screen window" libsdl2-dev; fi
deps build-run
# Configure's own lines on standard error: what is built and what the rest needs.
mkdir -p build-run
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >build-run/configure.log ||
    { cat build-run/configure.log >&2; exit 1; }
cmake --build build-run -j"$(nproc)" --target wobbleweave >/dev/null
exec build-run/wobbleweave "$@"
