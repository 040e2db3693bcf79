#pragma once

// Awkward sources for cuts read from near their ends, made by the ffmpeg tool
// on first use and kept in the fixture cache (MediaFixtures.h): each is laid
// out so that a reading begun at a key frame shortly before the cut, or ended
// shortly after its end, could miss something reading from the top keeps.

#include "RemuxFixtures.h"

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::testing {

// 10 s of 160x120 H.264 at 25 frames per second, a key frame every second,
// B-frames.
inline std::filesystem::path pictureForCuts() {
    return cachedFFmpegOutput("picture10.mp4",
                              {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=10",
                               "-c:v", "libx264", "-g", "25", "-bf", "2"});
}

// 15 s of AAC.
inline std::filesystem::path soundForCuts() {
    return cachedFFmpegOutput(
        "sound15.m4a",
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=15", "-c:a", "aac"});
}

// The picture starting 3 s after the sound (extension: "mp4", "mov" or "mkv").
inline std::filesystem::path lateFirstPicture(const std::string& extension) {
    return cachedFFmpegOutput("late-picture." + extension,
                              {"-itsoffset", "3", "-i", pictureForCuts().string(), "-i",
                               soundForCuts().string(), "-map", "0:v", "-map", "1:a", "-c",
                               "copy"});
}

// The sound starting 3 s after the picture.
inline std::filesystem::path lateSound() {
    return cachedFFmpegOutput("late-sound.mp4", {"-i", pictureForCuts().string(), "-itsoffset", "3",
                                                 "-i", soundForCuts().string(), "-map", "0:v",
                                                 "-map", "1:a", "-c", "copy"});
}

// 60 s of one picture a second, no sound, a key frame every 12 pictures and
// three B-frames in a pyramid: some pictures are decoded 5 s before they
// are shown, and one shown at 44 s follows one shown at 47 s in the file.
inline std::filesystem::path slowReordered() {
    return cachedFFmpegOutput("slow.mp4",
                              {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1:duration=60",
                               "-c:v", "libx264", "-g", "12", "-bf", "3", "-x264-params",
                               "b-pyramid=normal:scenecut=0"});
}

// The same pictures in Matroska, which seeks by its cues.
inline std::filesystem::path slowReorderedMkv() {
    return cachedFFmpegOutput("slow.mkv", {"-i", slowReordered().string(), "-c", "copy"});
}

// 40 s of picture and sound with a key frame every 12 s.
inline std::filesystem::path longGroupsOfPictures(const std::string& extension) {
    return cachedFFmpegOutput(
        "gop12." + extension,
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=40", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=40", "-c:v", "libx264", "-x264-params",
         "keyint=300:min-keyint=300:scenecut=0:bframes=2", "-c:a", "aac"});
}

// 12 s of HEVC whose groups of pictures are open: pictures after a key
// frame in the file are shown before it. With sound.
inline std::filesystem::path openGopHevc(const std::string& extension) {
    return cachedFFmpegOutput(
        "open-gop." + extension,
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=12", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=12", "-c:v", "libx265", "-x265-params",
         "log-level=error:keyint=50:min-keyint=50:open-gop=1:bframes=3:"
         "scenecut=0",
         "-tag:v", "hvc1", "-c:a", "aac"});
}

// 15 s of picture whose frames last unequally (some 1/30 s, others longer),
// with sound.
inline std::filesystem::path variableFrameRate() {
    return cachedFFmpegOutput(
        "vfr.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=15", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=15", "-vf",
         "select='lt(mod(n\\,10)\\,4)+eq(mod(n\\,7)\\,0)'", "-vsync", "vfr", "-c:v", "libx264",
         "-x264-params", "keyint=40:min-keyint=40:scenecut=0:bframes=2", "-c:a", "aac"});
}

// MPEG-4 in fragments of 2 s, each holding its picture and then its sound:
// the sound of a moment lies up to 2 s away from its picture in the file.
inline std::filesystem::path soundInTwoSecondChunks() {
    return cachedFFmpegOutput("chunks.mp4",
                              {"-i", keyEveryTwoSecondsMp4().string(), "-c", "copy", "-movflags",
                               "empty_moov+default_base_moof", "-frag_duration", "2000000"});
}

// MPEG-4 in a fragment per key frame, with its index of fragments.
inline std::filesystem::path fragmentPerKeyFrame() {
    return cachedFFmpegOutput("fragmented.mp4", {"-i", keyEveryTwoSecondsMp4().string(), "-c",
                                                 "copy", "-movflags", "frag_keyframe+empty_moov"});
}

// The key frame fixture's picture with two sound tracks and its cues.
inline std::filesystem::path soundTracksAndSubtitles(const std::string& extension) {
    return cachedFFmpegOutput("tracks." + extension,
                              {"-i",     keyEveryTwoSeconds().string(),
                               "-f",     "lavfi",
                               "-i",     "sine=frequency=660:sample_rate=44100:duration=20",
                               "-map",   "0:v",
                               "-map",   "0:a",
                               "-map",   "1:a",
                               "-map",   "0:s",
                               "-c:v",   "copy",
                               "-c:a:0", "copy",
                               "-c:a:1", "aac",
                               "-c:s",   extension == "mkv" ? "srt" : "mov_text"});
}

// The 5 s key frame fixture with its cues written before the clusters.
inline std::filesystem::path cuesAtTheFront() {
    return cachedFFmpegOutput("gop5-cues-front.mkv", {"-i", keyEveryFiveSecondsMkv().string(), "-c",
                                                      "copy", "-cues_to_front", "1"});
}

