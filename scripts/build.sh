#!/usr/bin/env bash
# build.sh DIR [cmake options...] [-- targets...]: configures the project into DIR (unless
# it is configured already and no options are given) and builds the targets named
# (everything when none are).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
options=(); targets=()
while (($#)); do
  if [[ $1 == -- ]]; then shift; targets=("$@"); break; fi
  options+=("$1"); shift
done
# A folder configured before is only built: configuring again with nothing new took
# seconds on each run.sh start, and `cmake --build` configures again by itself when a
# CMakeLists.txt has changed. Options given are always applied.
if ((${#options[@]})) || [[ ! -f $root/$dir/build.ninja ]]; then
  cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
fi
cmake --build "$root/$dir" --parallel "$(nproc)" ${targets[@]:+--target "${targets[@]}"}
