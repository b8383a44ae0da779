#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang in their own build folder (default
# build-fuzz), then runs each one briefly from an empty corpus: enough to prove that
# they build, start and hold for a few thousand inputs, not a fuzzing campaign. For a
# long run, see the README.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-fuzz}
cd "$root"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DORVELTA_FUZZ=ON -DORVELTA_BUILD_TESTS=OFF
cmake --build "$dir" --target fuzz_targets -j "$(nproc)"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in address_format_fuzz ip_address_fuzz icmp_decode_fuzz whois_referral_fuzz request_parse_fuzz \
              options_parse_fuzz; do
  echo "== $target"
  "$dir/fuzz/$target" -runs=5000 -max_total_time=20 -max_len=4096 2>&1 | tail -n 2
  # With pipefail, a crash or a sanitizer report fails the script here.
done
