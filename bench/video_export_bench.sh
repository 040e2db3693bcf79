#!/usr/bin/env bash
# Times the video export tool against the ffmpeg command line doing the same
# jobs, one run each, on generated sources:
#   1. MP4 copy trimmed to 5-15 s        vs ffmpeg -ss 5 -to 15 -i ... -c copy (edit list)
#   2. MKV (2 audio, SRT) to H.264 MP4   vs libx264 "faster" + AAC + mov_text, same bitrate
#   3. MOV 720p to HEVC MKV              vs libx265 "fast" + AAC, same bitrate
#   4. MP4 copy to MKV without audio 2   vs ffmpeg -map 0 -map -0:a:1 -c copy
#   5. MKV copy to MP4 without audio 2   vs the same into MP4
# Our tool also merges the source's tags and tracks into every export (a
# second stream copy of the output), which the ffmpeg commands do not.
#
# Usage: bench/video_export_bench.sh   (needs the release build and ffmpeg)
set -euo pipefail
cd "$(dirname "$0")/.."

work="${BENCH_DIR:-/tmp/plumox-video-bench}"
tool=build/release/bench/video_export
if [ ! -x "$tool" ]; then
  cmake --preset release >/dev/null
  nice cmake --build --preset release -j3 --target video_export >/dev/null
fi
mkdir -p "$work/src"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

src="$work/src"
if [ ! -f "$src/clip.mp4" ]; then
  printf '1\n00:00:01,000 --> 00:00:04,000\nHello\n\n2\n00:00:08,000 --> 00:00:12,000\nWorld\n' > "$src/cues.srt"
  video=(-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=20)
  tones=(-f lavfi -i sine=frequency=440:duration=20 -f lavfi -i sine=frequency=660:duration=20)
  codec=(-c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p -c:a aac)
  ff "${video[@]}" "${tones[@]}" -map 0 -map 1 -map 2 "${codec[@]}" "$src/clip.mp4"
  ff "${video[@]}" "${tones[@]}" -i "$src/cues.srt" -map 0 -map 1 -map 2 -map 3 "${codec[@]}" \
     -c:s srt "$src/subtitled.mkv"
  ff "${video[@]}" "${tones[@]}" -map 0 -map 1 -map 2 "${codec[@]}" "$src/two.mkv"
  ff -f lavfi -i testsrc2=size=1280x720:rate=30:duration=20 -f lavfi -i sine=frequency=440:duration=20 \
     "${codec[@]}" "$src/wide.mov"
fi

echo "machine: $(nproc) processors, load average $(cut -d" " -f1-3 /proc/loadavg)"
seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }

run() { # name, our options..., --, ffmpeg arguments...
  local name=$1; shift
  local ours=() theirs=()
  while [ "$1" != "--" ]; do ours+=("$1"); shift; done; shift
  theirs=("$@")
  rm -rf "$work/out" && mkdir -p "$work/out"
  local a b
  a=$(seconds "$tool" --dest "$work/out" "${ours[@]}")
  b=$(seconds ffmpeg -nostdin -hide_banner -loglevel error -y "${theirs[@]}")
  printf '%-34s video_export %6.2f s   ffmpeg %6.2f s   ratio %.2f\n' "$name" "$a" "$b" \
    "$(echo "$a / $b" | bc -l)"
}

h264_rate=$((1920 * 1080 * 30 * 16 / 100))
hevc_rate=$((1280 * 720 * 30 * 10 / 100))
run "MP4 copy trimmed 5-15 s" --trim 5:15 "$src/clip.mp4" -- \
  -ss 5 -to 15 -i "$src/clip.mp4" -map 0 -c copy "$work/out/ff1.mp4"
run "MKV+SRT to H.264 MP4" --mode h264 --container mp4 "$src/subtitled.mkv" -- \
  -i "$src/subtitled.mkv" -map 0 -c:v libx264 -preset faster -b:v $h264_rate -c:a aac -b:a 192k \
  -c:s mov_text "$work/out/ff2.mp4"
run "MOV 720p to HEVC MKV" --mode hevc --container mkv --resolution 720p "$src/wide.mov" -- \
  -i "$src/wide.mov" -c:v libx265 -preset fast -b:v $hevc_rate -x265-params log-level=error \
  -c:a aac -b:a 192k "$work/out/ff3.mkv"
run "MP4 copy to MKV without audio 2" --container mkv --exclude-track "audio 2" "$src/clip.mp4" -- \
  -i "$src/clip.mp4" -map 0 -map -0:a:1 -c copy "$work/out/ff4.mkv"
run "MKV copy to MP4 without audio 2" --container mp4 --exclude-track "audio 2" "$src/two.mkv" -- \
  -i "$src/two.mkv" -map 0 -map -0:a:1 -c copy "$work/out/ff5.mp4"
