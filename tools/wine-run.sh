#!/usr/bin/env bash
# Runs one Windows program under Wine in a prefix of its own, made from the test run's
# template prefix, so that tests in parallel share no file, registry or wineserver.
#   tools/wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
template=${VANTELLE_WINE_TEMPLATE:?run the tests through tools/test.sh}
scratch=$(mktemp -d "$(dirname "$template")/run.XXXXXX")
cleanup() {
  WINEPREFIX=$scratch/prefix wineserver -k 2>/dev/null || true
  umount -l "$scratch/prefix" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# The prefix is an overlay over the template (~800 MB): a write, even one in place into an
# existing file, lands in this run's own upper folder, and the template and every other
# run's prefix stay as they were. It costs no copy, needs root (as the environment runs),
# and the template must not change while runs use it.
mkdir "$scratch/prefix" "$scratch/upper" "$scratch/work"
mount -t overlay overlay -o "lowerdir=$template,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/prefix"
export WINEPREFIX=$scratch/prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d}
# Wine's sink writer cannot encode: the tests' own mfreadwrite.dll beside the test
# programs (tests/standins/mfreadwrite) is taken first. The package has no such file.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mfreadwrite=n,b"
# VANTELLE_WINE_DESKTOP=WIDTHxHEIGHT: the program's windows in a Wine desktop of that size,
# which draws their frames and carries out maximising, as no window manager does under Xvfb.
if [ -n "${VANTELLE_WINE_DESKTOP:-}" ]; then
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$VANTELLE_WINE_DESKTOP" /f >/dev/null 2>&1
fi
# A Google Test program's verdict is its own report, not only its exit code: a process that
# ends with threads deadlocked in a library can exit 0 under Wine after a test failed.
# The report must hold no failure, in a test or outside one, and tests run to their end
# (tools/gtest-verdict.py).
report=
if [ -f "$1" ] && LC_ALL=C grep -aq -- '--gtest_output' "$1"; then
  report=$scratch/report.xml
  set -- "$1" "--gtest_output=xml:Z:${report//\//\\}" "${@:2}"
fi
status=0
wine "$@" || status=$?
WINEPREFIX=$scratch/prefix wineserver -w 2>/dev/null || true
if [ -n "$report" ] && [ "$status" = 0 ]; then
  if [ ! -s "$report" ]; then
    echo "wine-run: $(basename "$1") wrote no test report: a failure" >&2
    status=1
  else
    python3 "$here/gtest-verdict.py" "$report" "$@" || status=1
  fi
fi
exit $status
