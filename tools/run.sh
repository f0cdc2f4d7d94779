#!/usr/bin/env bash
# Builds the package and runs the program's main job under Wine 10:
#   tools/run.sh                 the window playing the package's sample video ("--demo");
#                                a screenshot of it lands in build/run/window.png
#   tools/run.sh ARGS...         the application library with these arguments
# Results land in build/run/; a failure's sentence is printed from last-error.txt.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "${VANTELLE_IN_ENV:-}" ]; then exec "$here/env.sh" "$here/run.sh" "$@"; fi
cd "$top"
"$here/build.sh"
own_display=${DISPLAY:-}
source "$here/wine-env.sh"
start_wine_env "$top/build/wine-run"
out=$top/build/run
rm -rf "$out"
mkdir -p "$out"
window=0
if [ $# -eq 0 ]; then
  set -- --demo
  window=1
fi
export WINEPREFIX=$VANTELLE_WINE_TEMPLATE
# Wine's sink writer cannot encode H.264: recordings go through the tests' stand-in
# mfreadwrite.dll beside the program in build/win/bin (never part of build/package).
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mfreadwrite=n,b"
appdata=$(winepath -u 'C:\users\root\AppData\Local' 2>/dev/null)/Vantelle
rm -f "$appdata/last-error.txt"
status=0
if [ $window -eq 1 ]; then
  # The window plays the sample video; once it has shown a while, a screenshot. On the run's
  # own Xvfb nobody can close it, so it is asked to close (WM_CLOSE) after the screenshot.
  wine "$top/build/win/bin/vantelle-host.exe" "$@" &
  host=$!
  sleep "${VANTELLE_RUN_SECONDS:-10}"
  import -window root "$out/window.png" || true
  if [ -z "$own_display" ]; then wine taskkill /im vantelle-host.exe >/dev/null 2>&1 || true; fi
  wait $host || status=$?
else
  wine "$top/build/win/bin/vantelle-host.exe" "$@" || status=$?
fi
wineserver -w
if [ $status -ne 0 ] && [ -f "$appdata/last-error.txt" ]; then
  echo "Vantelle: $(cat "$appdata/last-error.txt")" >&2
fi
ls -l "$out"
if [ $status -eq 0 ] && [ -f "$out/demo.mp4.txt" ]; then cat "$out/demo.mp4.txt"; fi
exit $status
