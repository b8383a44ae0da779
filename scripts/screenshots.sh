#!/usr/bin/env bash
# screenshots.sh [BUILD_DIR]: takes the README's pictures of the Qt window again, as a
# person sees them: the real program on a real X server (Xvfb, 24-bit, no window manager,
# no compositor), after real runs against the real lookup service.
#   docs/screenshot.png      the window after a run against 127.0.0.1
#   docs/details-window.png  the window and its details window after a run against
#                            203.0.113.7, whose whois page names who holds it
# and, when the Windows build is there (build-windows/, scripts/build-windows.sh), the
# same two of orvelta.exe under Wine with its X11 driver:
#   docs/screenshot-windows.png, docs/screenshot-windows-details.png
# Needs root: it runs in a network namespace of its own, where 203.0.113.7 sits on the
# loopback, a hosts file of the namespace names it, and a stand-in whois root on
# 127.0.0.1 answers a synthetic page (tests/registry/whois_pages/rpsl_full.txt). Nothing
# leaves the namespace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/${1:-build}
for tool in Xvfb:xvfb xdotool:xdotool xwd:x11-apps convert:imagemagick python3:python3; do
  command -v "${tool%%:*}" >/dev/null || apt-get install -y -q "${tool#*:}" >/dev/null
done
[[ -x $build/app/orvelta && -x $build/lookupd/orvelta-lookupd ]] ||
  "$root/scripts/build.sh" "${build#"$root"/}" -- orvelta orvelta-lookupd

namespace=orvelta-shots-$$
mkdir -p "/etc/netns/$namespace"
printf '127.0.0.1 localhost\n203.0.113.7 www.example.net\n' >"/etc/netns/$namespace/hosts"
ip netns add "$namespace"
cleanup() {
  ip netns pids "$namespace" 2>/dev/null | xargs -r kill 2>/dev/null || true
  wait 2>/dev/null || true
  ip netns delete "$namespace" 2>/dev/null || true
  rm -rf "/etc/netns/$namespace"
}
trap cleanup EXIT
in_namespace() { ip netns exec "$namespace" "$@"; }
in_namespace ip link set lo up
in_namespace ip addr add 203.0.113.7/32 dev lo
# Pings from the service's unprivileged datagram socket, as on a user's machine.
in_namespace sysctl -q -w net.ipv4.ping_group_range="0 2147483647"

# The whois root: answers every query with the synthetic page, then closes.
in_namespace python3 - "$root/tests/registry/whois_pages/rpsl_full.txt" <<'EOF' &
import socket, sys
page = open(sys.argv[1], "rb").read()
server = socket.create_server(("127.0.0.1", 4343))
while True:
    connection, _ = server.accept()
    with connection:
        connection.recv(4096)
        connection.sendall(page)
EOF
in_namespace "$build/lookupd/orvelta-lookupd" --listen 127.0.0.1:8780 \
  --whois-root whois.ripe.net=127.0.0.1:4343 >/dev/null 2>&1 &
in_namespace Xvfb :77 -nolisten tcp -screen 0 980x640x24 >/dev/null 2>&1 &
sleep 1
export DISPLAY=:77 QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# Runs `program` and types `address` into the window titled `title`, presses Begin;
# answers the window's id once the run has ended.
run_window() {
  local title=$1 address=$2 window
  shift 2
  in_namespace env DISPLAY=:77 QT_QPA_PLATFORM=xcb "$@" >/dev/null 2>&1 &
  window=$(xdotool search --sync --name "^$title\$" | head -n 1)
  sleep 1
  xdotool windowfocus --sync "$window" type --delay 20 "$address"
  xdotool key Tab Tab space
  sleep 6
  echo "$window"
}
shoot() { xwd -silent "$@" | convert xwd:- "png:$output"; }
# The window after a run against 127.0.0.1, then the window and its details window after
# one against 203.0.113.7; `program` names the process to end after each, and `size`,
# when not empty, is the details window's size. (Wine's windows keep their own: without
# a window manager, it takes a resize from outside for the X window's alone.)
shoot_both() {
  local title=$1 single=$2 details=$3 program=$4 size=$5 window
  shift 5
  window=$(run_window "$title" 127.0.0.1 "$@")
  output=$single shoot -id "$window"
  in_namespace pkill -f "$program" || true
  sleep 1
  window=$(run_window "$title" 203.0.113.7 "$@")
  xdotool windowmove "$window" 20 20 key F2
  window=$(xdotool search --sync --name "^$title details\$" | head -n 1)
  xdotool windowmove "$window" 240 20
  [[ -z $size ]] || xdotool windowsize "$window" $size
  sleep 1
  output=$details shoot -root
  in_namespace pkill -f "$program" || true
  sleep 1
}

shoot_both Orvelta "$root/docs/screenshot.png" "$root/docs/details-window.png" \
  "$build/app/orvelta" "720 600" "$build/app/orvelta"
echo "screenshots.sh: wrote docs/screenshot.png and docs/details-window.png"

windows_build=$root/build-windows
if [[ -f $windows_build/win/orvelta.exe ]]; then
  export WINEPREFIX=$windows_build/wine-prefix-x11
  in_namespace env DISPLAY=:77 WINEPREFIX="$WINEPREFIX" ORVELTA_WINE_DISPLAY=x11 \
    "$root/cmake/wine-run.sh" --boot
  shoot_both Orvelta "$root/docs/screenshot-windows.png" \
    "$root/docs/screenshot-windows-details.png" orvelta.exe "" \
    env WINEPREFIX="$WINEPREFIX" "$root/cmake/wine-run.sh" "$windows_build/win/orvelta.exe"
  in_namespace env WINEPREFIX="$WINEPREFIX" "$root/cmake/wine-run.sh" --stop
  echo "screenshots.sh: wrote docs/screenshot-windows.png and docs/screenshot-windows-details.png"
fi
