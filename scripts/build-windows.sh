#!/usr/bin/env bash
# build-windows.sh [DIR]: installs what is missing, cross-builds Orvelta for 64-bit
# Windows into DIR (build-windows by default), runs the Windows tests under Wine, and
# writes dist/orvelta-VERSION-windows-x86_64.zip with the programs, the About page the
# window's picture opens, the README and the licence, and beside it the installer
# dist/orvelta-VERSION-windows-x86_64.msi that the build made of the same files (and
# that its tests installed and uninstalled). Any failed test fails the command, and then
# neither is written.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/${1:-build-windows}
"$root/scripts/install-deps.sh"
source "$root/scripts/require-tools.sh"
require_tools build-windows.sh x86_64-w64-mingw32-g++-posix=g++-mingw-w64-x86-64-posix \
  x86_64-w64-mingw32-strip=binutils-mingw-w64-x86-64 zip=zip wixl=wixl

echo "== windows build"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DORVELTA_WARNINGS_AS_ERRORS="${ORVELTA_WARNINGS_AS_ERRORS:-OFF}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"

echo "== windows tests (Wine)"
(cd "$dir" && ctest --output-on-failure --timeout 600 -j "$(nproc)" -LE '^installer$')
# The installer's test last and alone, once nothing else runs under Wine.
(cd "$dir" && ctest --output-on-failure --timeout 600 -L '^installer$')

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
name=orvelta-$version-windows-x86_64
stage=$dir/dist/$name
rm -rf "$stage" && mkdir -p "$stage" "$root/dist"
programs=("$dir/win/orvelta.exe" "$dir/cli/orvelta-check.exe")
for program in "${programs[@]}"; do
  [[ -f $program ]] || { echo "build-windows.sh: $program was not built" >&2; exit 1; }
  x86_64-w64-mingw32-strip -o "$stage/$(basename "$program")" "$program"
done
cp "$dir/win/about.html" "$root/README.md" "$root/LICENSE" "$stage/"
rm -f "$root/dist/$name.zip"
(cd "$dir/dist" && zip -q -r -X "$root/dist/$name.zip" "$name")
echo "Wrote dist/$name.zip"
msi=$dir/win/installer/$name.msi
[[ -f $msi ]] || { echo "build-windows.sh: $msi was not built" >&2; exit 1; }
cp "$msi" "$root/dist/$name.msi"
echo "Wrote dist/$name.msi"
