#!/usr/bin/env bash
# Times launching the already built program through scripts/run, as a user
# does, on a private virtual X server: from the command to its main window
# shown, and a second launch that hands a picture to the open window, until
# it returns. Each round starts from a closed program; the first launch only
# warms up (it may still build). Needs Xvfb and xdotool (scripts/install-deps
# --screenshot).
# Usage: bench/relaunch_bench.sh [rounds, default 3]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds=${1:-3}
scratch=$(mktemp -d)
display=:$((100 + $$ % 100))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
program=
cleanup() {
    if [ -n "$program" ]; then kill "$program" 2>/dev/null || true; fi
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
# A private settings folder and instance socket: the bench never meets a
# program the user has open.
mkdir -m 700 "$scratch/runtime"
export DISPLAY=$display XDG_RUNTIME_DIR=$scratch/runtime XDG_CONFIG_HOME=$scratch/config
ffmpeg -nostdin -v error -f lavfi -i color=c=teal:s=64x48 -frames:v 1 "$scratch/picture.png"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
shown() { xdotool search --onlyvisible --name '^PlumoxEdit$' >/dev/null 2>&1; }

for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
echo "load: $(cat /proc/loadavg), $(nproc) cores"
for round in $(seq 0 "$rounds"); do
    start=$(now)
    bash "$root/scripts/run" >/dev/null 2>&1 &
    program=$!
    until shown; do sleep 0.01; done
    launch=$(since "$start")
    start=$(now)
    bash "$root/scripts/run" "$scratch/picture.png" >/dev/null 2>&1
    handed=$(since "$start")
    kill "$program"
    wait "$program" 2>/dev/null || true
    program=
    while shown; do sleep 0.01; done
    if [ "$round" -eq 0 ]; then
        echo "warm-up: window shown after $launch s, second launch returned after $handed s"
    else
        echo "round $round: window shown after $launch s, second launch returned after $handed s"
    fi
done
