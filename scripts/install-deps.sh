#!/usr/bin/env bash
# Installs, from Debian's archive, whatever in debian-packages.txt this machine lacks.
#
# Some of those packages bring a service that only the tests use, and that Debian starts
# and enables on install (nginx's default site on port 80, HAProxy, Prometheus, podman's
# API socket). The tests start their own copies or none, so these must not run on the
# user's machine: while this script installs, /usr/sbin/policy-rc.d tells the packages
# not to start any service (the Debian way; it is removed afterwards, also when the
# install fails), and the units of the test-only services this script installed are
# disabled for the next boot. A policy-rc.d the machine already has is left as it is,
# and so is a service that was installed before this script ran.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(grep -v '^\s*#' "$here/debian-packages.txt" | grep -v '^\s*$')

# One dpkg-query for the whole list: run.sh asks on every start, and one call a package
# took seconds. A package dpkg has never heard of is left out of its answer (and its
# complaint about it is not worth showing), so it counts as missing.
declare -A installed=()
while read -r package status; do
  [[ $status == installed ]] && installed[$package]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for package in "${wanted[@]}"; do
  [[ -n ${installed[$package]:-} ]] || missing+=("$package")
done
((${#missing[@]})) || exit 0

# The test-only services: package, then its units (a name alone is NAME.service).
# podman's enable its API socket, a timer that updates containers and a service that
# restarts them at boot; the tests need none of them.
declare -A test_services=([nginx-light]=nginx [haproxy]=haproxy [prometheus]=prometheus
  [podman]="podman.socket podman.service podman-auto-update.timer podman-auto-update.service
  podman-restart.service")

policy=/usr/sbin/policy-rc.d
if [[ ! -e $policy ]]; then
  trap 'rm -f "$policy"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  printf '#!/bin/sh\n# Written by install-deps.sh while it installs; removed after.\nexit 101\n' \
    >"$policy"
  chmod 755 "$policy"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"

for package in "${missing[@]}"; do
  units=${test_services[$package]:-}
  [[ -n $units ]] || continue
  for unit in $units; do
    [[ $unit == *.* ]] || unit=$unit.service
    # systemctl, not deb-systemd-helper, which does nothing unless dpkg runs it. Without
    # a running systemd it only removes the unit's links, which is all that is needed.
    if [[ -e /lib/systemd/system/$unit ]] && command -v systemctl >/dev/null; then
      systemctl disable --quiet "$unit" >/dev/null 2>&1 || true
    fi
    service=${unit%.service}
    if [[ -e /etc/init.d/$service ]] && command -v update-rc.d >/dev/null; then
      update-rc.d "$service" disable >/dev/null 2>&1 || true
    fi
  done
  first=${units%% *}
  echo "Left ${first%%.*} stopped and disabled: only Orvelta's tests use it, and they start their own."
done
