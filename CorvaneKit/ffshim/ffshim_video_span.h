#pragma once

// How much moving picture a file holds, for checking what an export wrote.

#include "CorvaneKit/ffshim/ffshim.h"

struct ffshim_media;

// The span of the first moving video stream (not cover art) of the file at
// path, in seconds relative to the file's start time. With announced the
// span is what the file's index or header says (a stream duration, else a
// Matroska "DURATION" tag), read without touching the media, so that a file
// cut short still announces its whole length; otherwise, and when nothing is
// announced, it is measured from the stream's packets (frames that an edit
// list leaves out do not count): its first pictures and those from the last
// key frame its index lists, so that the data in between is never read
// (every packet when the index lists no key frame, or nothing that follows
// it can be read). Returns 0 with *outStart and *outEnd set, 1
// when the file has no moving video stream, AVERROR_EXIT once flag (may be
// null) is set, or FFmpeg's code.
int ffshim_video_span(const char* path, bool announced, ffshim_cancel_flag* flag, double* outStart,
                      double* outEnd) noexcept;

// What ffshim_video_span(announced) gives, from a file already opened and
// probed by ffshim_open_input (or a bridge that opens as it does) and not yet
// read: 0 with *outStart and *outEnd set, 1 when the file has no moving video
// stream, 2 when nothing is announced (the span must then be measured).
int ffshim_announced_video_span(const AVFormatContext* context, double* outStart,
                                double* outEnd) noexcept;

// ffshim_video_span measuring, through a handle opened without decoding
// (ffshim_media_open) that nothing has read yet, so that one open of a
// written file serves both its description and its span. It leaves the
// handle's reading anywhere: close it afterwards. Returns as
// ffshim_video_span does, or 2 when the handle read ahead while opening (to
// find a start time the header lacks), so that only a fresh open measures
// alike.
int ffshim_media_video_span(ffshim_media* media, ffshim_cancel_flag* flag, double* outStart,
                            double* outEnd) noexcept;

// What the moving pictures of the file at path show of [start, end) (seconds
// relative to the file's start time), read as a lossless cut's first pass
// reads them, every picture shown before the end counted: *outPicturesEnd is
// where those pictures end by their own frames, and *outShownUntil how long
// the last of them stays shown: up to end when a later picture follows it
// (a still stretch holds it there), else to its own frame's end, as when the
// file's data stops. Returns 0 with both set, AVERROR_INVALIDDATA when the
// range holds no picture or no key frame comes at or before start,
// AVERROR_EXIT once flag (may be null) is set, or FFmpeg's code.
int ffshim_trim_video_span(const char* path, ffshim_cancel_flag* flag, double start, double end,
                           double* outPicturesEnd, double* outShownUntil) noexcept;
