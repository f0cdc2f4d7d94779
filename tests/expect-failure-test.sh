#!/usr/bin/env bash
# The refusal wrapper's own checks: it passes only a command that fails and whose output
# (either stream) holds the words, and says why it refuses the others.
set -uo pipefail
wrapper=$(dirname "${BASH_SOURCE[0]}")/expect-failure.sh
words="VANTELLE_UPDATE_HOST must be"
# the command's script|the wrapper's exit|its last line
cases=(
  "echo \"$words an https address\"|1|expect-failure: the command succeeded"
  "echo 'another failure' >&2; exit 3|1|expect-failure: the command failed (exit 3), but not with: $words"
  "echo \"$words an https address\" >&2; exit 3|0|expect-failure: failed as it must (exit 3)"
  "printf '%s\\r\\n' \"$words an https address\"; exit 1|0|expect-failure: failed as it must (exit 1)"
)
status=0
for case in "${cases[@]}"; do
  IFS='|' read -r script want last <<<"$case"
  got=0
  output=$(bash "$wrapper" "$words" bash -c "$script" 2>&1) || got=$?
  if [ "$got" != "$want" ] || [ "$(tail -n1 <<<"$output")" != "$last" ]; then
    printf 'expect-failure-test: for `%s` the wrapper exited %s (it must exit %s, ending with "%s"), saying:\n%s\n' \
      "$script" "$got" "$want" "$last" "$output"
    status=1
  fi
done
exit $status
