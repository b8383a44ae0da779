#!/usr/bin/env bash
# Installs what is missing, checks that the sources keep .clang-format's layout, then
# builds twice (plain, then with AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs every test in both builds. After the plain build it also builds and checks the
# Debian package and the fuzz targets, and makes the container image from that package
# (the tests labelled container) beside the sanitizer build; last, it cross-builds for
# Windows and runs those tests under Wine. Any failure, sanitizer reports included, fails the whole command. It
# ends with one line per stage (passed or FAILED with the time it took, or skipped when
# its build failed) and, when a stage failed, a last line that names the first one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
export QT_QPA_PLATFORM=offscreen
# Each stage's outcome, printed together at the end: the last lines say what failed
# first, whatever a stage printed before.
results=()
first_failed=""
stage() {
  local name=$1 status=0 started=$SECONDS
  shift
  echo "== $name"
  "$@" || status=$?
  record "$name" "$status" $((SECONDS - started))
  return "$status"
}
record() {
  local name=$1 status=$2 took="$(($3 / 60)) min $(($3 % 60)) s"
  if ((status == 0)); then
    results+=("passed   $name ($took)")
  else
    results+=("FAILED   $name ($took)")
    [[ -n $first_failed ]] || first_failed=$name
  fi
}
# A stage that runs in the background while another runs in the foreground; its output
# is kept until join_stage prints it, so that the two never interleave.
start_stage() {
  background_name=$1
  shift
  background_log=$(mktemp)
  # It times itself: the time until join_stage would include the foreground stage's.
  (
    started=$SECONDS status=0
    "$@" || status=$?
    echo $((SECONDS - started)) >"$background_log.took"
    exit "$status"
  ) >"$background_log" 2>&1 &
  background_pid=$!
}
join_stage() {
  local status=0 took
  wait "$background_pid" || status=$?
  took=$(cat "$background_log.took" 2>/dev/null || echo 0)
  echo "== $background_name"
  cat "$background_log"
  rm -f "$background_log" "$background_log.took"
  record "$background_name" "$status" "$took"
}
skipped() { results+=("skipped  $1 ($2)"); }
# CTest's -j counts tests, not cores. The namespaced tests (label root) mostly wait, on
# time-outs and on routers' ICMP limits, so they run in a CTest of their own, four at a
# time, beside the others, which get one core each. Their output follows the others'.
run_tests() {
  local dir=$root/$1 waiting_log status=0 waiting_status=0 waiting_pid
  waiting_log=$(mktemp)
  (cd "$dir" && ctest --output-on-failure --timeout 900 -j 4 -L '^root$') >"$waiting_log" 2>&1 &
  waiting_pid=$!
  (cd "$dir" && ctest --output-on-failure --timeout 900 -j "$(nproc)" -LE '^(root|container)$') || status=$?
  wait "$waiting_pid" || waiting_status=$?
  echo "-- the namespaced tests"
  cat "$waiting_log"
  rm -f "$waiting_log"
  ((status == 0 && waiting_status == 0))
}

stage "the sources, laid out as .clang-format says" "$root/scripts/check-format.sh" || true

# A warning in our own code fails every build of the command (the scripts below pass it
# on to CMake); GoogleTest's own sources keep their warnings.
export ORVELTA_WARNINGS_AS_ERRORS=ON

fuzz_stage="the fuzz targets, built with clang and run briefly"
container_stage="the container image, made from the package, failing over behind HAProxy"
container_started=0
for variant in plain asan; do
  dir=build; opts=(-DORVELTA_WARNINGS_AS_ERRORS=ON)
  # The benches only print figures, which instrumentation would skew; the plain build
  # compiles them.
  if [[ $variant == asan ]]; then dir=build-asan; opts+=(-DORVELTA_SANITIZE=ON -DORVELTA_BUILD_BENCHES=OFF); fi
  if stage "$variant build" "$root/scripts/build.sh" "$dir" "${opts[@]}"; then
    if [[ $variant == plain ]]; then
      # The fuzz targets build and run beside the plain tests: most of that stage is
      # spent waiting on time-outs and on routers' ICMP limits, with the cores idle.
      start_stage "$fuzz_stage" "$root/scripts/fuzz-build.sh"
      stage "$variant tests" run_tests "$dir" || true
      join_stage
    else
      stage "$variant tests" run_tests "$dir" || true
    fi
  else
    skipped "$variant tests" "the build failed"
    if [[ $variant == plain ]]; then
      stage "$fuzz_stage" "$root/scripts/fuzz-build.sh" || true
    fi
  fi
  if [[ $variant == plain ]]; then
    if stage "the Debian package, installed into a scratch root and checked" \
      "$root/scripts/check-package.sh" build; then
      # The image is made from the package just built (the test label container). Making
      # it mostly downloads and unpacks Debian's packages, so it runs beside the sanitizer
      # build and tests rather than after them.
      start_stage "$container_stage" \
        bash -c 'cd "$1" && ctest --output-on-failure -L "^container$"' _ "$root/build"
      container_started=1
    else
      skipped "$container_stage" "the package stage failed"
    fi
  fi
done
# The image's stage, which ran beside the sanitizer build and tests.
((container_started == 0)) || join_stage
stage "Windows: cross-built, tested under Wine (the installer too), zipped and packed as an MSI" "$root/scripts/build-windows.sh" || true

echo "== summary"
printf '%s\n' "${results[@]}"
if [[ -n $first_failed ]]; then
  echo "test.sh: FAILED; the first stage that failed: $first_failed"
  exit 1
fi
echo "test.sh: every stage passed"
