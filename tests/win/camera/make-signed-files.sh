#!/usr/bin/env bash
# Certificates made by openssl and files signed by osslsigncode (through the build's own
# signing script) for the publisher-signature and installer tests.
#   make-signed-files.sh OUT SIGN_SCRIPT PUBLISHER PROGRAM CAMERA_DLL TEST_SETUP SWAP_SETUP
# PROGRAM is any small Windows program to sign; CAMERA_DLL is the package's media source,
# TEST_SETUP the installer built for the test publisher and SWAP_SETUP the same installer
# whose check swaps its folder after the source passed (tests/standins/camera-setup).
set -euo pipefail
out=$1 sign_script=$2 publisher=$3 program=$4 camera_dll=$5 test_setup=$6 swap_setup=$7
rm -rf "$out"
mkdir -p "$out/certs"
certs=$out/certs
printf 'test-only\n' >"$certs/password"

# One self-signed code-signing certificate as PKCS#12: make_cert NAME SUBJECT [EXTRA...]
make_cert() {
  local name=$1 subject=$2
  shift 2
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "$subject" -utf8 \
    -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" "$@" \
    -keyout "$certs/$name.key" -out "$certs/$name.pem" 2>/dev/null
  openssl pkcs12 -export -inkey "$certs/$name.key" -in "$certs/$name.pem" \
    -passout "file:$certs/password" -out "$certs/$name.p12"
}
make_cert publisher "/CN=$publisher"
make_cert other "/CN=Other Publisher"
make_cert lower "/CN=${publisher,,}"
make_cert blank "/CN=$publisher "
# A common name holds at most 64 characters; a longer simple display name comes from the
# e-mail address of the alternative names, which a certificate without CN, OU or O shows.
long="$publisher$(printf 'x%.0s' $(seq $((300 - ${#publisher}))))"
make_cert long "/C=DE" -addext "subjectAltName=email:$long"

sign() {  # sign FILE CERT [NEST]
  cmake -DFILE="$1" -DTOOL=osslsigncode -DCERT="$certs/$2.p12" -DPASSWORD_FILE="$certs/password" \
    -DNEST="${3:-OFF}" -P "$sign_script"
}
signed_copy() {  # signed_copy NAME CERT
  cp "$program" "$out/$1.exe"
  sign "$out/$1.exe" "$2"
}
cp "$program" "$out/unsigned.exe"
signed_copy publisher publisher
signed_copy other other
signed_copy lower lower
signed_copy blank blank
signed_copy long long
signed_copy nested-publisher-first publisher
sign "$out/nested-publisher-first.exe" other ON
signed_copy nested-other-first other
sign "$out/nested-other-first.exe" publisher ON
# One byte of the code changed after signing.
cp "$out/publisher.exe" "$out/tampered.exe"
python3 - "$out/tampered.exe" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
pe = struct.unpack_from('<I', data, 0x3c)[0]
sections = struct.unpack_from('<H', data, pe + 6)[0]
optional = struct.unpack_from('<H', data, pe + 20)[0]
first = pe + 24 + optional            # the first section header (.text)
raw = struct.unpack_from('<I', data, first + 20)[0]
data[raw + 64] ^= 0xff
open(sys.argv[1], 'wb').write(data)
PY

# The installer's folder as the package has it: the test publisher's installer beside the
# media source signed by the test publisher, and variants of the source.
mkdir -p "$out/setup-good" "$out/setup-other" "$out/setup-unsigned"
for d in setup-good setup-other setup-unsigned; do cp "$test_setup" "$out/$d/Vantelle.CameraSetup.exe"; done
cp "$camera_dll" "$out/setup-good/Vantelle.Camera.dll"
sign "$out/setup-good/Vantelle.Camera.dll" publisher
cp "$camera_dll" "$out/setup-other/Vantelle.Camera.dll"
sign "$out/setup-other/Vantelle.Camera.dll" other
cp "$camera_dll" "$out/setup-unsigned/Vantelle.Camera.dll"
mkdir -p "$out/setup-swap"
cp "$swap_setup" "$out/setup-swap/Vantelle.CameraSetup.exe"
cp "$out/setup-good/Vantelle.Camera.dll" "$out/setup-swap/"
