#!/usr/bin/env bash
# with_topology.sh where / is not a mount point, as in a chroot: the network is built,
# the program runs in its client namespace with the network's resolver, and no mount is
# left behind, even where the chroot's mounts are shared with the namespace it was
# entered from (then a mount made inside could come back out).
#
#   chroot_topology_test.sh    (as root; exits 77, skipped, without root)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ $(id -u) -ne 0 ]]; then echo "needs root"; exit 77; fi

if [[ -z ${ORVELTA_CHROOT_TEST_BASE:-} ]]; then
  # Making / private fails where / is no mount point: then every namespaced test already
  # runs the way this one would set up.
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "/ is not a mount point here: the other namespaced tests run as in a chroot already"
    exit 77
  fi
  base=$(mktemp -d)
  trap 'rmdir "$base"' EXIT
  status=0
  ORVELTA_CHROOT_TEST_BASE=$base unshare --mount --propagation private /bin/bash "$0" ||
    status=$?
  exit "$status"
fi

# A root on a tmpfs of this private namespace, shared so that mounts made in a namespace
# copied from this one come back here. The chroot's root is a folder of it, not a mount.
base=$ORVELTA_CHROOT_TEST_BASE
mount -t tmpfs orvelta-chroot-test "$base"
mount --make-shared "$base"
fake=$base/root
mkdir -p "$fake/tmp" "$fake$here"
for dir in usr etc proc sys dev run; do
  mkdir "$fake/$dir"
  mount --rbind "/$dir" "$fake/$dir"
done
for link in bin sbin lib lib64; do
  if [[ -L /$link ]]; then ln -s "$(readlink "/$link")" "$fake/$link"; fi
done
mount --bind "$here" "$fake$here"

output=$(chroot "$fake" /bin/bash "$here/with_topology.sh" /bin/bash -c \
  'ip -4 -o addr show; cat /etc/resolv.conf; echo "prefix=$ORVELTA_NETNS_PREFIX"' 2>&1) || {
  printf '%s\nFAIL: with_topology.sh failed in the chroot\n' "$output"
  exit 1
}
printf '%s\n' "$output"
failed=0
expect() { grep -q -- "$1" <<<"$output" || { echo "FAIL: no \"$1\" in the output"; failed=1; }; }
expect "inet 198.51.100.2/30"
expect "nameserver 198.51.100.1"
expect "prefix=orv"
# What with_topology.sh mounts for the new root lives under the chroot's /tmp.
left=$(awk -v tmp="$fake/tmp/" 'index($5, tmp) == 1 { print $5 }' /proc/self/mountinfo)
[[ -z $left ]] || { printf 'FAIL: mounts left behind:\n%s\n' "$left"; failed=1; }
[[ -z $(ls -A "$fake/tmp") ]] || { echo "FAIL: $fake/tmp is not empty: $(ls -A "$fake/tmp")"; failed=1; }
exit "$failed"
