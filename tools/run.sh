#!/usr/bin/env bash
# Builds the package and runs the program, Vantelle.exe, under Wine 10:
#   tools/run.sh                 opens the main window playing the sample video ("--demo")
#                                under Xvfb (tools/env.sh passes no display in), saves a
#                                screenshot of the window to build/run/window.png after a
#                                few seconds and closes the window again
#   tools/run.sh ARGS...         the program with these arguments (for example
#                                --media-test IN OUT)
# Results land in build/run/; a failure's sentence is printed from last-error.txt.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "${VANTELLE_IN_ENV:-}" ]; then exec "$here/env.sh" "$here/run.sh" "$@"; fi
cd "$top"
# The program that starts the application library; one place to change it.
program=$top/build/win/bin/Vantelle.exe
"$here/build.sh"
source "$here/wine-env.sh"
start_wine_env "$top/build/wine-run"
out=$top/build/run
rm -rf "$out"
mkdir -p "$out"
export WINEPREFIX=$VANTELLE_WINE_TEMPLATE
# Wine's sink writer cannot encode H.264: recordings go through the tests' stand-in
# mfreadwrite.dll beside the program in build/win/bin (never part of build/package).
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mfreadwrite=n,b"
appdata=$(winepath -u 'C:\users\root\AppData\Local' 2>/dev/null)/Vantelle
rm -f "$appdata/last-error.txt"
status=0
window=0
if [ $# -eq 0 ]; then
  set -- --demo
  window=1
fi
if [ $window -eq 1 ]; then
  # The window under Xvfb: keep a picture of it, then close it.
  wine "$program" "$@" &
  pid=$!
  sleep "${VANTELLE_RUN_SECONDS:-8}"
  import -window root "$out/window.png"
  wine "$top/build/win/bin/vt-close-window.exe" VantelleWindow || true
  wait $pid || status=$?
  echo "screenshot: $out/window.png"
else
  wine "$program" "$@" || status=$?
fi
wineserver -w
if [ $status -ne 0 ] && [ -f "$appdata/last-error.txt" ]; then
  echo "Vantelle: $(cat "$appdata/last-error.txt")" >&2
fi
ls -l "$out"
if [ $status -eq 0 ] && [ -f "$out/demo.mp4.txt" ]; then cat "$out/demo.mp4.txt"; fi
exit $status
