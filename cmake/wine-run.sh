#!/usr/bin/env bash
# wine-run.sh PROGRAM.exe [ARGS...]: runs a Windows program of the cross build under
# 64-bit Wine, quietly and without Mono or Gecko prompts.
#   wine-run.sh --boot   creates or updates the prefix and keeps its server up for the
#                        test run, so that each test starts in a warm prefix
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

case $mode in
  boot)
    mkdir -p "$WINEPREFIX"
    # The server stays up for a while after the last program ends: tests that follow
    # one another reuse it instead of starting a server each. It must not keep the
    # caller's output open, or CTest would wait for it.
    "$wine_server" -p60 >/dev/null 2>&1 </dev/null || true
    "$wine_bin" wineboot -i >/dev/null 2>&1 </dev/null
    # Windows get Wine's null display driver: the window tests run headless, as the Qt
    # ones run offscreen. ORVELTA_WINE_DISPLAY=x11 keeps the X11 driver (screenshots).
    "$wine_bin" reg add 'HKCU\Software\Wine\Drivers' /v Graphics \
      /d "${ORVELTA_WINE_DISPLAY:-null}" /f >/dev/null 2>&1 </dev/null
    # A new prefix's first boot started its desktop with the driver it had then (X11,
    # which fails without a display, and then no window can be made). Boot once more so
    # that the desktop starts with the driver just chosen.
    "$wine_server" -k >/dev/null 2>&1 </dev/null || true
    "$wine_server" -w >/dev/null 2>&1 </dev/null || true
    "$wine_server" -p60 >/dev/null 2>&1 </dev/null || true
    "$wine_bin" wineboot >/dev/null 2>&1 </dev/null
    ;;
  stop)
    "$wine_server" -k 2>/dev/null || true
    ;;
  run)
    exec "$wine_bin" "$@"
    ;;
esac
