#!/usr/bin/env bash
# Times an import (inspection plus 480-pixel PNG thumbnails) of the batch
# bench's corpus of 24-megapixel JPEGs: the engine on every processor, the
# engine on one processor, and vipsthumbnail over the same files with the
# same parallelism (one process per processor, each taking its share).
#
# Usage: bench/import_bench.sh [COUNT]   (48 images by default)
# Needs: vips, vipsthumbnail, the release build.
set -euo pipefail
cd "$(dirname "$0")/.."

count="${1:-48}"
work="${BENCH_DIR:-/tmp/plumox-batch-bench}"
tool="${IMPORT_TOOL:-build/release/bench/import_assets}"
corpus="$work/corpus"

if [ ! -x "$tool" ]; then
  cmake --preset release >/dev/null
  nice cmake --build --preset release -j4 --target import_assets >/dev/null
fi
source bench/photo_corpus.sh
workers=$(nproc)
echo "corpus: $count JPEGs of $(vipsheader -f width "$corpus/IMG_0001.jpg")x$(vipsheader -f height "$corpus/IMG_0001.jpg")"
echo "machine: $workers processors, load average $(cut -d" " -f1-3 /proc/loadavg)"

printf "%-34s " "engine, $workers processors:"; "$tool" "$corpus"
printf "%-34s " "engine, 1 processor:"; taskset -c 0 "$tool" "$corpus"

out="$work/vipsthumbnail" && rm -rf "$out" && mkdir -p "$out"
start=$(date +%s.%N)
find "$corpus" -name '*.jpg' -print0 | sort -z |
  xargs -0 -P "$workers" -n $(( (count + workers - 1) / workers )) \
    vipsthumbnail -s 480 -o "$out/%s.png"
end=$(date +%s.%N)
printf "%-34s %.2f s\n" "vipsthumbnail, $workers processes:" "$(echo "$end - $start" | bc -l)"
