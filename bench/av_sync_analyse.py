#!/usr/bin/env python3
"""Reads one recording of bench/av_sync.sh (the screen and the sound sink's
monitor, recorded by one ffmpeg on one clock) and prints how late each flash
of the picture came after its beep.

Usage: bench/av_sync_analyse.py RECORDING [LABEL]

A beep starts where the sound rises above a third of its loudest sample after
at least a third of a second of quiet; a flash starts at the first grabbed
screen whose mean brightness is above halfway between the dark and the bright
screens, after one below. Each flash from a second and a half after playback
began on is paired with the beep nearest it (within half a second); the
offset is the flash's time minus the beep's, so a positive offset is a
picture that trails its sound. The screen is grabbed at a fixed rate, so a
flash is seen up to one grab interval after it showed. Prints one line:
LABEL, the number of pairs, the median, the least and the greatest offset
in milliseconds (and a warning when the grab was starved); then how far
apart the two inputs' first
timestamps were, and the median offset ffmpeg's -start_at_zero would have
shown instead (it moves each input to start at its own first timestamp, so
that gap, which depends on what the sink was doing when the recording
began, is added to every offset).
"""

import array
import statistics
import subprocess
import sys

QUIET_SECONDS = 0.3
PAIRING_SECONDS = 0.5
# Flashes this soon after playback's first flash or beep are left out: a
# player settles its start (ffplay opens its window a few tenths of a second
# after its sound starts, and its first picture comes whenever the window
# does).
SETTLING_SECONDS = 1.5
# The screen is grabbed 50 times a second; fewer means ffmpeg was starved.
STARVED_GRABS = 45


def run(words):
    return subprocess.run(words, check=True, capture_output=True).stdout


def probe(recording, stream, entries):
    text = run(["ffprobe", "-v", "error", "-select_streams", stream,
                "-show_entries", entries, "-of", "csv=p=0", recording]).decode()
    return [line.split(",") for line in text.splitlines() if line.strip()]


def decoded(recording, stream, output):
    return run(["ffmpeg", "-nostdin", "-v", "error", "-i", recording, "-map", stream,
                "-fps_mode", "passthrough"] + output + ["-"])


def first_time(recording, stream):
    rows = probe(recording, stream, "packet=pts_time")
    return float(rows[0][0]) if rows else None


def grab_rate(recording):
    times = [float(row[0]) for row in probe(recording, "v:0", "packet=pts_time")]
    # The first grab is taken while ffmpeg probes its inputs, apart from the rest.
    times = times[1:]
    if len(times) < 2 or times[-1] <= times[0]:
        return 0
    return (len(times) - 1) / (times[-1] - times[0])


def screen_brightness(recording):
    """(time, mean brightness) of every grabbed screen."""
    width, height = (int(v) for v in probe(recording, "v:0", "stream=width,height")[0][:2])
    times = [float(row[0]) for row in probe(recording, "v:0", "packet=pts_time")]
    pixels = decoded(recording, "0:v:0", ["-f", "rawvideo", "-pix_fmt", "gray"])
    size = width * height
    count = min(len(times), len(pixels) // size)
    means = [sum(pixels[i * size:(i + 1) * size]) / size for i in range(count)]
    return list(zip(times[:count], means))


def sound_samples(recording):
    """(time of the first sample, sample rate, mono samples); the packets'
    times are kept, so a gap in the recording does not shift what follows."""
    rate = int(probe(recording, "a:0", "stream=sample_rate")[0][0])
    packets = [(float(row[0]), float(row[1]))
               for row in probe(recording, "a:0", "packet=pts_time,duration_time")]
    samples = array.array("h")
    samples.frombytes(decoded(recording, "0:a:0",
                              ["-f", "s16le", "-ac", "1", "-ar", str(rate)]))
    times = []
    for start, duration in packets:
        frames = round(duration * rate)
        times.extend(start + i / rate for i in range(frames))
    count = min(len(times), len(samples))
    return times[:count], samples[:count]


def beeps(recording):
    times, samples = sound_samples(recording)
    if not samples:
        return []
    loudest = max(abs(s) for s in samples)
    if loudest == 0:
        return []
    threshold = loudest / 3
    onsets = []
    last_loud = None
    for time, sample in zip(times, samples):
        if abs(sample) < threshold:
            continue
        if last_loud is None or time - last_loud >= QUIET_SECONDS:
            onsets.append(time)
        last_loud = time
    return onsets


def flashes(recording):
    screens = screen_brightness(recording)
    if len(screens) < 2:
        return []
    ordered = sorted(mean for _, mean in screens)
    dark = ordered[len(ordered) // 20]
    bright = ordered[len(ordered) * 19 // 20]
    if bright - dark < 1:
        return []
    threshold = (dark + bright) / 2
    return [time for (_, before), (time, mean) in zip(screens, screens[1:])
            if before < threshold <= mean]


def offsets(flash_times, beep_times):
    if not flash_times or not beep_times:
        return []
    settled = min(flash_times[0], beep_times[0]) + SETTLING_SECONDS
    paired = []
    for flash in (time for time in flash_times if time >= settled):
        nearest = min(beep_times, key=lambda beep: abs(beep - flash), default=None)
        if nearest is not None and abs(nearest - flash) <= PAIRING_SECONDS:
            paired.append(flash - nearest)
    return paired


def summary(values):
    ms = [value * 1000 for value in values]
    return (f"median {statistics.median(ms):.0f} ms, min {min(ms):.0f} ms, "
            f"max {max(ms):.0f} ms")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    recording = sys.argv[1]
    label = sys.argv[2] if len(sys.argv) > 2 else recording
    flash_times = flashes(recording)
    beep_times = beeps(recording)
    found = offsets(flash_times, beep_times)
    if not found:
        print(f"{label}: no flash paired with a beep")
        return 1
    print(f"{label}: {len(found)} flashes, picture after sound: {summary(found)}")
    rate = grab_rate(recording)
    if rate < STARVED_GRABS:
        print(f"{' ' * len(label)}  (only {rate:.0f} screens a second were grabbed: "
              "the machine was too busy to judge this run)")
    screen_start = first_time(recording, "v:0")
    sound_start = first_time(recording, "a:0")
    shifted = offsets([t - screen_start for t in flash_times],
                      [t - sound_start for t in beep_times])
    gap = (sound_start - screen_start) * 1000
    aligned = f"median {statistics.median(shifted) * 1000:.0f} ms" if shifted else "no pairs"
    print(f"{' ' * len(label)}  (the monitor began {gap:.0f} ms after the screen; "
          f"with -start_at_zero: {aligned})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
