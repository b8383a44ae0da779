#!/usr/bin/env bash
# Installs what is missing, builds, and starts Orvelta with its lookup service.
#
# The app asks the ping and whois services at 127.0.0.1:8780. If nothing listens there
# yet, this starts orvelta-lookupd on that address and stops it again when the app
# exits; a service that was already running is left alone. Without a display the app
# gets one of its own (Xvfb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" build -- orvelta orvelta-lookupd

service_address=127.0.0.1:8780
service_pid=""
stop_service() {
  if [[ -n $service_pid ]]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
}
trap stop_service EXIT

if (exec 3<>"/dev/tcp/${service_address%:*}/${service_address#*:}") 2>/dev/null; then
  echo "A lookup service already answers on $service_address; using it."
else
  "$root/build/lookupd/orvelta-lookupd" --listen "$service_address" &
  service_pid=$!
fi

app=("$root/build/app/orvelta")
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "No display found: starting Orvelta under Xvfb"
  app=(xvfb-run -a -s "-screen 0 1024x768x24" "${app[@]}")
fi
"${app[@]}"
