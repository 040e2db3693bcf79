#!/usr/bin/env bash
# Measures how far the player's picture trails its sound, against ffplay on
# the same rig. Makes a 30-second film that flashes white and beeps at every
# whole second (H.264 and AAC in MP4, and the same streams remuxed into MKV),
# starts a virtual X server and a private PulseAudio server with one null
# sink, and plays the film: in the application's preview sheet (Ctrl+Shift+P,
# Space), in its trim window (the toolbar's Edit, a click on the picture,
# Space) and in ffplay. One ffmpeg records the screen (x11grab, 50 a second)
# and the sink's monitor on one clock (see record() below);
# bench/av_sync_analyse.py then prints, per run, the median, least and
# greatest offset of a flash after its beep (positive: the picture trails).
#
# Compare the players, not a figure with zero: a grab every 20 ms sees a
# flash up to 20 ms after it showed, ffmpeg's sound input dates its packets
# a little late, and the film's beeps start up to 19 ms after their seconds
# (the filter that silences the tone switches only at the start of each of
# its 1024-sample frames: 0, 2.7, 5.3 ... ms late, over again every 8 s), so
# a picture exactly on its sound reads about -9 ms here.
#
# Usage: bench/av_sync.sh [RUNS] [mp4|mkv|both]   (3 runs of the MP4 by default)
#   PLAYERS="sheet trim ffplay"  the players to measure, in this order
#   SECONDS_RECORDED=14          how long each run is recorded
#   PLUMOX_BINARY=path           another build of the program
#   KEEP=DIR                     keep the recordings in DIR
# Needs: Xvfb, xdotool, ffmpeg and ffplay, pulseaudio and pactl (apt-get
# install xvfb xdotool ffmpeg pulseaudio pulseaudio-utils), python3, the
# release build. Run it on a quiet machine: a starved player is late (the
# analyser says when the grab itself was starved).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
containers="${2:-mp4}"
[ "$containers" = both ] && containers="mp4 mkv"
players="${PLAYERS:-sheet trim ffplay}"
recorded="${SECONDS_RECORDED:-14}"
binary="${PLUMOX_BINARY:-$root/build/release/Corvane/plumoxedit}"
analyse="$root/bench/av_sync_analyse.py"
for tool in Xvfb xdotool ffmpeg ffplay pulseaudio pactl python3; do
  command -v "$tool" >/dev/null || { echo "av_sync: $tool is not installed" >&2; exit 1; }
done
if [ -z "${PLUMOX_BINARY:-}" ]; then
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target plumoxedit >/dev/null)
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# Processes still running that this script started: only those are ended
# on the way out (an id forgotten once its process is reaped is never
# signalled again, as another process may have it by then).
started() { pids+=("$1"); }
reaped() { # pid: waits for one process this script started, and forgets it
  wait "$1" 2>/dev/null || true
  local kept=() pid
  for pid in "${pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  pids=("${kept[@]}")
}
stop() { # pid: ends one process this script started
  kill "$1" 2>/dev/null || true
  reaped "$1"
}

# A private home, settings and runtime folder for the program, the sound
# server and the recorder.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export LC_ALL=C.UTF-8

films="$work/Films"
mkdir -p "$films"
ffmpeg -nostdin -v error -f lavfi -i color=c=black:s=1280x720:r=25:d=30 \
  -f lavfi -i sine=f=1000:r=48000:d=30 \
  -vf "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(t\,1)\,0.08)'" \
  -af "volume=enable='gte(mod(t\,1)\,0.05)':volume=0" \
  -c:v libx264 -g 25 -c:a aac "$films/flash.mp4"
ffmpeg -nostdin -v error -i "$films/flash.mp4" -c copy "$films/flash.mkv"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1480x960x24 -nolisten tcp >/dev/null 2>&1 &
started $!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
exec 3>&-

sink=plumox_sync
socket="$XDG_RUNTIME_DIR/pulse-native"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
  "--load=module-native-protocol-unix auth-anonymous=1 socket=$socket" \
  "--load=module-null-sink rate=48000 channels=2 sink_name=$sink" >"$work/pulse.log" 2>&1 &
started $!
export PULSE_SERVER="unix:$socket" SDL_AUDIODRIVER=pulseaudio
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "av_sync: the sound server did not start" >&2; cat "$work/pulse.log" >&2; exit 1; }
pactl set-default-sink "$sink"

