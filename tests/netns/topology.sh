#!/usr/bin/env bash
# A small routed network inside network namespaces, for tests that need real hops.
#
#   topology.sh up PREFIX [allow|deny]   build it; allow/deny sets the client's
#                                        net.ipv4.ping_group_range (default: allow)
#   topology.sh ping-group PREFIX allow|deny
#   topology.sh router-limit PREFIX default|none|MS
#                                        the routers' ICMP error limit toward each
#                                        host: the kernel's defaults, none, or one
#                                        error every MS milliseconds (both families)
#   topology.sh down PREFIX              remove everything "up" made (safe to repeat)
#
# Needs root, iproute2, nftables and dnsmasq. PREFIX keeps runs apart: use one per run
# (with_topology.sh uses "orv<pid>"). Namespaces are PREFIX followed by c, r1, r2, r3,
# d and s; processes inside are run with: ip netns exec PREFIXc COMMAND.
#
#   client PREFIXc 198.51.100.2 ── r1 198.51.100.1 ── 198.51.100.6 r2 ── 203.0.113.2 dest
#                                        │
#                                   198.51.100.10 r3 (silent) ── 203.0.113.10 silent dest
#                                                     └── 203.0.113.12/30: dropped, no host
#                                                     └── 203.0.113.128/25 and
#                                                         198.51.100.128/25: the silent
#                                                         destination's host answers all
#
#   Reachable destination  203.0.113.2: three hops; TTL 1 answered by 198.51.100.1,
#                          TTL 2 by 198.51.100.6, TTL 3 by the destination itself.
#   Silent router          198.51.100.10 (hop 2 toward 203.0.113.8/29): sends neither
#                          Time Exceeded nor Destination Unreachable.
#   Silent destination     203.0.113.10: answers echo, but is reached through the
#                          silent router, so hop 2 never answers.
#   Black hole             203.0.113.13: behind the silent router, nothing answers
#                          from hop 2 on.
#   Unreachable            203.0.113.5: r2 rejects 203.0.113.4/30 (and has an
#                          "unreachable" route for it), so hop 2 and every later TTL are
#                          answered by 198.51.100.6 with Destination Unreachable.
#   DNS                    dnsmasq on 198.51.100.1 and 2001:db8:1::1; the client's only
#                          nameserver is 198.51.100.1 (/etc/netns/PREFIXc/resolv.conf),
#                          asked for host names after /etc/hosts and nothing else
#                          (/etc/netns/PREFIXc/nsswitch.conf: "hosts: files dns").
#                          PTR names:
#                            198.51.100.1   router1.orvelta.test
#                            198.51.100.6   router2.orvelta.test
#                            203.0.113.2    destination.orvelta.test
#                            2001:db8:1::1  router1.orvelta.test
#                            2001:db8:2::2  router2.orvelta.test
#                            2001:db8:3::2  destination.orvelta.test
#                            2001:db8:3::3  v6only.orvelta.test
#                          Every other address in 198.51.100.0/24, 203.0.113.0/24 and
#                          2001:db8::/32 gets NXDOMAIN (203.0.113.10 and 2001:db8:5::2
#                          for two). Forward names (every other name in orvelta.test
#                          gets NXDOMAIN):
#                            destination.orvelta.test  A 203.0.113.2, AAAA 2001:db8:3::2
#                            v6only.orvelta.test       AAAA 2001:db8:3::3 only
#   Many destinations      203.0.113.128-255 and 198.51.100.128-255: each like the
#                          silent destination (hop 1 answered, hop 2 silent, hop 3 the
#                          address itself), for batches behind a limiting router.
#   A mixed /26            198.51.100.64/26, behind r2 on the destination's host:
#                          .64-.79 silent (r2 drops them: hop 1 answered, nothing
#                          after), .80-.95 prohibited (r2 answers every TTL from 2 on
#                          with Destination Unreachable, administratively prohibited),
#                          .96-.127 answering (hop 1 r1, hop 2 r2, hop 3 the address).
#
# IPv6, on the same hosts and links (every link a /64 of 2001:db8::/32, routers ::1 on
# the client's side of each link):
#
#   client 2001:db8:1::2 ── r1 2001:db8:1::1 ── 2001:db8:2::2 r2 ── 2001:db8:3::2 dest
#                                   │                               (and 2001:db8:3::3)
#                              2001:db8:4::2 r3 (silent) ── 2001:db8:5::2 silent dest
#
#   Reachable destination  2001:db8:3::2 (and 2001:db8:3::3): hop 1 2001:db8:1::1, hop 2
#                          2001:db8:2::2, hop 3 the destination.
#   Silent router          2001:db8:4::2: sends no ICMPv6 Time Exceeded or Destination
#                          Unreachable.
#   Silent destination     2001:db8:5::2, behind the silent router.
#   Black hole             2001:db8:6::13 (2001:db8:6::/64 dropped behind the silent router).
#   Unreachable            2001:db8:7::5 (r2 rejects 2001:db8:7::/64 as for IPv4).
#   Many destinations      2001:db8:8::/64: every address like the silent destination.
#
#   ICMP rate limits stay at the kernel's defaults in every namespace (Linux: toward
#   each destination about one error a second after a burst of six; for ICMPv6 ten a
#   second on current kernels, and on older ones an interval that shrinks with the
#   route's prefix length, a quarter second toward a /64), as real routers keep them:
#   a test that needs more answers than that must pace its probes. Duplicate address
#   detection is off, so every address works at once.
set -euo pipefail

