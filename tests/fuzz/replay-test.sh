#!/usr/bin/env bash
# tools/fuzz.sh replays a target's earlier findings: one that still crashes or leaks fails
# the run and stays; one that replays clean moves into the target's corpus. The target is
# planted_fuzz.cpp, built here with clang and libFuzzer as fuzz.sh builds the real ones.
#   replay-test.sh SCRATCH
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
scratch=$1
rm -rf "$scratch"
mkdir -p "$scratch/artifacts"
clang++ -g -O1 -fsanitize=fuzzer,address "$top/tests/fuzz/planted_fuzz.cpp" -o "$scratch/planted_fuzz" || exit 1
replay() { bash "$top/tools/fuzz.sh" --replay "$scratch/planted_fuzz" "$scratch/artifacts/planted-" "$scratch/corpus"; }
printf 'crash me' >"$scratch/artifacts/planted-crash-1"
printf 'leak me' >"$scratch/artifacts/planted-leak-1"
printf 'fixed since' >"$scratch/artifacts/planted-crash-2"
printf 'crash, but another target' >"$scratch/artifacts/other-crash-1"
status=0
fail() { echo "replay-test: $*"; status=1; }
output=$(replay 2>&1) && fail "a replay with findings that still fail passed"
grep -q 'planted-crash-1 still fails' <<<"$output" || fail "the crash was not reported"
grep -q 'LeakSanitizer' <<<"$output" && grep -q 'planted-leak-1 still fails' <<<"$output" || fail "the leak was not reported"
[ -f "$scratch/artifacts/planted-crash-1" ] && [ -f "$scratch/artifacts/planted-leak-1" ] || fail "a failing finding was moved"
[ -f "$scratch/corpus/planted-crash-2" ] && [ ! -e "$scratch/artifacts/planted-crash-2" ] || fail "the fixed finding is not in the corpus"
[ -f "$scratch/artifacts/other-crash-1" ] || fail "another target's finding was touched"
[ $status = 0 ] || printf '%s\n' "$output"
# Once the findings are gone (fixed and replayed, or removed), the replay passes.
rm "$scratch/artifacts/planted-crash-1" "$scratch/artifacts/planted-leak-1"
output=$(replay 2>&1) || fail "a replay with nothing failing failed: $output"
[ $status = 0 ] && rm -rf "$scratch"
exit $status
