#!/usr/bin/env bash
# Builds the package and runs the program's main job under Wine 10:
#   tools/run.sh                 the media check on the package's sample video
#   tools/run.sh ARGS...         the program (Vantelle.exe) with these arguments
# Results land in build/run/; a failure's sentence is printed from last-error.txt.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "${VANTELLE_IN_ENV:-}" ]; then exec "$here/env.sh" "$here/run.sh" "$@"; fi
cd "$top"
"$here/build.sh"
source "$here/wine-env.sh"
start_wine_env "$top/build/wine-run"
out=$top/build/run
rm -rf "$out"
mkdir -p "$out"
if [ $# -eq 0 ]; then
  set -- --media-test "Z:$top/build/package/demo.ts" "Z:$out/demo.mp4"
fi
export WINEPREFIX=$VANTELLE_WINE_TEMPLATE
# Wine's sink writer cannot encode H.264: recordings go through the tests' stand-in
# mfreadwrite.dll beside the program in build/win/bin (never part of build/package).
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mfreadwrite=n,b"
appdata=$(winepath -u 'C:\users\root\AppData\Local' 2>/dev/null)/Vantelle
rm -f "$appdata/last-error.txt"
status=0
wine "$top/build/win/bin/Vantelle.exe" "$@" || status=$?
wineserver -w
if [ $status -ne 0 ] && [ -f "$appdata/last-error.txt" ]; then
  echo "Vantelle: $(cat "$appdata/last-error.txt")" >&2
fi
ls -l "$out"
if [ $status -eq 0 ] && [ -f "$out/demo.mp4.txt" ]; then cat "$out/demo.mp4.txt"; fi
exit $status
