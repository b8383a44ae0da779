#!/usr/bin/env bash
# Installs what is missing, builds twice (plain, then with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds. After the plain
# build it also builds and checks the Debian package and the fuzz targets; last, it
# cross-builds for Windows and runs those tests under Wine. Any failure, sanitizer
# reports included, fails the whole command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
export QT_QPA_PLATFORM=offscreen
status=0
for variant in plain asan; do
  dir=build; opts=()
  if [[ $variant == asan ]]; then dir=build-asan; opts=(-DORVELTA_SANITIZE=ON); fi
  echo "== $variant build"
  "$root/scripts/build.sh" "$dir" "${opts[@]}"
  echo "== $variant tests"
  (cd "$root/$dir" && ctest --output-on-failure --timeout 900 -j "$(nproc)") || status=1
  if [[ $variant == plain ]]; then
    echo "== the Debian package, installed into a scratch root and checked"
    "$root/scripts/check-package.sh" build || status=1
    echo "== the fuzz targets, built with clang and run briefly"
    "$root/scripts/fuzz-build.sh" || status=1
  fi
done
echo "== Windows: cross-built, tested under Wine, zipped"
"$root/scripts/build-windows.sh" || status=1
exit $status
