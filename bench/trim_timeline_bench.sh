#!/bin/sh
# Times the trim timeline's strip, zoom and key-repeat stepping on a 10-minute
# 1080p H.264 file as MP4 and as Matroska (made once in /tmp, shared with the
# frame navigator bench).
# Usage: bench/trim_timeline_bench.sh [build folder, default build/release]
set -eu
build=${1:-build/release}
folder=/tmp/corvane-frame-bench
mkdir -p "$folder"
mp4=$folder/navigator-1080p-10min.mp4
mkv=$folder/navigator-1080p-10min.mkv
if [ ! -f "$mp4" ]; then
    ffmpeg -nostdin -v error -y \
        -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=600 \
        -f lavfi -i sine=frequency=440:sample_rate=48000:duration=600 \
        -c:v libx264 -threads 2 -preset ultrafast -x264-params keyint=125:min-keyint=125:scenecut=0:bframes=2 \
        -c:a aac -b:a 96k "$folder/partial.mp4"
    mv "$folder/partial.mp4" "$mp4"
fi
if [ ! -f "$mkv" ]; then
    ffmpeg -nostdin -v error -y -i "$mp4" -c copy "$folder/partial.mkv"
    mv "$folder/partial.mkv" "$mkv"
fi
echo "load: $(cat /proc/loadavg), $(nproc) cores"
"$build/bench/app_trim_timeline" "$mp4" "$mkv"
