#!/usr/bin/env bash
# Runs one program inside the client namespace of a fresh topology.sh network and
# always removes the network afterwards, whatever the program does.
#
#   with_topology.sh PROGRAM [ARGS...]
#
# The program sees ORVELTA_NETNS_PREFIX (the namespaces' prefix) and
# ORVELTA_NETNS_INSIDE=1; its exit status is this script's.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix="orv$$"

cleanup() { "$here/topology.sh" down "$prefix"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

"$here/topology.sh" up "$prefix" allow || { echo "could not build the test network" >&2; exit 1; }
ORVELTA_NETNS_PREFIX=$prefix ORVELTA_NETNS_INSIDE=1 ip netns exec "${prefix}c" "$@"
