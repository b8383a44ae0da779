#!/usr/bin/env python3
"""Three orvelta-lookupd instances behind HAProxy (deploy/haproxy/orvelta-lookupd.cfg)
share their registry work: 1,000 whois requests about 50 addresses, from 20 clients at
once, reach a stand-in registry on loopback once per address, since HAProxy sends every
request about one address to one instance, whose cache and merging of requests in
flight answer the rest. Then, with the caches emptied by a restart, the same load runs
while one instance is stopped mid-load: only the addresses of its share are asked
again, of the instance that takes them over, and no request fails beyond those in
flight on the stopped instance (one per client at most). Last, with the registry's
budget of 30 questions a minute divided among the three (--instances 3), 150 requests
about addresses never asked: the farm as a whole asks the registry at most 30 times in
the first minute (each instance's third, plus what refills meanwhile), and the rest are
told 429 with Retry-After. Prints the queries counted.

Usage: haproxy_shared_registry_test.py LOOKUPD_BINARY HAPROXY_CONFIG
Exit 77 (skipped) when haproxy is not installed."""
import collections
import http.client
import signal
import socket
import sys
import threading
import time

from lookupd_farm import INSTANCES, Farm, haproxy_or_skip, get

CLIENTS = 20
REQUESTS_PER_CLIENT = 50  # 1,000 in all; a client's 50 stay under the edge limit of 600 a minute
ADDRESSES = [f"203.0.113.{i + 1}" for i in range(50)]


class Registry:
    """A whois server on 127.0.0.1 that answers every query with a record of the address's
    /24 and counts the queries per address."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.queries = collections.Counter()
        self.lock = threading.Lock()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.answer, args=(connection,), daemon=True).start()

    def answer(self, connection):
        with connection:
            connection.settimeout(5)
            line = b""
            while not line.endswith(b"\n") and len(line) < 512:
                chunk = connection.recv(512)
                if not chunk:
                    break
                line += chunk
            address = line.decode(errors="replace").split()[-1] if line.split() else ""
            with self.lock:
                self.queries[address] += 1
            # As slow as a distant registry, so that requests about one address overlap.
            time.sleep(0.05)
            connection.sendall(b"inetnum: 203.0.113.0 - 203.0.113.255\nnetname: EXAMPLE-NET\n"
                               b"country: NL\nsource: RIPE\n")

    def taken(self):
        with self.lock:
            counted, self.queries = self.queries, collections.Counter()
            return counted


def load(farm, stop_one=None):
    """Sends the 1,000 requests; with `stop_one`, stops that instance when a third of the
    load has gone out. Returns the statuses that were not 200."""
    failed = []
    lock = threading.Lock()
    sent = [0]

    def client(n):
        source = f"127.0.31.{n + 1}"
        for k in range(REQUESTS_PER_CLIENT):
            address = ADDRESSES[(n * 7 + k) % len(ADDRESSES)]
            status, body = get(farm.port, f"/whois/whois.php?InputQuery={address}"
                                          f"&InputServer=--automatic--", source)
            with lock:
                sent[0] += 1
                if status != 200 or b"EXAMPLE-NET" not in body:
                    failed.append((address, status))

    threads = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
    for t in threads:
        t.start()
    if stop_one is not None:
        while sent[0] < CLIENTS * REQUESTS_PER_CLIENT // 3:
            time.sleep(0.01)
        farm.stop(stop_one, signal.SIGKILL)
    for t in threads:
        t.join()
    return failed


FARM_BUDGET = 30  # questions a minute for the whole farm
FRESH = [f"198.51.100.{i + 1}" for i in range(150)]


def get_with_retry_after(port, path, source):
    """The status and Retry-After header of one GET from `source` (status 0 on failure)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10, source_address=(source, 0))
    try:
        conn.request("GET", path)
        response = conn.getresponse()
        response.read()
        return response.status, response.getheader("Retry-After")
    except OSError:
        return 0, None
    finally:
        conn.close()