// 30 s of a screen recording at 30 pictures a second that writes a picture
// only while something moves: one picture (at 6 s) is held until 12.03 s,
// and one (at 20 s) until 27 s. With sound; a key frame every 60 pictures.
inline std::filesystem::path stillStretches() {
    return cachedFFmpegOutput(
        "stills.mp4",
        {"-f",
         "lavfi",
         "-i",
         "testsrc2=size=160x120:rate=30:duration=30",
         "-f",
         "lavfi",
         "-i",
         "sine=frequency=300:sample_rate=48000:duration=30",
         "-vf",
         "select='not(between(t\\,5\\,12))*not(between(t\\,20\\,27))+eq(n\\,180)+eq(n\\,600)'",
         "-fps_mode",
         "vfr",
         "-c:v",
         "libx264",
         "-preset",
         "veryfast",
         "-g",
         "60",
         "-c:a",
         "aac"});
}

// 12 s of a screen recording at 30 pictures a second without sound, so
// that only its picture says how long a cut of it lasts: the picture at 3 s
// is held until 6.03 s, and the one at 10 s until 11.53 s, within the file's
// last 2 s. A key frame every 60 pictures.
inline std::filesystem::path stillStretchesWithoutSound() {
    return cachedFFmpegOutput(
        "stills-silent.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=12", "-vf",
         "select='not(between(t\\,3\\,6))*not(between(t\\,10\\,11.5))+eq(n\\,90)+eq(n\\,300)'",
         "-fps_mode", "vfr", "-c:v", "libx264", "-preset", "veryfast", "-g", "60"});
}

// The screen recording copied into Matroska: its pictures start 21 ms after
// its sound (the sound's priming), and it declares their average rate, 16 a
// second, as every picture's length.
inline std::filesystem::path stillStretchesInMatroska() {
    return cachedFFmpegOutput("stills.mkv", {"-i", stillStretches().string(), "-c", "copy"});
}

// 50 s at 25 pictures a second, none between 30 s and 40 s, B-frames and a
// key frame every 2 s: the key frame shown at 40 s is decoded at 29.92 s.
// With sound.
inline std::filesystem::path picturesSecondsApart() {
    return cachedFFmpegOutput(
        "gap.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=50", "-f", "lavfi",
                    "-i", "anoisesrc=color=pink:sample_rate=48000:amplitude=0.3:seed=7:duration=50",
                    "-vf", "select='not(between(t\\,30\\,39.99))'", "-fps_mode", "vfr", "-c:v",
                    "libx264", "-x264-params", "keyint=50:min-keyint=50:scenecut=0:bframes=2",
                    "-c:a", "aac", "-shortest"});
}

// 20 s of HEVC with B-frames at 25 pictures a second, none between 8 s and
// 14 s, a key frame every 2 s. With sound.
inline std::filesystem::path hevcWithGap() {
    return cachedFFmpegOutput(
        "hevc-gap.mp4",
        {"-f",           "lavfi",
         "-i",           "testsrc2=size=160x120:rate=25:duration=20",
         "-f",           "lavfi",
         "-i",           "sine=frequency=440:sample_rate=48000:duration=20",
         "-vf",          "select='not(between(t\\,8\\,13.99))'",
         "-fps_mode",    "vfr",
         "-c:v",         "libx265",
         "-x265-params", "log-level=error:keyint=50:min-keyint=50:bframes=3:scenecut=0",
         "-tag:v",       "hvc1",
         "-c:a",         "aac",
         "-shortest"});
}

// 60 s of one picture a second, a key frame every 12 and eight B-frames in a
// pyramid: pictures are decoded up to 8 s before they are shown.
inline std::filesystem::path deepPyramid() {
    return cachedFFmpegOutput("deep.mp4",
                              {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1:duration=60",
                               "-c:v", "libx264", "-g", "12", "-bf", "8", "-x264-params",
                               "b-pyramid=normal:scenecut=0:b-adapt=0"});
}

// 8 s of HEVC at 25 pictures a second with x265's own choice of B-frames:
// four between each pair of other pictures, as many as ordinary files have,
// so that a copy into Matroska ending just before one of those loses four.
inline std::filesystem::path hevcFourBFrames() {
    return cachedFFmpegOutput(
        "hevc-bf4.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=8", "-c:v", "libx265",
         "-x265-params", "log-level=error:keyint=50:min-keyint=50:scenecut=0", "-tag:v", "hvc1"});
}

// 6 s of H.264 at 60 pictures a second with x264's own choice of B-frames
// (three, in a pyramid).
inline std::filesystem::path sixtyASecond() {
    return cachedFFmpegOutput(
        "h264-60.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=60:duration=6", "-c:v", "libx264"});
}

// 3 s of two moving pictures, one at 10 pictures a second and one at 4, in
// a container ("mp4" or "mkv"): at most times the picture shown began at a
// different moment in each.
inline std::filesystem::path twoPictureRates(const std::string& extension) {
    return cachedFFmpegOutput("two-rates." + extension,
                              {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=3",
                               "-f", "lavfi", "-i", "testsrc=size=160x120:rate=4:duration=3",
                               "-map", "0", "-map", "1", "-c:v", "libx264"});
}

// The deep pyramid in Matroska: the demuxer gives the first two pictures read
// from the top or after a seek (a key frame, then a picture shown up to 9 s
// later) no decoding time.
inline std::filesystem::path deepPyramidMkv() {
    return cachedFFmpegOutput("deep.mkv", {"-i", deepPyramid().string(), "-c", "copy"});
}

// The deep pyramid with a key frame every 24 pictures, in Matroska.
inline std::filesystem::path deepPyramidLongGroupsMkv() {
    return cachedFFmpegOutput("deep24.mkv",
                              {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1:duration=60",
                               "-c:v", "libx264", "-g", "24", "-bf", "8", "-x264-params",
                               "b-pyramid=normal:scenecut=0:b-adapt=0"});
}

} // namespace corvane::testing
