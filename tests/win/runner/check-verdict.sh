#!/usr/bin/env bash
# Runs a test program that fails one test and leaves threads deadlocked behind it, through
# the runner given; passes only when the runner's verdict is a failure, and the failure is
# the program's own.
#   check-verdict.sh RUNNER PROGRAM
set -uo pipefail
output=$("$@" 2>&1 | tr -d '\r')
status=$?
printf '%s\n' "$output" | tail -n 8
if [ $status = 0 ]; then
  echo "check-verdict: the runner passed a program whose test failed"
  exit 1
fi
if ! grep -q '^\[  FAILED  \] Probe.FailsAndLeavesThreadsDeadlockedInALibrary$' <<<"$output"; then
  echo "check-verdict: the program did not run its failing test (exit $status)"
  exit 1
fi
echo "check-verdict: failed as it must (exit $status)"
