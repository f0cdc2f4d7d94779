#!/usr/bin/env bash
# Soak: a live session at 1080p30 with audio against the stand-in headset for MINUTES, a
# local recording for the whole time and a PNG screenshot every minute
# (tests/win/bench/soak.cpp). Reports the process's handles, private bytes and threads at
# the start, every minute and at the end, pictures decoded against pictures sent, datagrams
# lost, and the recording as ffprobe and ffmpeg read it. Not part of tools/test.sh.
#   tools/soak.sh MINUTES          (results in build/soak/)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "${VANTELLE_IN_ENV:-}" ]; then exec "$here/env.sh" "$here/soak.sh" "$@"; fi
cd "$top"
minutes=${1:?usage: tools/soak.sh MINUTES}
"$here/build.sh"
source "$here/wine-env.sh"
start_wine_env "$top/build/wine-soak"
out=$top/build/soak
rm -rf "$out"
mkdir -p "$out"
port=8090

# In a network of its own: the sniffer sees only this run, and the UDP counters are its own.
bash tests/win/session/own-network.sh bash -c '
  out=$1 port=$2 minutes=$3
  udp() { awk "/^Udp:/ && !n++ {for (i = 1; i <= NF; i++) h[i] = \$i; next} /^Udp:/ {for (i = 2; i <= NF; i++) printf \"%s=%s \", h[i], \$i}" /proc/net/snmp; }
  python3 tests/win/bench/soak_sniff.py "$port" "$out/sent.txt" & sniff=$!
  echo "udp before: $(udp)" >"$out/udp.txt"
  status=0
  tools/wine-run.sh build/win/bin/vt-soak.exe "$minutes" "Z:$out" "$port" | tee "$out/figures.txt" || status=$?
  echo "udp after: $(udp)" >>"$out/udp.txt"
  kill -INT $sniff; wait $sniff
  exit $status
' _ "$out" "$port" "$minutes"

counter() { sed -n "s/^udp $1: .*$2=\([0-9]*\).*/\1/p" "$out/udp.txt"; }
lost=$(($(counter after InErrors) - $(counter before InErrors)))
buffer=$(($(counter after RcvbufErrors) - $(counter before RcvbufErrors)))
decoded=$(sed -n 's/^end: .*pictures_decoded=\([0-9]*\).*/\1/p' "$out/figures.txt")
echo "sent by the headset: $(cat "$out/sent.txt")"
echo "pictures decoded: $decoded"
echo "datagrams lost at the PC's socket: $lost (receive buffer full: $buffer)"
ffprobe -v error -count_frames -show_entries format=duration:stream=codec_type,nb_read_frames,duration \
  -of compact=p=0 "$out/soak.mp4"
errors=$(ffmpeg -v error -nostdin -i "$out/soak.mp4" -f null - 2>&1 | head -5)
echo "decode errors: ${errors:-none}"
echo "screenshots: $(ls "$out"/shot-*.png 2>/dev/null | wc -l)"
