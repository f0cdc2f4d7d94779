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
    export DISPLAY=:71
    Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
  fi
}
