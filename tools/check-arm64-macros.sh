#!/usr/bin/env bash
# Fails on a product source whose preprocessor condition tests _M_ARM64 without __aarch64__.
# A Visual Studio Arm64 build defines only _M_ARM64; clang for aarch64-w64-mingw32 (the
# Arm64 package's build here) defines __aarch64__, and _M_ARM64 only from the first mingw-w64
# header on, so code under _M_ARM64 alone ahead of it is compiled by no build here.
#   tools/check-arm64-macros.sh [FOLDER...]      (default: windows)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
found=$(find "${@:-windows}" -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \
          -o -name '*.inl' -o -name '*.rc' \) -print0 | xargs -0 -r awk '
  # A directive with its continuation lines, as one line.
  FNR == 1 { text = ""; start = 0 }
  text == "" && /^[ \t]*#[ \t]*(if|ifdef|ifndef|elif|elifdef|elifndef)([ \t(!]|$)/ { start = FNR }
  start { text = text $0 }
  start && !/\\$/ {
    if (text ~ /_M_ARM64([^A-Za-z0-9_]|$)/ && text !~ /__aarch64__/) print FILENAME ":" start ": " text
    text = ""; start = 0
  }')
if [ -n "$found" ]; then
  printf '%s\n' "$found"
  echo "arm64: these conditions test _M_ARM64 without __aarch64__, which the Arm64 build here defines"
  exit 1
fi
