#!/usr/bin/env bash
# startup-bench.sh [BUILD_DIR] [ROUNDS]: start-up to a mapped window and peak RSS of the
# Qt window beside gnome-nettool, interleaved, under one Xvfb (24-bit, no window manager)
# with a session bus and the accessibility bus up, as on a desktop where a screen reader
# may listen. Prints each program's medians and orvelta's as a ratio of the peer's.
# Where gnome-nettool is not installed, orvelta runs alone and the ratios are skipped.
# BUILD_DIR defaults to build (RelWithDebInfo, as scripts/build.sh makes it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/${1:-build}
rounds=${2:-7}
[[ -x $build/app/orvelta && -x $build/bench/startup_bench ]] ||
  "$root/scripts/build.sh" "${build#"$root"/}" -- orvelta startup_bench
for tool in Xvfb dbus-launch; do
  command -v "$tool" >/dev/null || { echo "startup-bench: $tool is missing" >&2; exit 1; }
done

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
bus_pid=""
cleanup() {
  [[ -n $bus_pid ]] && kill "$bus_pid" 2>/dev/null
  kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done 2>/dev/null || sleep 1

# A session bus, and the accessibility bus on it: both toolkits find the latter and
# register their windows with it, which is part of what a start-up costs on a desktop.
eval "$(dbus-launch --sh-syntax)"
bus_pid=$DBUS_SESSION_BUS_PID
if [[ -x /usr/libexec/at-spi-bus-launcher ]]; then
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  sleep 0.5
else
  echo "note: no at-spi-bus-launcher: the accessibility bus is not up"
fi


programs=("orvelta=$build/app/orvelta")
if command -v gnome-nettool >/dev/null; then
  programs+=("gnome-nettool=gnome-nettool")
else
  echo "note: gnome-nettool is not installed (apt-get install gnome-nettool): no ratios"
fi
"$build/bench/startup_bench" --rounds "$rounds" "${programs[@]}"