def budget_load(farm):
    """150 requests about addresses never asked, from 10 clients at once. Returns the
    statuses counted, the Retry-After values of the 429s and the seconds it took."""
    statuses = collections.Counter()
    retry_after = []
    lock = threading.Lock()
    started = time.monotonic()

    def client(n):
        for k in range(n, len(FRESH), 10):
            status, retry = get_with_retry_after(
                farm.port, f"/whois/whois.php?InputQuery={FRESH[k]}&InputServer=--automatic--",
                f"127.0.32.{n + 1}")
            with lock:
                statuses[status] += 1
                if status == 429:
                    retry_after.append(retry)

    threads = [threading.Thread(target=client, args=(n,)) for n in range(10)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return statuses, retry_after, time.monotonic() - started


def main():
    lookupd, config = sys.argv[1], sys.argv[2]
    haproxy = haproxy_or_skip()
    if not haproxy:
        return 77
    registry = Registry()
    options = ["--whois-root", f"whois.iana.org=127.0.0.1:{registry.port}"]
    ok = True
    with Farm(lookupd, config, haproxy, options) as farm:
        failed = load(farm)
        queries = registry.taken()
        asked_twice = {a: n for a, n in queries.items() if n > 1}
        print(f"all instances up: {sum(queries.values())} registry queries for "
              f"{len(queries)} addresses, {len(failed)} requests failed")
        if failed:
            print(f"FAIL: requests failed: {failed[:10]}"); ok = False
        if set(queries) != set(ADDRESSES) or asked_twice:
            print(f"FAIL: asked more than once: {asked_twice}, "
                  f"never: {sorted(set(ADDRESSES) - set(queries))}"); ok = False

        # Empty every cache, then lose one instance under the same load.
        for i in range(INSTANCES):
            farm.stop(i, signal.SIGTERM)
            assert farm.start(i), f"instance {i} did not restart"
        time.sleep(1.5)  # HAProxy's health checks see them again
        failed = load(farm, stop_one=1)
        queries = registry.taken()
        moved = sum(queries.values()) - len(ADDRESSES)
        print(f"one instance stopped mid-load: {sum(queries.values())} registry queries "
              f"({moved} more than the addresses), {len(failed)} requests failed")
        # Every address once, and those of the stopped instance's share once more: at
        # most a third of them, with room for an unlucky split of 50 by hash.
        if set(queries) != set(ADDRESSES) or moved < 0 or moved > len(ADDRESSES) * 2 // 3:
            print(f"FAIL: queries {dict(queries)}"); ok = False
        if len(failed) > CLIENTS:
            print(f"FAIL: {len(failed)} failed: {failed[:10]}"); ok = False

    registry.taken()
    shared = options + ["--instances", str(INSTANCES),
                        "--registry-budget", f"whois.iana.org={FARM_BUDGET}"]
    with Farm(lookupd, config, haproxy, shared) as farm:
        statuses, retry_after, seconds = budget_load(farm)
        queries = sum(registry.taken().values())
        # Each instance starts with its third of a minute's budget and refills at that rate;
        # the load takes a few seconds, so the farm may ask a few more than the budget.
        allowed = FARM_BUDGET + FARM_BUDGET * seconds / 60 + INSTANCES
        print(f"budget {FARM_BUDGET} a minute shared by {INSTANCES}: {queries} registry "
              f"queries in {seconds:.1f} s for {len(FRESH)} requests; statuses {dict(statuses)}")
        if queries > allowed:
            print(f"FAIL: the farm asked {queries} times, more than {allowed:.0f}"); ok = False
        if statuses[200] != queries or statuses[429] + statuses[200] != len(FRESH):
            print(f"FAIL: every request should be answered or told 429: {dict(statuses)}")
            ok = False
        if not retry_after or not all(r and r.isdigit() and 1 <= int(r) <= 60
                                      for r in retry_after):
            print(f"FAIL: 429 without a Retry-After of 1 to 60 s: {retry_after[:5]}"); ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
