#!/usr/bin/env bash
# Transport streams made by ffmpeg for the demultiplexer tests, with ffmpeg's own view of
# them to compare against: the elementary streams it extracts and its packet times.
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
make() {  # name, audio rate, channels
  ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=20 \
    -f lavfi -i "sine=frequency=440:sample_rate=$2" -t 2 -ac "$3" \
    -c:v libx264 -g 10 -c:a aac -f mpegts "$1.ts"
  ffmpeg -v error -nostdin -y -i "$1.ts" -map 0:v -c copy -f h264 "$1.h264" -map 0:a -c copy -f adts "$1.aac"
  ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 "$1.ts" >"$1.video-pts"
  ffprobe -v error -select_streams a -show_entries packet=pts -of csv=p=0 "$1.ts" >"$1.audio-pts"
}
make stereo48k 48000 2
make mono24k 24000 1
