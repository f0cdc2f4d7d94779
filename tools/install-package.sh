#!/usr/bin/env bash
# Installs a build's package component so that the folder then holds exactly that build's
# files: the install goes into a fresh folder beside it, which then takes its place.
#   tools/install-package.sh BUILD_DIR PACKAGE_DIR
set -euo pipefail
build=$1
package=${2%/}
fresh=$package.new
rm -rf "$fresh"
cmake --install "$build" --prefix "$fresh" --component package >/dev/null
rm -rf "$package"
mv "$fresh" "$package"
