#!/usr/bin/env bash
# Runs one Windows program under Wine in a prefix of its own, copied from the test
# run's template prefix, so that tests in parallel share no registry or wineserver.
#   tools/wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
template=${VANTELLE_WINE_TEMPLATE:?run the tests through tools/test.sh}
scratch=$(mktemp -d "$(dirname "$template")/run.XXXXXX")
cleanup() {
  WINEPREFIX=$scratch/prefix wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# Hard links keep the copy cheap (the prefix is ~800 MB of DLLs Wine never rewrites);
# the registry files, which wineserver does rewrite, are real copies.
cp -al "$template" "$scratch/prefix"
for reg in "$scratch"/prefix/*.reg; do cp --remove-destination "$template/$(basename "$reg")" "$reg"; done
export WINEPREFIX=$scratch/prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d}
# Wine's sink writer cannot encode: the tests' own mfreadwrite.dll beside the test
# programs (tests/standins/mfreadwrite) is taken first. The package has no such file.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mfreadwrite=n,b"
status=0
wine "$@" || status=$?
WINEPREFIX=$scratch/prefix wineserver -w 2>/dev/null || true
exit $status
