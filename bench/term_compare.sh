#!/usr/bin/env bash
# Our CPU and wake-ups a second in a tmux pane, side by side with a bare loop
# that sleeps to the same deadlines and writes as many bytes a frame (and with
# another build of the demo, to compare before and after). Not a test.
#   bench/term_compare.sh [BUILD] [OTHER_WOBBLEWEAVE] [SECONDS]
# BUILD defaults to build/ (wobbleweave and bare_loop in it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
other=${2:-}
secs=${3:-10}
sock=wwcompare-$$
trap 'tmux -L "$sock" kill-server 2>/dev/null || true' EXIT

# Runs COMMAND in a W x H pane for $secs seconds after a key; prints the CPU
# share of one core (schedstat), wake-ups a second (voluntary context
# switches: each sleep ends in one) and bytes a frame (wchar).
measure() {
    local w=$1 h=$2 cmd=$3
    tmux -L "$sock" -f /dev/null new-session -d -x "$w" -y "$h" \
        "exec env -u DISPLAY -u WAYLAND_DISPLAY LANG=C.UTF-8 COLORTERM=truecolor $cmd"
    sleep 0.5
    local pid
    pid=$(tmux -L "$sock" display -p '#{pane_pid}')
    tmux -L "$sock" send-keys a
    sleep 1
    local c0 c1 r0 r1
    read -r c0 _ < "/proc/$pid/schedstat"
    r0=$(awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$pid/status")
    local b0 t0 t1
    b0=$(awk '/^wchar/ {print $2}' "/proc/$pid/io")
    t0=$(date +%s.%N)
    sleep "$secs"
    t1=$(date +%s.%N)
    read -r c1 _ < "/proc/$pid/schedstat"
    r1=$(awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$pid/status")
    local b1
    b1=$(awk '/^wchar/ {print $2}' "/proc/$pid/io")
    tmux -L "$sock" kill-server
    awk -v t="$t0 $t1" -v c="$c0 $c1" -v r="$r0 $r1" -v b="$b0 $b1" 'BEGIN {
        split(t, T); split(c, C); split(r, R); split(b, B); s = T[2] - T[1]
        printf "%.3f %.1f %.0f\n", (C[2] - C[1]) / s / 1e7, (R[2] - R[1]) / s, (B[2] - B[1]) / s / 70.086 }'
}

printf '| terminal | program | CPU (%% of one core) | wake-ups a second | bytes a frame |\n|---|---|---|---|---|\n'
for size in "160 50" "80 24"; do
    set -- $size
    read -r cpu wake bytes <<< "$(measure "$1" "$2" "$build/wobbleweave")"
    printf '| %s × %s | wobbleweave | %s | %s | %s |\n' "$1" "$2" "$cpu" "$wake" "$bytes"
    if [ -n "$other" ]; then
        read -r ocpu owake obytes <<< "$(measure "$1" "$2" "$other")"
        printf '| %s × %s | %s | %s | %s | %s |\n' "$1" "$2" "$other" "$ocpu" "$owake" "$obytes"
    fi
    read -r bcpu bwake bbytes <<< "$(measure "$1" "$2" "$build/bare_loop $bytes")"
    printf '| %s × %s | bare loop | %s | %s | %s |\n' "$1" "$2" "$bcpu" "$bwake" "$bbytes"
    awk -v a="$cpu" -v b="$bcpu" -v w="$1 × $2" 'BEGIN { printf "| %s | wobbleweave / bare loop | %.2f × | | |\n", w, a / b }'
done
