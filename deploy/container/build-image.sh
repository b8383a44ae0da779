#!/usr/bin/env bash
# Makes the container images of deploy/container/orvelta-lookupd-pod.yaml from Debian's
# packages and Orvelta's own, and imports them into podman. Needs root.
#
#   build-image.sh lookupd DEB [IMAGE]   the service (default orvelta-lookupd:latest);
#                                        scripts/package.sh makes DEB
#   build-image.sh haproxy [IMAGE]       HAProxy with deploy/haproxy/orvelta-lookupd.cfg
#                                        (default orvelta-haproxy:latest)
#
# Each root is a minbase Debian 12 made by mmdebstrap from Debian's archive with the one
# package and its dependencies installed by apt, without documentation, manual pages or
# translations; nothing is built, and nothing is fetched from anywhere but the archive.
# `podman import` turns it into an image whose process runs as nobody (65534:65534),
# never as root. The service listens on 8780 and serves its metrics on 9780.
#
# ICMP: the image holds no capability. The service opens an ICMP datagram socket, which
# needs only the container's own net.ipv4.ping_group_range to include its group: run it
# with `--cap-drop=all --sysctl net.ipv4.ping_group_range="65534 65534"`. That sysctl
# belongs to the container's network namespace, so it allows nothing on the host, and
# Kubernetes counts it among the safe sysctls. A datagram ICMP socket sends only echo
# requests, whose identifier the kernel sets, and receives only the answers to its own,
# whereas CAP_NET_RAW (the other way, as a file capability on the binary) would let the
# process write any packet and read every ICMP packet the container receives, and would
# need a runtime that leaves the capability in the bounding set.
#
# With ORVELTA_IMAGE_TAR=FILE the root is written to FILE, a tarball, and not imported:
# for a machine without podman, or to look inside.
set -euo pipefail
package_hooks=()
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/require-tools.sh"
usage="usage: build-image.sh lookupd DEB [IMAGE] | build-image.sh haproxy [IMAGE]"
kind=${1:-}
case $kind in
  lookupd)
    deb=$(realpath "${2:?$usage}")
    image=${3:-orvelta-lookupd:latest}
    # apt outside the root cannot hand a .deb from outside to dpkg inside it: the
    # package is copied in and installed there, with its dependencies from the archive.
    include=""
    package_hooks=(
      --customize-hook="copy-in $deb /tmp"
      --customize-hook="chroot \"\$1\" apt-get install --yes -qq --no-install-recommends /tmp/$(basename "$deb")"
      --customize-hook="rm -f \"\$1\"/tmp/$(basename "$deb")"
    )
    changes=(
      'ENTRYPOINT ["/usr/bin/orvelta-lookupd"]'
      'CMD ["--listen", "0.0.0.0:8780", "--listen", "[::]:8780", "--public", "--metrics-listen", "0.0.0.0:9780"]'
      'EXPOSE 8780'
    )
    ;;
  haproxy)
    image=${2:-orvelta-haproxy:latest}
    include=haproxy
    changes=(
      'ENTRYPOINT ["/usr/sbin/haproxy", "-db", "-f", "/etc/haproxy/orvelta-lookupd.cfg"]'
      'EXPOSE 8780'
    )
    ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
tools=(mmdebstrap=mmdebstrap)
[[ -n ${ORVELTA_IMAGE_TAR:-} ]] || tools+=(podman=podman)
require_tools build-image.sh "${tools[@]}"
if ((EUID != 0)); then
  echo "build-image.sh: needs root (mmdebstrap's root mode keeps the files' owners)" >&2
  exit 2
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tarball=${ORVELTA_IMAGE_TAR:-$scratch/root.tar}
hooks=("${package_hooks[@]}" --customize-hook='rm -rf "$1"/var/lib/apt/lists/* "$1"/var/cache/apt/*')
if [[ $kind == haproxy ]]; then
  hooks+=(--customize-hook="upload $here/../haproxy/orvelta-lookupd.cfg /etc/haproxy/orvelta-lookupd.cfg")
fi
mirror=http://deb.debian.org/debian
# Only what runs: no documentation, manual pages or translations (the copyright files
# stay, as Debian asks).
mmdebstrap --quiet --variant=minbase ${include:+--include="$include"} \
  --dpkgopt='path-exclude=/usr/share/man/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' \
  --dpkgopt='path-exclude=/usr/share/doc/*' \
  --dpkgopt='path-include=/usr/share/doc/*/copyright' \
  "${hooks[@]}" bookworm "$tarball" \
  "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
  "deb http://deb.debian.org/debian-security bookworm-security main"
[[ -z ${ORVELTA_IMAGE_TAR:-} ]] || exit 0

args=(--change 'USER 65534:65534' --change 'WORKDIR /')
for change in "${changes[@]}"; do args+=(--change "$change"); done
podman import --quiet "${args[@]}" "$tarball" "$image" >/dev/null
echo "$image"
