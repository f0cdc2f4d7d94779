#!/usr/bin/env bash
# Runs a command that must fail for a given reason: passes only when it fails and its output
# holds the words given, so that neither a failure for another reason nor the words from a
# command that went on pass.
#   expect-failure.sh WORDS COMMAND [ARGS...]
set -uo pipefail
words=$1
shift
output=$("$@" 2>&1 | tr -d '\r')
status=$?
printf '%s\n' "$output" | tail -n 12
if [ $status = 0 ]; then
  echo "expect-failure: the command succeeded"
  exit 1
fi
if ! grep -qF -- "$words" <<<"$output"; then
  echo "expect-failure: the command failed (exit $status), but not with: $words"
  exit 1
fi
echo "expect-failure: failed as it must (exit $status)"
