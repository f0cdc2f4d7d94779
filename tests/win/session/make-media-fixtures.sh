#!/usr/bin/env bash
# Transport streams for the media tests, made by ffmpeg, with ffmpeg's own figures and a
# reference picture: the last decoded picture converted to BGRA by reference.py.
#   make-media-fixtures.sh FOLDER
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=$1/media
mkdir -p "$dir"
cd "$dir"

# name, size, frames, audio ("" for none, else rate:channels), GOP, reference band rows
clip() {
  local name=$1 size=$2 frames=$3 audio=$4 gop=$5 band=$6
  local inputs=(-f lavfi -i "testsrc2=size=$size:rate=30")
  local codecs=(-c:v libx264 -preset veryfast -tune zerolatency -g "$gop" -pix_fmt yuv420p)
  if [ -n "$audio" ]; then
    inputs+=(-f lavfi -i "sine=frequency=1000:sample_rate=${audio%%:*}")
    codecs+=(-ac "${audio##*:}" -c:a aac -b:a 64k)
  fi
  ffmpeg -v error -nostdin -y "${inputs[@]}" -frames:v "$frames" -shortest "${codecs[@]}" -f mpegts "$name.ts"
  local video_frames audio_frames=0
  video_frames=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$name.ts" | awk 'NF && !n++')
  if [ -n "$audio" ]; then
    audio_frames=$(ffprobe -v error -count_frames -select_streams a -show_entries stream=nb_read_frames -of csv=p=0 "$name.ts" | awk 'NF && !n++')
  fi
  local w=${size%x*} h=${size#*x}
  ffmpeg -v error -nostdin -y -i "$name.ts" -map 0:v -f rawvideo -pix_fmt yuv420p - |
    tail -c $((w * h * 3 / 2)) >"$name.last.yuv"
  python3 "$here/reference.py" "$name.last.yuv" "$w" "$h" "$band" >"$name.ref"
  rm "$name.last.yuv"
  echo "frames=$video_frames audio=$audio_frames width=$w height=$h band=$band" >"$name.info"
}

clip bars 320x240 90 48000:2 15 120
clip mono 320x240 40 24000:1 15 120
clip hd 1920x1080 8 "" 30 16
clip noaudio 320x240 40 "" 15 120
clip short 320x240 10 48000:2 15 120
clip fifteen 320x240 15 48000:2 15 120
clip wide8192 8192x16 2 "" 30 8
clip wide8194 8194x16 2 "" 30 8

# For the preview: three red pictures, then three blue ones, each a key frame of its own.
ffmpeg -v error -nostdin -y -f lavfi \
  -i "color=c=red:s=320x240:r=30:d=0.1[r];color=c=blue:s=320x240:r=30:d=0.1[b];[r][b]concat=n=2[out0]" \
  -c:v libx264 -preset veryfast -tune zerolatency -g 1 -pix_fmt yuv420p -f mpegts red-blue.ts
