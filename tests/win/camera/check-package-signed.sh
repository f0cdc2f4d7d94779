#!/usr/bin/env bash
# A build with a certificate signs every program and library of its package: the project
# configured in a build folder of its own with the test publisher's certificate (from
# make-signed-files.sh) and a WinSparkle.dll to ship, built, installed, and each PE file
# of the installed package (found by its headers, whatever its name) read by osslsigncode,
# which must find a signature of the test publisher over the file as it is. A WinSparkle.dll
# that its maker signed keeps that signature and gains the package's.
#   check-package-signed.sh SOURCE BUILD CERTS PUBLISHER WINSPARKLE TOOLCHAIN
set -uo pipefail
source=$1 build=$2 certs=$3 publisher=$4 winsparkle=$5 toolchain=$6
mkdir -p "$build" || exit 1
fail=0
check() {  # check WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}
# signed_by FILE NAME: a signature whose signer is NAME and whose digest is the file's
# (the self-signed test certificates fail the chain, so verify's own verdict is no use).
signed_by() {
  local report
  report=$(osslsigncode verify -in "$1" 2>/dev/null)
  awk -v subject="Subject: /CN=$2" <<<"$report" '
    /^Signature Index:/ { signer = ""; current = ""; calculated = "" }
    /^Current message digest/ { current = $NF }
    /^Calculated message digest/ { calculated = $NF }
    index($0, subject) && !signer { signer = 1; if (current != "" && current == calculated) found = 1 }
    END { exit !found }'
}
is_pe() { [ "$(head -c 2 "$1")" = MZ ]; }

# The maker's WinSparkle.dll as its maker signed it.
cp "$winsparkle" "$build/WinSparkle.dll" &&
  cmake -DFILE="$build/WinSparkle.dll" -DTOOL=osslsigncode -DCERT="$certs/other.p12" \
    -DPASSWORD_FILE="$certs/password" -P "$source/windows/sign-file.cmake" >/dev/null || exit 1
cmake -S "$source" -B "$build/tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVANTELLE_SIGNING_CERT="$certs/publisher.p12" \
  -DVANTELLE_SIGNING_PASSWORD_FILE="$certs/password" -DVANTELLE_WINSPARKLE_DLL="$build/WinSparkle.dll" \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build/tree" -j 2 >"$build/build.log" 2>&1 || { tail -30 "$build/build.log"; exit 1; }
rm -rf "$build/package"
cmake --install "$build/tree" --prefix "$build/package" --component package >/dev/null || exit 1

found=0
for file in "$build/package"/*; do
  is_pe "$file" || continue
  found=1
  check "$(basename "$file") is signed by $publisher" signed_by "$file" "$publisher"
done
check "the package holds programs" [ $found -eq 1 ]
check "WinSparkle.dll keeps its maker's signature" signed_by "$build/package/WinSparkle.dll" "Other Publisher"
exit $fail
