#!/usr/bin/env bash
# The update installers the update-host tests hand to the run-installer callback:
#   make-installers.sh OUT PUBLISHER STANDIN_FOLDER
# signed.exe (signed by PUBLISHER), other.exe (signed by another publisher), unsigned.exe,
# all three the "original" stand-in; swapped.exe the other build, unsigned.
set -euo pipefail
out=$1 publisher=$2 standins=$3
rm -rf "$out"
mkdir -p "$out"
cd "$out"
cert() {
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=$2" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$1.key" -out "$1.crt" 2>/dev/null
}
cert maker "$publisher"
cert other "Other Maker"
osslsigncode sign -certs maker.crt -key maker.key -in "$standins/installer-original.exe" -out signed.exe >/dev/null
osslsigncode sign -certs other.crt -key other.key -in "$standins/installer-original.exe" -out other.exe >/dev/null
cp "$standins/installer-original.exe" unsigned.exe
cp "$standins/installer-swapped.exe" swapped.exe
