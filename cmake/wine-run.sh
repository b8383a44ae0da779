#!/usr/bin/env bash
# wine-run.sh PROGRAM.exe [ARGS...]: runs a Windows program of the cross build under
# 64-bit Wine, quietly and without Mono or Gecko prompts.
#   wine-run.sh --boot   creates or updates the prefix and keeps its server up for the
#                        test run, so that each test starts in a warm prefix; its
#                        steps' output goes to PREFIX.boot.log, shown if it fails
#   wine-run.sh --stop   ends that server
# The prefix is WINEPREFIX when set, otherwise wine-prefix/ at the top of the build tree
# that holds PROGRAM (or the current folder, for --boot and --stop).
set -euo pipefail
wine_bin=${ORVELTA_WINE:-/usr/lib/wine/wine64}
wine_server=${ORVELTA_WINESERVER:-/usr/lib/wine/wineserver}

# The build tree is the nearest folder upward with a CMakeCache.txt.
build_tree() {
  local dir
  dir=$(cd "$1" && pwd)
  while [[ $dir != / && ! -f $dir/CMakeCache.txt ]]; do dir=$(dirname "$dir"); done
  [[ -f $dir/CMakeCache.txt ]] || { echo "wine-run.sh: no build tree above $1" >&2; exit 2; }
  echo "$dir"
}

mode=run
case ${1:-} in
  --boot) mode=boot; shift ;;
  --stop) mode=stop; shift ;;
  "") echo "usage: wine-run.sh PROGRAM.exe [ARGS...] | --boot | --stop" >&2; exit 2 ;;
esac
if [[ -z ${WINEPREFIX:-} ]]; then
  if [[ $mode == run ]]; then from=$(dirname "$1"); else from=.; fi
  WINEPREFIX=$(build_tree "$from")/wine-prefix
fi
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="

# One step of booting the prefix, its output kept in the boot log. Wine's background
# programs inherit that file, which (unlike CTest's pipe) no one waits on.
boot_step() {
  local what=$1 status=0
  shift
  echo "== $what: $*" >>"$boot_log"
  "$@" >>"$boot_log" 2>&1 </dev/null || status=$?
  if ((status != 0)); then
    echo "wine-run.sh: $what failed (exit $status)" | tee -a "$boot_log" >&2
    return 1
  fi
}

boot_prefix() {
  # The server stays up for a while after the last program ends: tests that follow
  # one another reuse it instead of starting a server each. It must not keep the
  # caller's output open, or CTest would wait for it.
  "$wine_server" -p60 >/dev/null 2>&1 </dev/null || true
  boot_step "creating the prefix" "$wine_bin" wineboot -i || return 1
  # Windows get Wine's null display driver: the window tests run headless, as the Qt
  # ones run offscreen. ORVELTA_WINE_DISPLAY=x11 keeps the X11 driver (screenshots).
  boot_step "choosing the display driver" "$wine_bin" reg add 'HKCU\Software\Wine\Drivers' \
    /v Graphics /d "${ORVELTA_WINE_DISPLAY:-null}" /f || return 1
  # A new prefix's first boot started its desktop with the driver it had then (X11,
  # which fails without a display, and then no window can be made). Boot once more so
  # that the desktop starts with the driver just chosen.
  stop_server
  "$wine_server" -p60 >/dev/null 2>&1 </dev/null || true
  boot_step "booting with that driver" "$wine_bin" wineboot || return 1
  boot_step "running a program in the prefix" "$wine_bin" cmd /c exit 0
}

stop_server() {
  "$wine_server" -k >/dev/null 2>&1 </dev/null || true
  "$wine_server" -w >/dev/null 2>&1 </dev/null || true
}

case $mode in
  boot)
    mkdir -p "$WINEPREFIX"
    boot_log=$WINEPREFIX.boot.log
    : >"$boot_log"
    # A failed boot is tried once more from a stopped server before the stage gives
    # up: a second attempt costs seconds, a failed stage the whole run.
    if ! boot_prefix; then
      stop_server
      echo "wine-run.sh: trying the boot once more" | tee -a "$boot_log" >&2
      if ! boot_prefix; then
        stop_server
        # A new prefix takes about 700 MiB, and a full disk fails its first step.
        echo "wine-run.sh: the prefix $WINEPREFIX did not boot. Space left there:" >&2
        df -h "$WINEPREFIX" >&2 || true
        echo "The end of $boot_log:" >&2
        tail -n 40 "$boot_log" >&2
        exit 1
      fi
    fi
    ;;
  stop)
    stop_server
    ;;
  run)
    exec "$wine_bin" "$@"
    ;;
esac
