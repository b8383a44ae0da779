#!/usr/bin/env bash
# Installs what is missing, builds, and starts Orvelta. Without a display it starts
# one of its own (Xvfb), so the command also works on a bare machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" build -DORVELTA_BUILD_TESTS=OFF
app=("$root/build/app/orvelta")
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "No display found: starting Orvelta under Xvfb on :99"
  app=(xvfb-run -a -s "-screen 0 1024x768x24" "${app[@]}")
fi
exec "${app[@]}"
