#!/usr/bin/env bash
# Runs one Windows program under Wine in a prefix of its own, copied from the test
# run's template prefix, so that tests in parallel share no registry or wineserver.
#   tools/wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
template=${VANTELLE_WINE_TEMPLATE:?run the tests through tools/test.sh}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vn-prefix.XXXXXX")
cleanup() {
  WINEPREFIX=$scratch/prefix wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
cp -a "$template" "$scratch/prefix"
export WINEPREFIX=$scratch/prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d}
status=0
wine "$@" || status=$?
WINEPREFIX=$scratch/prefix wineserver -w 2>/dev/null || true
exit $status
