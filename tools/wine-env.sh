# Sourced by the test and run scripts: a template Wine prefix (Windows 11, no
# desktop integration) and an X display for windows, both for this run only.
start_wine_env() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir"
  export VANTELLE_WINE_TEMPLATE=$dir/template
  export WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
  WINEPREFIX=$VANTELLE_WINE_TEMPLATE wineboot -i >/dev/null 2>&1
  WINEPREFIX=$VANTELLE_WINE_TEMPLATE wine winecfg /v win11 >/dev/null 2>&1 || true
  WINEPREFIX=$VANTELLE_WINE_TEMPLATE wineserver -w
  if [ -z "${DISPLAY:-}" ]; then
    # Xvfb picks a free display itself: other checkouts may be testing at the same time.
    local fd_file=$dir/display
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
    XVFB_PID=$!
    local i
    for i in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.1; done
    export DISPLAY=:$(head -n1 "$fd_file")
  fi
  start_headset_service "$dir"
  trap 'kill ${XVFB_PID:-} ${HEADSET_PID:-} 2>/dev/null || true' EXIT
}

# The stand-in headset (tests/headset/service.py) on a free loopback port, exported as
# VN_HEADSET_PORT; Wine hands it on to the Windows programs.
start_headset_service() {
  local dir=$1 top
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  rm -f "$dir/headset.port"
  python3 "$top/tests/headset/service.py" --port-file "$dir/headset.port" --log "$dir/headset.log" &
  HEADSET_PID=$!
  local i
  for i in $(seq 100); do [ -s "$dir/headset.port" ] && break; sleep 0.05; done
  export VN_HEADSET_PORT=$(cat "$dir/headset.port")
}
