#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang in their own build folder (default
# build-fuzz), then runs each one briefly from an empty corpus: enough to prove that
# they build, start and hold for a few thousand inputs, not a fuzzing campaign. For a
# long run, see the README.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-fuzz}
cd "$root"
source "$root/scripts/require-tools.sh"
require_tools fuzz-build.sh clang++-14=clang-14
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DORVELTA_FUZZ=ON -DORVELTA_BUILD_TESTS=OFF \
  -DORVELTA_WARNINGS_AS_ERRORS="${ORVELTA_WARNINGS_AS_ERRORS:-OFF}"
cmake --build "$dir" --target fuzz_targets -j "$(nproc)"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in address_format_fuzz ip_address_fuzz icmp_decode_fuzz whois_referral_fuzz \
              request_parse_fuzz options_parse_fuzz whois_owner_fuzz rdap_answer_fuzz; do
  echo "== $target"
  "$dir/fuzz/$target" -runs=5000 -max_total_time=20 -max_len=4096 2>&1 | tail -n 2
  # With pipefail, a crash or a sanitizer report fails the script here.
done
# A whois page may be as large as the app takes (256 KiB): the owner reader must stay
# fast on such pages, so any one input over 10 s fails (-timeout, in seconds).
# The seeds are the synthetic pages, one of them repeated to the full size, and pages of
# one line over and over (the most objects, the most handles to look up).
echo "== whois_owner_fuzz, pages up to 256 KiB"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp tests/registry/whois_pages/*.txt "$corpus"/
for _ in $(seq 300); do cat tests/registry/whois_pages/rpsl_full.txt; done | head -c 262144 \
  >"$corpus/large_page" || true
seed=0
for line in 'inetnum: 203.0.113.0 - 203.0.113.255' 'a:' $'\nrole: R\nnic-hdl: X'; do
  seed=$((seed + 1))
  yes "$line" | head -c 262144 >"$corpus/repeated_$seed" || true
done
"$dir/fuzz/whois_owner_fuzz" -runs=300 -max_total_time=30 -max_len=262144 -timeout=10 \
  "$corpus" 2>&1 | tail -n 2
