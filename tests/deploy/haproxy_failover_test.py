#!/usr/bin/env python3
"""HAProxy (deploy/haproxy/orvelta-lookupd.cfg) in front of three orvelta-lookupd
instances on loopback ports. Eight clients, each from its own 127.0.30.x address, send
a steady bounded load (5 requests a second each, for 10 s); one instance is stopped
mid-load and started again 3 s later. No request may fail beyond those in flight on the
stopped instance (at most one per client), and the load must reach the instance again
once it is back. Prints requests sent, failed, and how long the load took to return.

Usage: haproxy_failover_test.py LOOKUPD_BINARY HAPROXY_CONFIG
Exit 77 (skipped) when haproxy is not installed."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

CLIENTS = 8
PER_SECOND = 5          # each client's rate, under the edge limit of 600 a minute
LOAD_SECONDS = 10
STOP_AT, RESTART_AT = 3.0, 6.0
# A ping of a documentation address under --public: answered at once, no ICMP sent.
TARGET = "/co/Ping.vbs.asp?addr=198.51.100.7"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, path, source, timeout=10):
    """The status of one GET from `source`, or 0 when it failed without one."""
    conn = None
    try:
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout,
                                          source_address=(source, 0))
        conn.request("GET", path)
        response = conn.getresponse()
        response.read()
        return response.status
    except OSError:
        return 0
    finally:
        if conn:
            conn.close()


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def main():
    lookupd, config = sys.argv[1], sys.argv[2]
    haproxy = shutil.which("haproxy") or (os.path.exists("/usr/sbin/haproxy") and "/usr/sbin/haproxy")
    if not haproxy:
        print("SKIP: haproxy is not installed (Debian package haproxy)")
        return 77
    scratch = tempfile.mkdtemp()
    ports = [free_port() for _ in range(3)]
    lb_port = free_port()
    instances = [None] * 3
    logs = [os.path.join(scratch, f"lookupd{i}.log") for i in range(3)]

    def start(i):
        instances[i] = subprocess.Popen(
            [lookupd, "--listen", f"127.0.0.1:{ports[i]}", "--public", "--rate-limit", "0",
             "--trusted-proxy", "127.0.0.1", "--max-connections-per-client", "2048"],
            stdout=subprocess.DEVNULL, stderr=open(logs[i], "w"))
        return wait_for(lambda: get(ports[i], "/healthz", "127.0.0.1", 1) == 200, 10)

    env = dict(os.environ, ORVELTA_LB_BIND=f"127.0.0.1:{lb_port}",
               **{f"ORVELTA_LOOKUPD_{i + 1}": f"127.0.0.1:{ports[i]}" for i in range(3)})
    balancer = None
    try:
        for i in range(3):
            assert start(i), f"instance {i} did not start"
        balancer = subprocess.Popen([haproxy, "-db", "-q", "-f", config], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert wait_for(lambda: get(lb_port, "/healthz", "127.0.30.250", 1) == 200, 10), \
            "haproxy did not answer"
        time.sleep(1.5)  # every instance's health check has passed

        results = []  # (time since start, status)
        lock = threading.Lock()
        begin = time.monotonic()

        def client(n):
            source = f"127.0.30.{n + 1}"
            for k in range(LOAD_SECONDS * PER_SECOND):
                due = begin + k / PER_SECOND
                time.sleep(max(0.0, due - time.monotonic()))
                status = get(lb_port, TARGET, source)
                with lock:
                    results.append((time.monotonic() - begin, status))

        threads = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
        for t in threads:
            t.start()
        time.sleep(STOP_AT)
        instances[1].send_signal(signal.SIGTERM)
        instances[1].wait(timeout=10)
        time.sleep(RESTART_AT - STOP_AT)
        restarted = time.monotonic()
        open(logs[1], "w").close()
        assert start(1), "instance 1 did not restart"
        # The load has returned once the restarted instance logs a request HAProxy sent.
        returned = wait_for(lambda: TARGET.split("?")[0] in open(logs[1]).read(), 15)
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
        return 0 if ok else 1
    finally:
        for process in [balancer] + instances:
            if process and process.poll() is None:
                process.kill()
                process.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
