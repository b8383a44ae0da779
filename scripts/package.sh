#!/usr/bin/env bash
# package.sh [BUILD_DIR]: builds Orvelta's Debian package with CPack and prints its path
# on the last line (BUILD_DIR/orvelta_VERSION_ARCH.deb).
#
# BUILD_DIR (relative to the project folder, or absolute) defaults to build-package,
# configured without tests. An existing plain build folder (such as the build/ that
# scripts/test.sh makes) is reused, so nothing is compiled twice: its install prefix is
# set to /usr for the package, which recompiles nothing, and put back afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-package}
[[ $dir = /* ]] || dir=$root/$dir
cache=$dir/CMakeCache.txt

options=(-DCMAKE_INSTALL_PREFIX=/usr)
if [[ -f $cache ]]; then
  # Its generator, build type and test setting stay as they are.
  if grep -q '^ORVELTA_SANITIZE:BOOL=ON' "$cache"; then
    echo "package.sh: $dir is a sanitizer build; give a plain one" >&2
    exit 2
  fi
  previous_prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$cache")
  if [[ $previous_prefix != /usr ]]; then
    trap 'cmake -DCMAKE_INSTALL_PREFIX="$previous_prefix" "$dir" >/dev/null' EXIT
  fi
else
  options+=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELTA_BUILD_TESTS=OFF)
fi

cmake -S "$root" -B "$dir" "${options[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" >&2
rm -f "$dir"/orvelta_*.deb
(cd "$dir" && cpack -G DEB >&2)
ls "$dir"/orvelta_*.deb