readonly ALL_HOSTS=(c r1 r2 r3 d s)

usage() {
  echo "usage: $0 up PREFIX [allow|deny] | ping-group PREFIX allow|deny |" \
    "router-limit PREFIX default|none|MS | down PREFIX" >&2
  exit 2
}

ns() { echo "$prefix$1"; }
in_ns() { local host=$1; shift; ip netns exec "$(ns "$host")" "$@"; }

set_ping_group() {
  local range
  case $1 in
    allow) range="0 2147483647" ;;  # every group may open ICMP datagram sockets
    deny) range="1 0" ;;            # nobody may: the raw socket is the only way
    *) usage ;;
  esac
  in_ns c sysctl -q -w "net.ipv4.ping_group_range=$range"
}

# The routers' limit on the ICMP errors they send toward each host. A new namespace
# starts with the kernel's defaults, read from the client's as they were when built.
set_router_limit() {
  local ipv4 ipv6 host
  case $1 in
    default)
      ipv4=$(in_ns c sysctl -n net.ipv4.icmp_ratelimit)
      ipv6=$(in_ns c sysctl -n net.ipv6.icmp.ratelimit)
      ;;
    none) ipv4=0 ipv6=0 ;;
    *)
      [[ $1 =~ ^[0-9]{1,6}$ ]] || usage
      ipv4=$1 ipv6=$1
      ;;
  esac
  for host in r1 r2 r3; do
    in_ns "$host" sysctl -q -w "net.ipv4.icmp_ratelimit=$ipv4" "net.ipv6.icmp.ratelimit=$ipv6"
  done
}

# link HOST_A IF_A ADDR_A/LEN HOST_B IF_B ADDR_B/LEN
link() {
  ip -n "$(ns "$1")" link add "$2" type veth peer name "$5" netns "$(ns "$4")"
  ip -n "$(ns "$1")" addr add "$3" dev "$2"
  ip -n "$(ns "$4")" addr add "$6" dev "$5"
  ip -n "$(ns "$1")" link set "$2" up
  ip -n "$(ns "$4")" link set "$5" up
}

# addr6 HOST_A IF_A ADDR_A/LEN HOST_B IF_B ADDR_B/LEN: IPv6 on a link made by link().
addr6() {
  ip -n "$(ns "$1")" addr add "$3" dev "$2" nodad
  ip -n "$(ns "$4")" addr add "$6" dev "$5" nodad
}

# ip6_arpa A B C: the reverse name of 2001:db8:A:B::C, each of A, B, C one hex digit.
ip6_arpa() {
  echo "$3.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.$2.0.0.0.$1.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa"
}