# The screen and the monitor keep the times their devices gave them (both
# the wall clock), so a flash and a beep compare directly. With
# -start_at_zero each input would be moved to start at its own first
# packet, and the two devices deliver theirs from a tenth of a second to
# more than a second apart. Each grab keeps its own time, not one rounded to
# the grab rate.
recorder=""
record() { # file: records the screen and the sink's monitor for $recorded seconds
  ffmpeg -nostdin -v error -y -thread_queue_size 1024 \
    -f x11grab -framerate 50 -video_size 1480x960 -i "$DISPLAY" \
    -thread_queue_size 1024 -f pulse -i "$sink.monitor" -copyts \
    -vf "scale=185:120,format=gray" -fps_mode passthrough -enc_time_base:v -1 \
    -frames:v $((recorded * 50)) -shortest -c:v rawvideo -c:a pcm_s16le -ac 1 "$1" </dev/null &
  recorder=$!
  started "$recorder"
  sleep 0.5 # the grab and the monitor flow
}
finish_recording() { reaped "$recorder"; }

find_window() { # name pattern: prints the id of the widest match, once it is mapped
  local best="" best_width=300 id width
  for id in $(xdotool search --name "$1" 2>/dev/null); do
    width="$(xdotool getwindowgeometry "$id" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')"
    if [ "${width:-0}" -gt "$best_width" ]; then best="$id"; best_width="$width"; fi
  done
  echo "$best"
}
wait_window() { # name pattern
  local id=""
  for _ in $(seq 100); do
    id="$(find_window "$1")"
    [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}
geometry() { # id: prints "x y width height"
  xdotool getwindowgeometry "$1" | awk '
    /Position/ { split($2, p, ","); x = p[1]; y = p[2] }
    /Geometry/ { split($2, g, "x"); print x, y, g[1], g[2] }'
}
key() { xdotool key --clearmodifiers "$@"; }

play_in_app() { # player film recording
  local player="$1" film="$2" name window app
  name="$(basename "$film")"
  "$binary" "$film" >"$work/program.log" 2>&1 &
  app=$!
  started "$app"
  window="$(wait_window '^PlumoxEdit$')"
  [ -n "$window" ] || { echo "av_sync: the window did not open" >&2; cat "$work/program.log" >&2; exit 1; }
  sleep 2 # the import fills the video library and selects the film
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  if [ "$player" = sheet ]; then
    key ctrl+shift+p
    sleep 2 # the sheet opens on the first picture
  else
    local wx wy ww trim tx ty tw th
    read -r wx wy ww _ < <(geometry "$window")
    # The toolbar's Edit button sits left of Preview and Export.
    xdotool mousemove $((wx + ww - 220)) $((wy + 37)) click 1
    trim="$(wait_window "^Trim — $name\$")"
    [ -n "$trim" ] || { echo "av_sync: the trim window did not open" >&2; exit 1; }
    sleep 2 # the strip's pictures load
    read -r tx ty tw th < <(geometry "$trim")
    # A click on the picture gives it the keyboard.
    xdotool mousemove $((tx + tw / 2)) $((ty + th / 4)) click 1
    sleep 0.5
  fi
  record "$3"
  key space
  finish_recording
  key ctrl+q # closing the window quits the program
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  stop "$app"
}

play_in_ffplay() { # film recording
  record "$2"
  ffplay -v error -nostats -autoexit -left 0 -top 0 -x 640 -y 360 -t "$recorded" "$1" &
  local ffplay_pid=$!
  started "$ffplay_pid"
  finish_recording
  stop "$ffplay_pid"
}

echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for container in $containers; do
  film="$films/flash.$container"
  for player in $players; do
    for run in $(seq "$runs"); do
      recording="$work/$player-$container-$run.nut"
      if [ "$player" = ffplay ]; then
        play_in_ffplay "$film" "$recording"
      else
        play_in_app "$player" "$film" "$recording"
      fi
      python3 "$analyse" "$recording" "$player $container run $run" || true
      if [ -n "${KEEP:-}" ]; then mkdir -p "$KEEP" && cp "$recording" "$KEEP/"; fi
      rm -f "$recording"
    done
  done
done
