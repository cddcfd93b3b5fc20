#!/usr/bin/env bash
# Measures wobbleweave animating in a 160 x 50 terminal (a tmux pane of its own
# server). First 10 s untouched: its CPU time (from /proc/PID/schedstat, in ns)
# as a share of one core. Then 10 s under strace: the rate of the retraces it
# waits for, one a segment of the trail (frames whose cells did not change are
# not written, so writes alone would undercount), and the bytes it writes.
# Not a test: run it by hand.   bench/term_measure.sh [path/to/wobbleweave] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need tmux strace
prog=$(realpath "${1:-build-term/wobbleweave}")
secs=${2:-10}
sock=wwmeasure-$$
trace=$(mktemp)
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -f "$trace"' EXIT

tmux -L "$sock" -f /dev/null new-session -d -x 160 -y 50 \
    "exec env -u DISPLAY -u WAYLAND_DISPLAY LANG=C.UTF-8 COLORTERM=truecolor '$prog'"
sleep 0.5
pid=$(tmux -L "$sock" display -p '#{pane_pid}')
server=$(tmux -L "$sock" display -p '#{pid}')
tmux -L "$sock" send-keys a
sleep 1

cpu() { awk '{print $1}' "/proc/$1/schedstat"; }
t0=$(date +%s.%N); c0=$(cpu "$pid"); s0=$(cpu "$server")
sleep "$secs"
t1=$(date +%s.%N); c1=$(cpu "$pid"); s1=$(cpu "$server")
awk -v t="$t0 $t1" -v c="$c0 $c1" -v s="$s0 $s1" 'BEGIN {
    split(t, T); split(c, C); split(s, S); secs = T[2] - T[1]
    printf "over %.2f s at 160 x 50: CPU %.2f %% of one core (the tmux server %.2f %%)\n",
        secs, (C[2] - C[1]) / secs / 1e7, (S[2] - S[1]) / secs / 1e7 }'
timeout -s INT "$secs" strace -p "$pid" -e trace=ppoll,write -e signal=none -ttt -s 0 -o "$trace" 2>/dev/null || true
tmux -L "$sock" send-keys q
# Each wait ends at its retrace: the call's time plus its timeout. Distinct
# retraces waited for are the segments drawn.
awk '/ppoll\(/ && !/tv_sec=0, tv_nsec=0}/ {
        match($0, /tv_sec=[0-9]+, tv_nsec=[0-9]+/); split(substr($0, RSTART, RLENGTH), v, /[=,]/)
        d = $1 + v[2] + v[4] / 1e9
        if (!n || d - last > 0.002) { if (!n++) first = d; last = d } }
     /write\(1,/ { w++; bytes += $NF }
     END { rate = (n - 1) / (last - first)
           printf "retraces waited for: %d in %.4f s = %.3f segments a second (%+.3f %% from 70.086)\n",
               n, last - first, rate, 100 * (rate / 70.086 - 1)
           printf "frames written: %d, %.0f bytes a frame written\n", w, bytes / w }' "$trace"
