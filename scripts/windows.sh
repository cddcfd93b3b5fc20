#!/usr/bin/env bash
# Builds the Windows version, FOLDER/wobbleweave.exe (FOLDER: the first argument,
# else build-windows): the demo's own sources and platform/windows/ cross-built
# with Debian's MinGW-w64 (the toolchain file scripts/mingw.cmake), linked
# statically, so that the one file runs on Windows 10 or 11 without a DLL
# beside it. As root it first installs the cross compiler. Prints the .exe's
# path last.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need cmake make g++-mingw-w64-x86-64-posix
out=${1:-build-windows}
deps "$out"
mkdir -p "$out"
cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$PWD/scripts/mingw.cmake" -DCMAKE_BUILD_TYPE=Release \
    >"$out/configure.log" 2>&1 || { cat "$out/configure.log" >&2; exit 1; }
cmake --build "$out" -j"$(nproc)"
echo "$out/wobbleweave.exe"
