#!/usr/bin/env bash
# Each entry's Wine prefix is its own: a program that writes in place into win.ini and over
# system32\write.exe in one prefix (prefix_writer.cpp) leaves the template prefix and the
# prefix of a later entry as they were.
#   own-prefix.sh WINE-RUN PREFIX-WRITER
set -euo pipefail
run=$1 writer=$2
template=${VANTELLE_WINE_TEMPLATE:?run the tests through tools/test.sh}
files=("$template/drive_c/windows/win.ini" "$template/drive_c/windows/system32/write.exe")
before=$(stat -c '%n %i %s' "${files[@]}"; sha256sum "${files[@]}")
"$run" "$writer" write || { echo "own-prefix: the writes did not land in the writer's own prefix"; exit 1; }
after=$(stat -c '%n %i %s' "${files[@]}"; sha256sum "${files[@]}")
if [ "$after" != "$before" ]; then
  printf 'own-prefix: the template changed:\nbefore:\n%s\nafter:\n%s\n' "$before" "$after"
  exit 1
fi
"$run" "$writer" check || { echo "own-prefix: a later entry's prefix holds the other entry's writes"; exit 1; }
echo "own-prefix: the template and a later prefix are unchanged"
