#!/usr/bin/env python3
"""A real Prometheus (Debian's prometheus) scrapes three orvelta-lookupd instances behind
HAProxy (deploy/haproxy/orvelta-lookupd.cfg), each serving /metrics on a loopback port
of its own, every 500 ms. Six clients, each from its own 127.0.32.x address, each send
four pings at once about one loopback address (3 echoes, 1 s apart, so each lasts about
2 s). HAProxy sends all four to one instance, which holds two of them (--max-per-client
2) and refuses the others with 429. Read back through Prometheus's HTTP API
(/api/v1/query), once a scrape after the load has been taken:

- every instance is up;
- the ping requests counted equal those sent, and those counted with 429 and the
  client-busy refusals equal the 429s the clients got;
- the pings-outstanding gauge rose while the pings were out (when they were answered:
  ICMP needs root or ping_group_range) and is back to 0 afterwards.

/metrics is not served on the public listener: neither through HAProxy nor on an
instance's own port. Prometheus runs on loopback with its configuration and data in a
scratch folder, and is stopped at the end. Prints what it read back.

Usage: prometheus_scrape_test.py LOOKUPD_BINARY HAPROXY_CONFIG
Exit 77 (skipped) when prometheus or haproxy is not installed."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.parse

from lookupd_farm import INSTANCES, Farm, free_port, get, haproxy_or_skip, wait_for

SKIP = 77
CLIENTS = 6
AT_ONCE = 4
PER_CLIENT = 2  # --max-per-client: two of each client's four pings are held, two refused
SCRAPE = "500ms"


def prometheus_or_skip():
    path = shutil.which("prometheus")
    if not path:
        print("SKIP: prometheus is not installed (Debian package prometheus)")
    return path


class Prometheus:
    """A Prometheus server on a free loopback port scraping `targets`, with its
    configuration and data in a scratch folder; stopped and removed on exit."""

    def __init__(self, binary, targets):
        self.scratch = tempfile.mkdtemp()
        self.port = free_port()
        config = os.path.join(self.scratch, "prometheus.yml")
        with open(config, "w") as f:
            f.write(f"global:\n  scrape_interval: {SCRAPE}\n  scrape_timeout: {SCRAPE}\n"
                    "scrape_configs:\n  - job_name: orvelta-lookupd\n    static_configs:\n"
                    f"      - targets: {json.dumps(targets)}\n")
        self.log = open(os.path.join(self.scratch, "prometheus.log"), "w+")
        self.process = subprocess.Popen(
            [binary, f"--config.file={config}",
             f"--storage.tsdb.path={os.path.join(self.scratch, 'data')}",
             f"--web.listen-address=127.0.0.1:{self.port}", "--log.level=warn"],
            stdout=subprocess.DEVNULL, stderr=self.log)

    def __enter__(self):
        if not wait_for(lambda: get(self.port, "/-/ready", "127.0.0.1", 1)[0] == 200, 30):
            self.log.seek(0)
            raise AssertionError("prometheus did not become ready:\n" + self.log.read())
        return self

    def __exit__(self, *_):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def query(self, expression):
        """The value of a PromQL expression whose answer is one number; None when empty."""
        status, body = get(self.port, "/api/v1/query?" +
                           urllib.parse.urlencode({"query": expression}), "127.0.0.1")
        assert status == 200, (status, body)
        result = json.loads(body)["data"]["result"]
        return float(result[0]["value"][1]) if result else None


def main():
    lookupd, config = sys.argv[1], sys.argv[2]
    prometheus, haproxy = prometheus_or_skip(), haproxy_or_skip()
    if not (prometheus and haproxy):
        return SKIP
    options = ["--max-per-client", str(PER_CLIENT)]
    with Farm(lookupd, config, haproxy, options, metrics=True) as farm, \
            Prometheus(prometheus, [f"127.0.0.1:{p}" for p in farm.metrics_ports]) as server:
        ok = True
        for name, port in [("HAProxy", farm.port)] + [(f"instance {i}", farm.ports[i])
                                                      for i in range(INSTANCES)]:
            status, _ = get(port, "/metrics", "127.0.32.200")
            if status != 404:
                print(f"FAIL: /metrics on {name}'s public port answered {status}"); ok = False

        # Each instance has been scraped at least once before the load.
        assert wait_for(lambda: server.query('count(up{job="orvelta-lookupd"} == 1)') == INSTANCES,
                        20), "prometheus did not scrape every instance"

        statuses, replies = [], []
        lock = threading.Lock()

        def ping(client, n):
            status, body = get(farm.port, f"/co/Ping.vbs.asp?addr=127.0.0.{client + 1}&count=3"
                               "&timeout=1000&size=32&ttl=255&go.x=0&go.y=0",
                               f"127.0.32.{client + 1}")
            with lock:
                statuses.append(status)
                replies.append(b"Reply from" in body)

        threads = [threading.Thread(target=ping, args=(c, n))
                   for c in range(CLIENTS) for n in range(AT_ONCE)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        sent = len(statuses)
        refused = statuses.count(429)
        answered = statuses.count(200)
        print(f"pings sent {sent}: answered {answered}, refused with 429 {refused}, "
              f"with echo replies {sum(replies)}")
        if answered + refused != sent or refused != CLIENTS * (AT_ONCE - PER_CLIENT):
            print(f"FAIL: expected {CLIENTS * PER_CLIENT} answered and the rest refused: "
                  f"{statuses}"); ok = False

        counted = 'sum(orvelta_lookupd_requests_total{endpoint="ping"})'
        # Prometheus has them all once a scrape after the load has been taken.
        wait_for(lambda: server.query(counted) == sent, 10)
        figures = {
            "ping requests": server.query(counted),
            "ping requests with 429": server.query(
                'sum(orvelta_lookupd_requests_total{endpoint="ping",status="429"})'),
            "client-busy refusals": server.query(
                'sum(orvelta_lookupd_refusals_total{reason="client-busy"})'),
            "pings outstanding, most at once on one instance": server.query(
                "max(max_over_time(orvelta_lookupd_pings_outstanding[1m]))"),
            "pings outstanding now": server.query("sum(orvelta_lookupd_pings_outstanding)"),
        }
        print("read back from prometheus: " +
              ", ".join(f"{k} {v:g}" if v is not None else f"{k} none" for k, v in figures.items()))
        expected = {"ping requests": sent, "ping requests with 429": refused,
                    "client-busy refusals": refused, "pings outstanding now": 0}
        for name, value in expected.items():
            if figures[name] != value:
                print(f"FAIL: {name}: prometheus has {figures[name]}, expected {value}"); ok = False
        # A ping answered with replies was out for 2 s, over several scrapes.
        outstanding = figures["pings outstanding, most at once on one instance"]
        if any(replies) and not (outstanding and outstanding >= 1):
            print("FAIL: the pings-outstanding gauge never showed the pings in flight"); ok = False
        if not any(replies):
            print("the pings got no replies (ICMP needs root or ping_group_range here): "
                  "the gauge's rise is not checked")
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