up() {
  local host
  for host in "${ALL_HOSTS[@]}"; do
    ip netns add "$(ns "$host")"
    # Before any link exists, so that no address waits out duplicate detection.
    in_ns "$host" sysctl -q -w net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
    ip -n "$(ns "$host")" link set lo up
  done
  for host in r1 r2 r3; do
    in_ns "$host" sysctl -q -w net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
  done

  link c c0 198.51.100.2/30 r1 a0 198.51.100.1/30
  link r1 b0 198.51.100.5/30 r2 b1 198.51.100.6/30
  link r2 d1 203.0.113.1/30 d d0 203.0.113.2/30
  link r1 e0 198.51.100.9/30 r3 e1 198.51.100.10/30
  link r3 f0 203.0.113.9/30 s s0 203.0.113.10/30

  addr6 c c0 2001:db8:1::2/64 r1 a0 2001:db8:1::1/64
  addr6 r1 b0 2001:db8:2::1/64 r2 b1 2001:db8:2::2/64
  addr6 r2 d1 2001:db8:3::1/64 d d0 2001:db8:3::2/64
  ip -n "$(ns d)" addr add 2001:db8:3::3/64 dev d0 nodad
  addr6 r1 e0 2001:db8:4::1/64 r3 e1 2001:db8:4::2/64
  addr6 r3 f0 2001:db8:5::1/64 s s0 2001:db8:5::2/64

  ip -n "$(ns c)" route add default via 198.51.100.1
  ip -n "$(ns r1)" route add 203.0.113.0/29 via 198.51.100.6
  ip -n "$(ns r2)" route add unreachable 203.0.113.4/30
  ip -n "$(ns r1)" route add 203.0.113.8/29 via 198.51.100.10
  ip -n "$(ns r1)" route add 203.0.113.128/25 via 198.51.100.10
  ip -n "$(ns r1)" route add 198.51.100.128/25 via 198.51.100.10
  ip -n "$(ns r1)" route add 198.51.100.64/26 via 198.51.100.6
  ip -n "$(ns r2)" route add 198.51.100.64/26 via 203.0.113.2
  ip -n "$(ns r2)" route add default via 198.51.100.5
  ip -n "$(ns r3)" route add default via 198.51.100.9
  ip -n "$(ns r3)" route add blackhole 203.0.113.12/30
  ip -n "$(ns r3)" route add 203.0.113.128/25 via 203.0.113.10
  ip -n "$(ns r3)" route add 198.51.100.128/25 via 203.0.113.10
  ip -n "$(ns d)" route add default via 203.0.113.1
  ip -n "$(ns s)" route add default via 203.0.113.9
  # A local route makes every address in the prefix this host's own, the last one too
  # (as an interface address it would be a broadcast address, which echo ignores).
  ip -n "$(ns s)" route add local 203.0.113.128/25 dev lo table local
  ip -n "$(ns s)" route add local 198.51.100.128/25 dev lo table local
  ip -n "$(ns d)" route add local 198.51.100.64/26 dev lo table local

  ip -n "$(ns c)" -6 route add default via 2001:db8:1::1
  ip -n "$(ns r1)" -6 route add 2001:db8:3::/64 via 2001:db8:2::2
  ip -n "$(ns r1)" -6 route add 2001:db8:7::/64 via 2001:db8:2::2
  local prefix6
  for prefix6 in 2001:db8:5::/64 2001:db8:6::/64 2001:db8:8::/64; do
    ip -n "$(ns r1)" -6 route add "$prefix6" via 2001:db8:4::2
  done
  ip -n "$(ns r2)" -6 route add default via 2001:db8:2::1
  ip -n "$(ns r2)" -6 route add unreachable 2001:db8:7::/64
  ip -n "$(ns r3)" -6 route add default via 2001:db8:4::1
  ip -n "$(ns r3)" -6 route add blackhole 2001:db8:6::/64
  ip -n "$(ns r3)" -6 route add 2001:db8:8::/64 via 2001:db8:5::2
  ip -n "$(ns d)" -6 route add default via 2001:db8:3::1
  ip -n "$(ns s)" -6 route add default via 2001:db8:5::1
  ip -n "$(ns s)" -6 route add local 2001:db8:8::/64 dev lo table local

  # r2 rejects the unreachable prefixes before routing, so the answer is a Destination
  # Unreachable at every TTL (a Time Exceeded would win at TTL 2 in a forward chain)
  # and costs the kernel's plain ICMP rate limit in both families. The unreachable
  # routes alone would answer too, but IPv4 charges such an answer twice against the
  # same per-host budget (the routing error and the ICMP), so it would fall silent
  # sooner than IPv6.
  in_ns r2 nft -f - <<'NFT'
table inet orvelta_unreachable {
  chain prerouting {
    type filter hook prerouting priority 0; policy accept;
    ip daddr 203.0.113.4/30 reject with icmp type host-unreachable
    ip daddr 198.51.100.64/28 drop
    ip daddr 198.51.100.80/28 reject with icmp type admin-prohibited
    ip6 daddr 2001:db8:7::/64 reject with icmpv6 type addr-unreachable
  }
}
NFT

  in_ns r3 nft -f - <<'NFT'
table inet orvelta_silent {
  chain output {
    type filter hook output priority 0; policy accept;
    icmp type { time-exceeded, destination-unreachable } drop
    icmpv6 type { time-exceeded, destination-unreachable } drop
  }
}
NFT

  mkdir -p "$state"
  in_ns r1 dnsmasq --conf-file=/dev/null --no-resolv --no-hosts --no-poll \
    --user=root --group=root --pid-file="$state/dnsmasq.pid" \
    --listen-address=198.51.100.1 --listen-address=2001:db8:1::1 --bind-interfaces --port=53 \
    --local=/100.51.198.in-addr.arpa/ --local=/113.0.203.in-addr.arpa/ \
    --local=/8.b.d.0.1.0.0.2.ip6.arpa/ --local=/orvelta.test/ \
    --ptr-record=1.100.51.198.in-addr.arpa,router1.orvelta.test \
    --ptr-record=6.100.51.198.in-addr.arpa,router2.orvelta.test \
    --ptr-record="$(ip6_arpa 1 0 1)",router1.orvelta.test \
    --ptr-record="$(ip6_arpa 2 0 2)",router2.orvelta.test \
    --host-record=destination.orvelta.test,203.0.113.2,2001:db8:3::2 \
    --host-record=v6only.orvelta.test,2001:db8:3::3 {lock}>&-  # it outlives the lock

  mkdir -p "/etc/netns/$(ns c)"
  printf 'nameserver 198.51.100.1\noptions timeout:2 attempts:2\n' \
    >"/etc/netns/$(ns c)/resolv.conf"
  # Host names go to that server alone: a host whose hosts: line asks a local daemon
  # first (a caching stub resolver, say) would answer from outside the network.
  if [[ -f /etc/nsswitch.conf ]]; then
    sed -E 's/^hosts:.*/hosts: files dns/' /etc/nsswitch.conf \
      >"/etc/netns/$(ns c)/nsswitch.conf"
  fi

  set_ping_group "${1:-allow}"
}

