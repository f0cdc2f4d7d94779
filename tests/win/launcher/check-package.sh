#!/usr/bin/env bash
# The package that tools/build.sh made holds exactly what a user unpacks, no test file and
# nothing of an earlier build, each file as this build installs it:
#   check-package.sh BUILD_DIR PACKAGE_DIR SCRATCH [EXTRA_FILE...]
# PACKAGE_DIR is the folder as the build left it (build/package). tools/test.sh puts a
# file that no build makes, Vantelle.Earlier.dll, into that folder before it builds, as an
# earlier build would leave one: a build that installs over the old folder instead of
# replacing it keeps that file, and the list below then differs. The build's own install
# into SCRATCH, a fresh folder, shows what each file must hold.
set -euo pipefail
build=$1 package=${2%/} scratch=$3
shift 3
[ -d "$package" ] || { echo "no package at $package: tools/build.sh makes it"; exit 1; }
expected=$(printf '%s\n' Setup.html Vantelle.Camera.dll Vantelle.CameraSetup.exe Vantelle.Native.dll Vantelle.exe \
  VantelleAskPass.exe demo.ts stream.sh "$@" | LC_ALL=C sort)
actual=$(cd "$package" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
if [ "$expected" != "$actual" ]; then
  diff <(echo "$expected") <(echo "$actual") | sed 's/^</missing:/; s/^>/not part of the package:/' | grep -v '^[0-9-]'
  exit 1
fi
rm -rf "$scratch"
cmake --install "$build" --prefix "$scratch" --component package >/dev/null
stale=0
while read -r name; do
  if ! cmp -s "$package/$name" "$scratch/$name"; then
    echo "$name differs from this build's"
    stale=1
  fi
done <<<"$actual"
[ $stale -eq 0 ] || exit 1
echo "package: $(echo "$actual" | tr '\n' ' ')"
