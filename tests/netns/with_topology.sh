#!/usr/bin/env bash
# Runs one program inside the client namespace of a fresh topology.sh network and
# always removes the network afterwards, whatever the program does.
#
#   with_topology.sh PROGRAM [ARGS...]
#
# The program sees ORVELTA_NETNS_PREFIX (the namespaces' prefix) and
# ORVELTA_NETNS_INSIDE=1; its exit status is this script's. INT, TERM and HUP end the
# program and still remove the network. Where no network namespace can be made at all
# (a container without the privilege), the program runs outside any network with
# ORVELTA_NETNS_UNAVAILABLE saying why, so that its tests skip with that reason.
#
# `ip netns exec` gives each command a mount namespace of its own and first makes /
# a slave mount there, which the kernel refuses where / is not a mount point (a chroot,
# some containers): "mount --make-rslave /" failed: Invalid argument. There this script
# runs itself again in a private mount namespace whose root is a recursive bind mount
# of /: the same files, but now a mount point.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# Whether `ip netns exec` can make / a slave mount here, tried in a throwaway namespace.
root_is_mount_point() { unshare --mount --propagation unchanged mount --make-rslave / 2>/dev/null; }

if [[ -n ${ORVELTA_NETNS_NEW_ROOT:-} ]]; then
  # In the mount namespace made below: bind / under a tmpfs of this namespace's own and
  # make that the root. The tmpfs is made private before the bind, so the bind of / never
  # reaches another namespace even where the mounts here are shared with the host's.
  spot=$ORVELTA_NETNS_NEW_ROOT
  unset ORVELTA_NETNS_NEW_ROOT
  if ! error=$(mount -t tmpfs -o mode=0700 orvelta-root "$spot" 2>&1 &&
               mount --make-private "$spot" 2>&1 && mkdir "$spot/root" 2>&1 &&
               mount --rbind / "$spot/root" 2>&1); then
    ORVELTA_NETNS_UNAVAILABLE="/ is not a mount point, and binding it onto one failed: $error" \
      exec "$@"
  fi
  ORVELTA_NETNS_ROOT_BOUND=1 exec chroot "$spot/root" \
    /bin/bash -c 'cd -- "$1" && shift && exec "$@"' with_topology \
    "$PWD" /bin/bash "$here/$(basename "$0")" "$@"
fi

if ! error=$(unshare --net --mount --propagation unchanged true 2>&1); then
  ORVELTA_NETNS_UNAVAILABLE="cannot make network namespaces here: $error" exec "$@"
fi
if ! root_is_mount_point; then
  if [[ -n ${ORVELTA_NETNS_ROOT_BOUND:-} ]]; then
    ORVELTA_NETNS_UNAVAILABLE="/ is not a mount point, even bound onto one" exec "$@"
  fi
  spot=$(mktemp -d) || exit 1
  # The tmpfs made in the other namespace comes back here when the mounts are shared
  # with this namespace; unmounting it here also takes it from every other one it reached.
  trap 'umount "$spot" 2>/dev/null; rmdir "$spot"' EXIT
  ORVELTA_NETNS_NEW_ROOT=$spot unshare --mount --propagation unchanged \
    /bin/bash "$here/$(basename "$0")" "$@" <&0 &
  rooted_pid=$!
  trap 'kill -TERM "$rooted_pid" 2>/dev/null' INT TERM HUP
  # A trapped signal ends `wait` early; wait again until the run itself has ended.
  while :; do
    wait "$rooted_pid"
    status=$?
    kill -0 "$rooted_pid" 2>/dev/null || break
  done
  exit "$status"
fi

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
