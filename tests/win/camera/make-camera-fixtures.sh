#!/usr/bin/env bash
# The camera tests' files: setup programs signed at test time (make-signed-files.sh) and a
# stream whose pictures are black.
#   make-camera-fixtures.sh OUT SIGN_SCRIPT PUBLISHER SETUP_PROGRAM
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=$1
# The stand-in setup also fills the places of the media source and the test installers, which
# these tests do not use.
bash "$here/make-signed-files.sh" "$out/setups" "$2" "$3" "$4" "$4" "$4" "$4"
ffmpeg -v error -nostdin -y -f lavfi -i "color=black:size=640x360:rate=30" -frames:v 10 \
  -c:v libx264 -preset veryfast -g 15 -pix_fmt yuv420p -f mpegts "$out/black.ts"
