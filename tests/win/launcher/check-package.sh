#!/usr/bin/env bash
# The package holds exactly what a user unpacks, no test file and nothing of an earlier
# build:
#   check-package.sh BUILD_DIR SCRATCH [EXTRA_FILE...]
# installs, with the step tools/build.sh uses, first a small build of its own whose package
# holds a WinSparkle.dll and a file that no package has, then BUILD_DIR's package into the
# same folder, and compares its file list.
set -euo pipefail
build=$1 scratch=$2
shift 2
install=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../tools" && pwd)/install-package.sh
rm -rf "$scratch"
mkdir -p "$scratch/earlier"
cd "$scratch/earlier"
printf 'earlier\n' >WinSparkle.dll
printf 'earlier\n' >Vantelle.Earlier.dll
cat >CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(earlier NONE)
install(FILES WinSparkle.dll Vantelle.Earlier.dll DESTINATION . COMPONENT package)
CMAKE
cmake -S . -B build -G Ninja >/dev/null
package=$scratch/package
"$install" build "$package"
[ -f "$package/Vantelle.Earlier.dll" ] || { echo "the earlier build's package was not installed"; exit 1; }
"$install" "$build" "$package"
expected=$(printf '%s\n' Setup.html Vantelle.Camera.dll Vantelle.CameraSetup.exe Vantelle.Native.dll Vantelle.exe \
  VantelleAskPass.exe demo.ts stream.sh "$@" | LC_ALL=C sort)
actual=$(cd "$package" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
if [ "$expected" != "$actual" ]; then
  diff <(echo "$expected") <(echo "$actual") | sed 's/^</missing:/; s/^>/not part of the package:/' | grep -v '^[0-9]'
  exit 1
fi
if [ -n "$*" ] && cmp -s "$package/WinSparkle.dll" "$scratch/earlier/WinSparkle.dll"; then
  echo "WinSparkle.dll is the earlier build's"
  exit 1
fi
echo "package: $(echo "$actual" | tr '\n' ' ')"
