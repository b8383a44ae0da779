#!/usr/bin/env bash
# screenshots.sh [BUILD_DIR]: takes the README's pictures of the Qt window again, as a
# person sees them: the real program on a real X server (Xvfb, 24-bit, no window manager,
# no compositor), after real runs against the real lookup service.
#   docs/screenshot.png      the window after a run against 127.0.0.1
#   docs/details-window.png  the window and its details window after a run against
#                            203.0.113.7, whose whois page names who holds it
# Needs root: it runs in a network namespace of its own, where 203.0.113.7 sits on the
# loopback, a hosts file of the namespace names it, and a stand-in whois root on
# 127.0.0.1 answers a synthetic page (tests/web/whois_pages/rpsl_full.txt). Nothing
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
in_namespace python3 - "$root/tests/web/whois_pages/rpsl_full.txt" <<'EOF' &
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

# Runs the window against `address`; answers the window's id once the run has ended.
run_window() {
  local address=$1 window
  in_namespace env DISPLAY=:77 QT_QPA_PLATFORM=xcb "$build/app/orvelta" >/dev/null 2>&1 &
  window=$(xdotool search --sync --name '^Orvelta$' | head -n 1)
  sleep 1
  xdotool windowfocus --sync "$window" type --delay 20 "$address"
  xdotool key Tab Tab space
  sleep 6
  echo "$window"
}
shoot() { xwd -silent "$@" | convert xwd:- "png:$output"; }

window=$(run_window 127.0.0.1)
output=$root/docs/screenshot.png shoot -id "$window"
in_namespace pkill -f "$build/app/orvelta" || true
sleep 1

window=$(run_window 203.0.113.7)
xdotool windowmove "$window" 20 20
xdotool key F2
details=$(xdotool search --sync --name '^Orvelta details$' | head -n 1)
xdotool windowmove "$details" 240 20 windowsize "$details" 720 600
sleep 1
output=$root/docs/details-window.png shoot -root
echo "screenshots.sh: wrote docs/screenshot.png and docs/details-window.png"
