#!/usr/bin/env bash
# Builds the DOS version, FOLDER/WOBBLE.COM (FOLDER: the first argument, else
# build-dos): the demo's own sources and platform/dos/dos.cpp compiled by the
# host's g++ as 16-bit real-mode code for a 386 (-m16), linked at 100h by
# platform/dos/com.ld. Prints the file's path last.
# DOS_OPT overrides the optimisation flag (-Os), for comparisons.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need g++ binutils
out=${1:-build-dos}
mkdir -p "$out"
# i386 only: no cmov or endbr32. Freestanding, with the few headers of
# platform/dos/include; putpixel inline in the line loop. Each float variable
# rounded to its type (x87 excess precision would change the tables), no fused
# multiply-add.
flags=(-std=c++20 -m16 -march=i386 "${DOS_OPT:--Os}" -Wall -Wextra
       -ffreestanding -nostdinc -isystem platform/dos/include -I.
       -fno-pic -fno-pie -fcf-protection=none -fno-stack-protector
       -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables
       -ffp-contract=off -ffloat-store
       -include platform/dos/putpixel.h)
sources=(program/main.cpp figure/wave_table.cpp figure/trail.cpp raster/line.cpp
         platform/dos/dos.cpp)
objects=() jobs=()
for s in "${sources[@]}"; do
    o=$out/$(basename "${s%.cpp}").o
    g++ "${flags[@]}" -c "$s" -o "$o" & jobs+=($!)
    objects+=("$o")
done
g++ "${flags[@]}" -c platform/dos/runtime.cpp -o "$out/runtime.o" & jobs+=($!)
g++ -m16 -c platform/dos/start.S -o "$out/start.o" & jobs+=($!)
for j in "${jobs[@]}"; do wait "$j"; done
# memcpy and memset as a library: linked only where GCC calls them.
rm -f "$out/runtime.a"
ar rcs "$out/runtime.a" "$out/runtime.o"
# No libgcc: its 32-bit routines are protected-mode code. Every section must
# be one the link script places.
ld -m elf_i386 -T platform/dos/com.ld --orphan-handling=error --no-warn-rwx-segments -nostdlib \
    -o "$out/wobble.elf" "$out/start.o" "${objects[@]}" "$out/runtime.a"
objcopy -O binary "$out/wobble.elf" "$out/WOBBLE.COM"
echo "$out/WOBBLE.COM"
