#!/usr/bin/env bash
# Our CPU and wake-ups a second in a tmux pane, side by side with a bare loop
# that sleeps to the same deadlines and writes as many bytes a frame (and with
# another build of the demo, to compare before and after): all of them at once,
# each in a pane of its own, measured over the same seconds, so that the
# machine's load is the same for each. Not a test. With ROUNDS, that many
# such runs in turn, each figure given as the median and the range of them.
#   bench/term_compare.sh [BUILD] [OTHER_WOBBLEWEAVE] [SECONDS] [ROUNDS]
# BUILD defaults to build/ (wobbleweave and bare_loop in it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
other=${2:-}
secs=${3:-10}
rounds=${4:-1}
sock=wwcompare-$$
trap 'tmux -L "$sock" kill-server 2>/dev/null || true' EXIT

# Starts each COMMAND in a W x H session of its own, gives each a key, and
# prints for each, over the same $secs seconds, a line: the CPU share of one
# core (schedstat), wake-ups a second (voluntary context switches: each sleep
# ends in one) and bytes a frame (wchar).
measure() {
    local w=$1 h=$2
    shift 2
    local i=0 cmd
    for cmd in "$@"; do
        tmux -L "$sock" -f /dev/null new-session -d -s "s$i" -x "$w" -y "$h" \
            "exec env -u DISPLAY -u WAYLAND_DISPLAY LANG=C.UTF-8 COLORTERM=truecolor $cmd"
        i=$((i + 1))
    done
    sleep 0.5
    local pids=() j
    for ((j = 0; j < i; j++)); do
        pids+=("$(tmux -L "$sock" display -p -t "s$j" '#{pane_pid}')")
        tmux -L "$sock" send-keys -t "s$j" a
    done
    sleep 1
    sample() {
        local p
        for p in "${pids[@]}"; do
            read -r c _ < "/proc/$p/schedstat"
            echo "$c $(awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$p/status") $(awk '/^wchar/ {print $2}' "/proc/$p/io")"
        done
    }
    local t0 t1 before after
    t0=$(date +%s.%N)
    before=$(sample)
    sleep "$secs"
    t1=$(date +%s.%N)
    after=$(sample)
    tmux -L "$sock" kill-server
    paste <(echo "$before") <(echo "$after") | awk -v t="$t0 $t1" '{
        split(t, T); s = T[2] - T[1]
        printf "%.3f %.1f %.0f\n", ($4 - $1) / s / 1e7, ($5 - $2) / s, ($6 - $3) / s / 70.086 }'
}

printf '| terminal | program | CPU (%% of one core) | wake-ups a second | bytes a frame |\n|---|---|---|---|---|\n'
for size in "160 50" "80 24"; do
    set -- $size
    # Our bytes a frame first, for the bare loop to write as many.
    read -r _ _ bytes <<< "$(secs=4 measure "$1" "$2" "$build/wobbleweave")"
    names=(wobbleweave "bare loop")
    cmds=("$build/wobbleweave" "$build/bare_loop $bytes")
    if [ -n "$other" ]; then
        names+=("$other")
        cmds+=("$other")
    fi
    # Each line: the round, the program's index, CPU, wake-ups, bytes.
    all=$(for ((r = 0; r < rounds; r++)); do
        measure "$1" "$2" "${cmds[@]}" | awk -v r=$r '{ print r, NR - 1, $0 }'
    done)
    # The median of a column's values with their range ("0.30 (0.27–0.37)").
    summary() {
        sort -g | awk '{ v[NR] = $1 } END {
            m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf (NR > 1 ? "%s (%s–%s)" : "%s"), m, v[1], v[NR] }'
    }
    for k in "${!names[@]}"; do
        printf '| %s × %s | %s | %s | %s | %s |\n' "$1" "$2" "${names[$k]}" \
            "$(awk -v k=$k '$2 == k { print $3 }' <<< "$all" | summary)" \
            "$(awk -v k=$k '$2 == k { print $4 }' <<< "$all" | summary)" \
            "$(awk -v k=$k '$2 == k { print $5 }' <<< "$all" | summary)"
    done
    ratio=$(awk '$2 == 0 { a[$1] = $3 } $2 == 1 { b[$1] = $3 } END {
        for (r in a) printf "%.2f\n", a[r] / b[r] }' <<< "$all" | summary)
    printf '| %s × %s | wobbleweave / bare loop | %s × | | |\n' "$1" "$2" "$ratio"
done
