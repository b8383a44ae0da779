#!/usr/bin/env bash
# Installs what is missing, builds, and starts Orvelta with its lookup service.
#
# The app asks the ping and whois services at 127.0.0.1:8780. If nothing listens there
# yet, this starts orvelta-lookupd on that address and stops it again when the app
# exits; a service that was already running is left alone. Without a display there is
# no window to show: the same checks run from the terminal on 127.0.0.1 instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" build -- orvelta orvelta-check orvelta-lookupd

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
  # orvelta-check runs 32 addresses at once by default, each with a ping and a whois
  # request that may overlap: caps of 64 let such a batch through without a 429 or 503.
  "$root/build/lookupd/orvelta-lookupd" --listen "$service_address" \
    --max-clients 64 --max-per-client 64 &
  service_pid=$!
  # A terminal check asks at once, so give the service a moment to start listening.
  for _ in {1..50}; do
    (exec 3<>"/dev/tcp/${service_address%:*}/${service_address#*:}") 2>/dev/null && break
    sleep 0.1
  done
fi

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "No display found: checking 127.0.0.1 from the terminal instead"
  # Not exec: the trap above still has to stop the service afterwards.
  status=0
  "$root/build/cli/orvelta-check" 127.0.0.1 || status=$?
  exit "$status"
fi
"$root/build/app/orvelta"