down() {
  set +e
  if [[ -f $state/dnsmasq.pid ]]; then
    local pid
    pid=$(<"$state/dnsmasq.pid")
    [[ $pid =~ ^[0-9]+$ ]] && kill "$pid" 2>/dev/null
  fi
  # Whatever still runs inside (a test killed half-way, the ping it started) would
  # keep its namespace alive after the name is gone; end those processes first.
  local host pids
  for host in "${ALL_HOSTS[@]}"; do
    pids=$(ip netns pids "$(ns "$host")" 2>/dev/null)
    [[ -n $pids ]] && kill -KILL $pids 2>/dev/null
  done
  rm -rf "$state" "/etc/netns/$(ns c)"
  for host in "${ALL_HOSTS[@]}"; do
    ip netns del "$(ns "$host")" 2>/dev/null
  done
  return 0
}

[[ $# -ge 2 ]] || usage
command=$1
prefix=$2
[[ $prefix =~ ^[a-z][a-z0-9]{1,11}$ ]] || { echo "bad PREFIX: $prefix" >&2; exit 2; }
state="/run/orvelta-netns-$prefix"
# Several tests build their networks at once. `ip netns add` makes /run/netns a shared
# mount the first time, and two first times at once can stack two mounts there and hide
# a namespace; one build or removal at a time avoids that (each takes a second or two).
exec {lock}>/run/orvelta-netns.lock
flock "$lock"

case $command in
  up)
    if [[ $(id -u) -ne 0 ]]; then echo "needs root" >&2; exit 1; fi
    # A half-built network is removed before the error is reported, also when a signal
    # ends the build: bash then runs the EXIT trap with $? still 0, so only a flag set
    # after the last step can tell a finished network from a half-built one.
    built=no
    trap '[[ $built == yes ]] || down' EXIT
    up "${3:-allow}"
    built=yes
    ;;
  ping-group) set_ping_group "${3:-}" ;;
  router-limit) set_router_limit "${3:-}" ;;
  down) down ;;
  *) usage ;;
esac
