#!/usr/bin/env bash
# Resident memory of the application around a batch of COUNT 24-megapixel
# JPEGs (300 by default): at start, after the import, at its peak while
# converting them to JPEG, and after "Clear All". Uses app_memory of the
# release build; the photos are hard links to four generated pictures.
#
# Usage: bench/app_memory.sh [COUNT]
# Needs: vips, the release build.
set -euo pipefail
cd "$(dirname "$0")/.."

total="${1:-300}"
work="${BENCH_DIR:-/tmp/plumox-batch-bench}"
tool="${MEMORY_TOOL:-build/release/bench/app_memory}"

if [ ! -x "$tool" ]; then
  cmake --preset release >/dev/null
  nice cmake --build --preset release -j3 --target app_memory >/dev/null
fi
count=4
source bench/photo_corpus.sh
photos="$work/memory-$total" && rm -rf "$photos" && mkdir -p "$photos"
for i in $(seq 1 "$total"); do
  ln "$corpus/$(printf 'IMG_%04d.jpg' $(( (i - 1) % 4 + 1 )))" "$photos/$(printf 'IMG_%04d.jpg' "$i")"
done
QT_QPA_PLATFORM=offscreen "$tool" "$photos"
rm -rf "$photos"
