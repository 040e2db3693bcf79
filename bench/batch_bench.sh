#!/usr/bin/env bash
# Times the batch tool against the libvips command line (vips thumbnail, run
# with the same parallelism through xargs -P) and ImageMagick's convert, on a
# generated corpus of photograph-like 24-megapixel JPEGs, for JPEG quality 0.8
# with the longer side at most 2048 and for WebP.
#
# Usage: bench/batch_bench.sh [COUNT]   (48 images by default)
# Needs: vips, ImageMagick (convert-im6.q16), /usr/bin/time, the release build.
set -euo pipefail
cd "$(dirname "$0")/.."

count="${1:-48}"
work="${BENCH_DIR:-/tmp/plumox-batch-bench}"
tool=build/release/bench/batch_convert
magick=$(command -v convert-im6.q16 || true)
[ -n "$magick" ] || { echo "ImageMagick is not installed (apt-get install imagemagick)"; exit 1; }

if [ ! -x "$tool" ]; then
  cmake --preset release >/dev/null
  nice cmake --build --preset release -j4 --target batch_convert >/dev/null
fi

corpus="$work/corpus"
source bench/photo_corpus.sh
echo "corpus: $count JPEGs of $(vipsheader -f width "$corpus/IMG_0001.jpg")x$(vipsheader -f height "$corpus/IMG_0001.jpg"), $(du -sh "$corpus" | cut -f1)"

echo "machine: $(nproc) processors, load average $(cut -d" " -f1-3 /proc/loadavg)"
jpeg_workers=$(( $(nproc) / 2 )); [ "$jpeg_workers" -gt 4 ] && jpeg_workers=4; [ "$jpeg_workers" -lt 1 ] && jpeg_workers=1
webp_workers=2

# xargs runs each command under its own /usr/bin/time so the largest process
# is known; the figure is per process, not the sum.
parallel() {
  local workers="$1" label="$2"; shift 2
  local rssdir="$work/$label.rssdir"; rm -rf "$rssdir"; mkdir -p "$rssdir"
  local start end
  start=$(date +%s.%N)
  find "$corpus" -name '*.jpg' -print0 | sort -z |
    RSSDIR="$rssdir" xargs -0 -P "$workers" -I{} sh -c "$*" _ {}
  end=$(date +%s.%N)
  local seconds rss
  seconds=$(echo "$end - $start" | bc -l)
  rss=$(cat "$rssdir"/* | sort -n | tail -1)
  printf "%-28s %7.2f s %7.2f images/s  peak RSS %5d MB (largest process)\n" "$label" \
    "$seconds" "$(echo "$count / $seconds" | bc -l)" "$(( rss / 1024 ))"
}

fresh() { rm -rf "$work/$1" && mkdir -p "$work/$1"; }

for format in jpeg webp; do
  if [ "$format" = jpeg ]; then
    id=public.jpeg; ext=jpg; workers=$jpeg_workers
  else
    id=org.webmproject.webp; ext=webp; workers=$webp_workers
  fi
  echo "== $format, quality 0.8, longer side 2048, $workers workers"

  fresh "engine-$format"
  "$tool" --format "$id" --quality 0.8 --resize maxLongEdge=2048 --dest "$work/engine-$format" \
    "$corpus" > "$work/engine-$format.out" 2> "$work/engine-$format.err" || true
  grep -E '^(wall|[0-9]+ completed)' "$work/engine-$format.out" | sed 's/^/batch_convert               /'
  sed 's/^/batch_convert (before)      /' "$work/engine-$format.err"

  fresh "vips-$format"
  parallel "$workers" "vips-$format" \
    "/usr/bin/time -f %M -o \"\$RSSDIR/\$(basename \"\$1\")\" vips thumbnail \"\$1\" \"$work/vips-$format/\$(basename \"\$1\" .jpg).$ext[Q=80]\" 2048"

  # The same again with libvips' threads per image matched to the engine's
  # (processors / workers), so both run the same number of threads in all.
  fresh "vips-$format-matched"
  VIPS_CONCURRENCY=$(( $(nproc) / workers )) parallel "$workers" "vips-$format-matched" \
    "/usr/bin/time -f %M -o \"\$RSSDIR/\$(basename \"\$1\")\" vips thumbnail \"\$1\" \"$work/vips-$format-matched/\$(basename \"\$1\" .jpg).$ext[Q=80]\" 2048"

  fresh "magick-$format"
  parallel "$workers" "magick-$format" \
    "/usr/bin/time -f %M -o \"\$RSSDIR/\$(basename \"\$1\")\" $magick \"\$1\" -resize 2048x2048 -quality 80 \"$work/magick-$format/\$(basename \"\$1\" .jpg).$ext\""
done
