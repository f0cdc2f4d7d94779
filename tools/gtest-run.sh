#!/usr/bin/env bash
# Runs one Google Test program, natively or under an emulator (qemu-user), and gives its
# verdict from its own XML report as tools/wine-run.sh does under Wine: it passes only when
# the program exits 0 and the report holds no failure, a test run to its end, and no skip but
# of the tests named as allowed to skip (tools/gtest-verdict.py). A run whose tests all
# skipped as allowed exits 77, which its ctest entry takes as skipped. The program's own
# output never decides: a "[  SKIPPED ]" line beside a failure or an exit of 1 is a failure.
#   tools/gtest-run.sh [--may-skip SUITE.NAME:...] [EMULATOR ARGS...] -- PROGRAM [ARGS...]
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
may_skip=
if [ "${1:-}" = --may-skip ]; then may_skip=$2; shift 2; fi
runner=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do runner+=("$1"); shift; done
[ $# -ge 2 ] || { echo "usage: gtest-run.sh [--may-skip NAMES] [EMULATOR...] -- PROGRAM [ARGS...]" >&2; exit 2; }
shift
scratch=$(mktemp -d "${TMPDIR:-/tmp}/gtest-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
report=$scratch/report.xml
status=0
"${runner[@]}" "$1" "--gtest_output=xml:$report" "${@:2}" || status=$?
if [ "$status" != 0 ]; then
  echo "gtest-run: $(basename "$1") exited $status: a failure" >&2
  exit 1
fi
if [ ! -s "$report" ]; then
  echo "gtest-run: $(basename "$1") exited 0, but wrote no test report: a failure" >&2
  exit 1
fi
VT_MAY_SKIP=$may_skip python3 "$here/gtest-verdict.py" --by gtest-run --skips-named "$report" "$@"
