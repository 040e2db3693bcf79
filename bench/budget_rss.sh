#!/usr/bin/env bash
# Peak resident memory of two batches that hold more than 4 bytes per source
# pixel, to set against the pixel budget (min(physical / 8, 1 GiB)): the
# batch bench's 24-megapixel JPEGs upscaled to 200 % (JPEG out), and 16-bit
# RGB PNGs (PNG out). Uses the batch tool of the release build.
#
# Usage: bench/budget_rss.sh [COUNT]   (8 images per batch by default)
# Needs: vips, /usr/bin/time, the release build.
set -euo pipefail
cd "$(dirname "$0")/.."

count="${1:-8}"
work="${BENCH_DIR:-/tmp/plumox-batch-bench}"
tool="${BATCH_TOOL:-build/release/bench/batch_convert}"

if [ ! -x "$tool" ]; then
  cmake --preset release >/dev/null
  nice cmake --build --preset release -j3 --target batch_convert >/dev/null
fi
source bench/photo_corpus.sh
deep="$work/deep" && rm -rf "$deep" && mkdir -p "$deep"
vips resize "$corpus/IMG_0001.jpg" "$work/small.v" 0.6667
vips colourspace "$work/small.v" "$work/deep.v" rgb16
vips pngsave "$work/deep.v" "$deep/deep-1.png" --compression 1
for i in $(seq 2 "$count"); do cp "$deep/deep-1.png" "$deep/deep-$i.png"; done
upscale="$work/upscale" && rm -rf "$upscale" && mkdir -p "$upscale"
for i in $(seq 1 "$count"); do cp "$corpus/$(printf 'IMG_%04d.jpg' "$i")" "$upscale/"; done
echo "machine: $(nproc) processors, load average $(cut -d" " -f1-3 /proc/loadavg)"

run() {
  local name="$1"; shift
  local out="$work/out-$name" && rm -rf "$out" && mkdir -p "$out"
  /usr/bin/time -v "$tool" --dest "$out" "$@" 2>"$work/$name.time" | tail -1
  printf "%-28s peak RSS %s kB\n" "$name:" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/$name.time")"
}
run upscale --format public.jpeg --resize percentage=200 --upscale "$upscale"
run deep --format public.png "$deep"
