#!/usr/bin/env bash
# The package holds exactly what a user unpacks, and no test file:
#   check-package.sh BUILD_DIR SCRATCH [EXTRA_FILE...]
# installs the package component into SCRATCH and compares its file list.
set -euo pipefail
build=$1 scratch=$2
shift 2
rm -rf "$scratch"
cmake --install "$build" --prefix "$scratch" --component package >/dev/null
expected=$(printf '%s\n' Setup.html Vantelle.Camera.dll Vantelle.CameraSetup.exe Vantelle.Native.dll Vantelle.exe \
  VantelleAskPass.exe demo.ts stream.sh "$@" | LC_ALL=C sort)
actual=$(cd "$scratch" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
if [ "$expected" != "$actual" ]; then
  diff <(echo "$expected") <(echo "$actual") | sed 's/^</missing:/; s/^>/not part of the package:/' | grep -v '^[0-9]'
  exit 1
fi
echo "package: $(echo "$actual" | tr '\n' ' ')"
