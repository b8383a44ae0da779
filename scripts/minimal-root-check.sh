#!/usr/bin/env bash
# minimal-root-check.sh [COMMIT] [WORK_DIR]: runs the README's test command the way a
# new user on a bare Debian 12 would, in a chroot.
#
# It makes a minbase Debian 12 root with mmdebstrap (Debian's archive, with git added and
# nothing else), clones this repository at COMMIT (default HEAD) inside it with the
# root's own git, puts the shared notes beside the clone (../shared, as on a developer's
# machine), and runs `bash scripts/test.sh` there as root in a chroot with /proc, /sys
# and /dev mounted. The mounts are made in a mount namespace of this script's own, so
# they go away with it whatever happens. Whatever the test command lacks on a bare
# system (a package missing from scripts/debian-packages.txt, a tool that only a full
# install has) shows up as a failing stage; its summary lines are printed at the end.
#
# WORK_DIR (default a new folder under /var/tmp) keeps the root and test.log afterwards,
# for a look at what failed; remove it when done. It takes about an hour on two cores
# and a few GiB of disk, most of it the packages the test command installs. Needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
. "$here/require-tools.sh"
require_tools minimal-root-check.sh mmdebstrap=mmdebstrap git=git

if ((EUID != 0)); then
  echo "minimal-root-check.sh: needs root (mmdebstrap's root mode, mounts and chroot)" >&2
  exit 2
fi
commit=$(git -C "$repo" rev-parse --verify "${1:-HEAD}^{commit}")
work=${2:-$(mktemp -d /var/tmp/orvelta-minimal-root.XXXXXX)}
mkdir -p "$work"
root=$work/root
shared=${ORVELTA_SHARED:-$repo/../shared}
log=$work/test.log

# The suites a fresh Debian 12 install lists in its sources.
mirror=http://deb.debian.org/debian
if [[ ! -e $root/etc/debian_version ]]; then
  echo "minimal-root-check.sh: making a minbase Debian 12 root in $root"
  mmdebstrap --variant=minbase --include=git,ca-certificates bookworm "$root" \
    "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
    "deb http://deb.debian.org/debian-security bookworm-security main"
fi

# The clone is made by the root's own git from a bare copy of this repository: a work
# tree's .git names folders outside the root, which the chroot cannot see.
rm -rf "$root/srv/orvelta.git" "$root/src"
git clone --quiet --bare --no-local "$repo" "$root/srv/orvelta.git"
git -C "$root/srv/orvelta.git" update-ref refs/heads/checked "$commit"
mkdir -p "$root/src"
if [[ -d $shared ]]; then
  cp -r "$shared" "$root/src/shared"
  chmod -R u+w "$root/src/shared"
else
  echo "minimal-root-check.sh: no $shared to put beside the clone; going on without it" >&2
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"

echo "minimal-root-check.sh: running the test command at $commit; the log is $log"
status=0
ORVELTA_MINIMAL_ROOT=$root unshare --mount --propagation private /bin/bash -c '
  set -e
  root=$ORVELTA_MINIMAL_ROOT
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/tmp"
  mount -t tmpfs tmpfs "$root/run"
  exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "set -e
      git clone --quiet --branch checked /srv/orvelta.git /src/orvelta
      cd /src/orvelta
      bash scripts/test.sh"
' >"$log" 2>&1 || status=$?

echo "minimal-root-check.sh: the test command ended with status $status; its summary:"
sed -n '/^== summary$/,$p' "$log"
exit "$status"
