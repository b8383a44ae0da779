#!/usr/bin/env bash
# Runs one program inside the client namespace of a fresh topology.sh network and
# always removes the network afterwards, whatever the program does.
#
#   with_topology.sh PROGRAM [ARGS...]
#
# The program sees ORVELTA_NETNS_PREFIX (the namespaces' prefix) and
# ORVELTA_NETNS_INSIDE=1; its exit status is this script's. INT, TERM and HUP end the
# program and still remove the network.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix="orv$$"
program_pid=""

cleanup() { "$here/topology.sh" down "$prefix"; }
stop() {
  if [[ -n $program_pid ]]; then
    kill -TERM "$program_pid" 2>/dev/null
    wait "$program_pid" 2>/dev/null
  fi
  exit "$1"
}
trap cleanup EXIT
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP

"$here/topology.sh" up "$prefix" allow || { echo "could not build the test network" >&2; exit 1; }
# In the background so that a signal reaches the traps at once rather than after the
# program ends.
ORVELTA_NETNS_PREFIX=$prefix ORVELTA_NETNS_INSIDE=1 ip netns exec "${prefix}c" "$@" <&0 &
program_pid=$!
wait "$program_pid"
