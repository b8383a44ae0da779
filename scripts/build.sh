#!/usr/bin/env bash
# build.sh DIR [cmake options...] [-- targets...]: configures the project into DIR and
# builds the targets named (everything when none are).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
options=(); targets=()
while (($#)); do
  if [[ $1 == -- ]]; then shift; targets=("$@"); break; fi
  options+=("$1"); shift
done
cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build "$root/$dir" --parallel "$(nproc)" ${targets[@]:+--target "${targets[@]}"}
