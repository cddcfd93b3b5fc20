#!/usr/bin/env bash
# Builds wobbleweave and runs it. On a desktop with SDL2 installed it opens a
# full-screen window; otherwise it draws in this terminal.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
need cmake g++ make pkg-config
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DWOBBLE_NO_TESTS=ON >/dev/null
cmake --build build-run -j"$(nproc)" --target wobbleweave >/dev/null
exec build-run/wobbleweave "$@"
