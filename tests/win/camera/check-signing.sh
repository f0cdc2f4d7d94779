#!/usr/bin/env bash
# The signing script and the configure-time rule with a stand-in signtool that notes its
# arguments: signtool signs only by a thumbprint from the user's store, and a PKCS#12 file
# or a password file is refused before any tool runs, so no password reaches a command line.
#   check-signing.sh SIGN_SCRIPT SIGNING_CMAKE SCRATCH
set -uo pipefail
sign_script=$1 signing=$2 scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch/bin" && cd "$scratch" || exit 1
tool=$scratch/bin/signtool
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/args"\n' "$scratch" >"$tool"
chmod +x "$tool"
printf 'secret-words\n' >password
: >file.exe
: >cert.p12
thumb=0123456789abcdef0123456789ABCDEF01234567
fail=0
check() {  # check WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}
sign() { rm -f args; cmake -DFILE=file.exe -DTOOL="$tool" "$@" -P "$sign_script" >out 2>&1; }
refused() {  # the run failed, named the way to sign, ran no tool and showed no password
  local said
  said=$(tr -s ' \n' '  ' <out)
  [ "$1" -ne 0 ] && [[ $said == *"certutil -user -importPFX FILE"*"SHA-1 thumbprint"* ]] && [ ! -e args ] &&
    [[ $said != *secret-words* ]]
}

sign -DCERT=$thumb -DTIMESTAMP=http://ts.example -DNEST=ON
check "a thumbprint signs by /sha1" diff <(printf '%s\n' sign /fd SHA256 /sha1 $thumb /as /tr http://ts.example /td SHA256 file.exe) args

sign -DCERT=cert.p12 -DPASSWORD_FILE=password
check "a PKCS#12 file with a password is refused" refused $?
sign -DCERT=cert.p12
check "a PKCS#12 file is refused" refused $?
sign -DCERT=$thumb -DPASSWORD_FILE=password
check "a password file beside a thumbprint is refused" refused $?
sign -DCERT=${thumb}0
check "a 41-digit thumbprint is refused" refused $?

# Configuring for MSVC stops with the same sentence before it looks for signtool.
configure() { rm -f args; cmake -DMSVC=ON "$@" -P "$signing" >out 2>&1; }
configure -DVANTELLE_SIGNING_CERT=cert.p12 -DVANTELLE_SIGNING_PASSWORD_FILE=password
check "configuring with a PKCS#12 file and a password stops" refused $?
exit $fail
