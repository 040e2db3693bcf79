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

# The floor: for each sixteenth, the key frame nearest its middle (the earlier
# of two as near), read through the concat demuxer from its own time to half a
# frame after, decoded (key frames only) and scaled to 240 wide (timed anew,
# one after another, for the null muxer).
list=$folder/strip-key-frames.txt
ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 "$mp4" |
    awk -F, -v d=$duration -v f="$mp4" '
        $2 ~ /K/ { keys[n++] = $1 }
        END {
            for (i = 0; i < 16; i++) {
                t = (i + 0.5) * d / 16; best = keys[0]
                for (j = 1; j < n; j++) {
                    k = keys[j]
                    if ((k - t < 0 ? t - k : k - t) < (best - t < 0 ? t - best : best - t)) best = k
                }
                printf "file '\''%s'\''\ninpoint %s\noutpoint %.6f\n", f, best, best + 0.02
            }
        }' >"$list"
for round in 1 2 3; do
    /usr/bin/time -f "floor round $round (ffmpeg, the 16 key frames in one process): %e s (%U s user + %S s system of CPU)" \
        ffmpeg -nostdin -v error -skip_frame nokey -f concat -safe 0 -i "$list" \
        -an -vf scale=240:-2,setpts=N/25/TB -f null -
done
