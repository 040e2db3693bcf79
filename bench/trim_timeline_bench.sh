#!/bin/sh
# Times the trim timeline's strip, zoom and key-repeat stepping on a 10-minute
# 1080p H.264 file (a key frame every 5 s) as MP4 and as Matroska (made once
# in /tmp, shared with the frame navigator bench), and beside it the floor:
# ffmpeg decoding the 16 key frames the MP4 strip shows, in one process.
# Usage: bench/trim_timeline_bench.sh [build folder, default build/release]
set -eu
build=${1:-build/release}
folder=/tmp/corvane-frame-bench
mkdir -p "$folder"
mp4=$folder/navigator-1080p-10min.mp4
mkv=$folder/navigator-1080p-10min.mkv
duration=600
keyInterval=5
if [ ! -f "$mp4" ]; then
    ffmpeg -nostdin -v error -y \
        -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=$duration \
        -f lavfi -i sine=frequency=440:sample_rate=48000:duration=$duration \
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

# The floor: the key frame nearest the middle of each sixteenth (the earlier
# of two as near), each read through the concat demuxer between its own time
# and the next frame's, decoded (key frames only) and scaled to 240 wide.
list=$folder/strip-key-frames.txt
: >"$list"
cell=0
while [ $cell -lt 16 ]; do
    awk -v i=$cell -v d=$duration -v g=$keyInterval -v f="$mp4" 'BEGIN {
        t = (i + 0.5) * d / 16; before = int(t / g) * g; after = before + g
        k = (after - t < t - before) ? after : before
        printf "file '\''%s'\''\ninpoint %s\noutpoint %s\n", f, k, k + 0.04 }' >>"$list"
    cell=$((cell + 1))
done
for round in 1 2 3; do
    /usr/bin/time -f "floor round $round (ffmpeg, the 16 key frames in one process): %e s (%U s user + %S s system of CPU)" \
        ffmpeg -nostdin -v error -skip_frame nokey -f concat -safe 0 -i "$list" \
        -an -vf scale=240:-2 -f null -
done
