#!/usr/bin/env python3
"""HAProxy (deploy/haproxy/orvelta-lookupd.cfg) in front of three orvelta-lookupd
instances on loopback ports. Eight clients, each from its own 127.0.30.x address, send
a steady bounded load (5 requests a second each, for 10 s) about 50 addresses, which
HAProxy shares out among the instances by address; one instance is stopped mid-load and
started again 3 s later. No request may fail beyond those in flight on the stopped
instance (at most one per client), and the load must reach the instance again once it
is back. Prints requests sent, failed, and how long the load took to return.

Usage: haproxy_failover_test.py LOOKUPD_BINARY HAPROXY_CONFIG
Exit 77 (skipped) when haproxy is not installed."""
import signal
import sys
import threading
import time

from lookupd_farm import Farm, haproxy_or_skip, get, wait_for

CLIENTS = 8
PER_SECOND = 5          # each client's rate, under the edge limit of 600 a minute
LOAD_SECONDS = 10
STOP_AT, RESTART_AT = 3.0, 6.0
ADDRESSES = 50
# Pings of documentation addresses under --public: answered at once, no ICMP sent.
PATH = "/co/Ping.vbs.asp"


def target(k):
    return f"{PATH}?addr=198.51.100.{k % ADDRESSES + 1}"


# The instances' options: every ping is of a documentation address, answered at once.
OPTIONS = ["--public", "--rate-limit", "0"]


def fail_over(farm):
    """Runs the load on a started farm, stopping and restarting instance 1 under it;
    prints the figures and answers whether it held."""
    results = []  # (time since start, status)
    lock = threading.Lock()
    begin = time.monotonic()

    def client(n):
        source = f"127.0.30.{n + 1}"
        for k in range(LOAD_SECONDS * PER_SECOND):
            due = begin + k / PER_SECOND
            time.sleep(max(0.0, due - time.monotonic()))
            status, _ = get(farm.port, target(n * LOAD_SECONDS * PER_SECOND + k), source)
            with lock:
                results.append((time.monotonic() - begin, status))

    threads = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
    for t in threads:
        t.start()
    time.sleep(STOP_AT)
    farm.stop(1, signal.SIGTERM)
    time.sleep(RESTART_AT - STOP_AT)
    restarted = time.monotonic()
    assert farm.start(1), "instance 1 did not restart"
    # The load has returned once the restarted instance logs a request HAProxy sent.
    returned = wait_for(lambda: PATH in farm.log(1), 15)
    return_seconds = time.monotonic() - restarted
    for t in threads:
        t.join()

    sent = len(results)
    failed = [r for r in results if r[1] != 200]
    print(f"requests sent {sent}, failed {len(failed)}, "
          f"time to return {return_seconds:.2f} s after the restart (the instance's "
          f"start and HAProxy's 2 health checks 500 ms apart)")
    ok = True
    if sent != CLIENTS * LOAD_SECONDS * PER_SECOND:
        print("FAIL: not every request was sent"); ok = False
    # Only requests in flight on the stopped instance may fail: one per client at most.
    if len(failed) > CLIENTS:
        print(f"FAIL: {len(failed)} failed: {failed}"); ok = False
    if not returned:
        print("FAIL: the load did not return to the restarted instance"); ok = False
    return ok


def main():
    lookupd, config = sys.argv[1], sys.argv[2]
    haproxy = haproxy_or_skip()
    if not haproxy:
        return 77
    with Farm(lookupd, config, haproxy, OPTIONS) as farm:
        return 0 if fail_over(farm) else 1


if __name__ == "__main__":
    sys.exit(main())
