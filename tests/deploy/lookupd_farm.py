"""Three orvelta-lookupd instances on loopback ports behind HAProxy with the shipped
configuration (deploy/haproxy/orvelta-lookupd.cfg), for the deploy tests: each can be
stopped and started again, and requests can come from any 127.0.0.0/8 source address."""
import http.client
import os
import shutil
import socket
import subprocess
import tempfile
import time

INSTANCES = 3


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, path, source, timeout=10):
    """The status and body of one GET from `source`; status 0 when it failed without one."""
    conn = None
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout,
                                          source_address=(source, 0))
        conn.request("GET", path)
        response = conn.getresponse()
        return response.status, response.read()
    except OSError:
        return 0, b""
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


def haproxy_or_skip():
    """HAProxy's path; None, after saying why the test skips, where it is not installed."""
    path = shutil.which("haproxy") or (
        "/usr/sbin/haproxy" if os.path.exists("/usr/sbin/haproxy") else None)
    if not path:
        print("SKIP: haproxy is not installed (Debian package haproxy)")
    return path


class Farm:
    """The instances run `lookupd` with `options` besides their own listener, behind HAProxy
    on `self.port`; `log(i)` is instance i's standard error so far. With `metrics`, each
    also serves /metrics on a loopback port of its own, `self.metrics_ports[i]`. `lookupd`
    is the binary, or a function giving the command that starts instance i with the
    options that follow it (a container's, say)."""

    def __init__(self, lookupd, config, haproxy, options, metrics=False):
        self.lookupd, self.config, self.haproxy, self.options = lookupd, config, haproxy, options
        self.scratch = tempfile.mkdtemp()
        self.ports = [free_port() for _ in range(INSTANCES)]
        self.metrics_ports = [free_port() for _ in range(INSTANCES)] if metrics else []
        self.port = free_port()
        # HAProxy's exporter too, so that farms side by side, or another HAProxy on the
        # default port, do not collide.
        self.stats_port = free_port()
        self.instances = [None] * INSTANCES
        self.logs = [os.path.join(self.scratch, f"lookupd{i}.log") for i in range(INSTANCES)]
        self.balancer = None

    def __enter__(self):
        for i in range(INSTANCES):
            assert self.start(i), f"instance {i} did not start"
        env = dict(os.environ, ORVELTA_LB_BIND=f"127.0.0.1:{self.port}",
                   ORVELTA_LB_STATS=f"127.0.0.1:{self.stats_port}",
                   **{f"ORVELTA_LOOKUPD_{i + 1}": f"127.0.0.1:{self.ports[i]}"
                      for i in range(INSTANCES)})
        self.balancer = subprocess.Popen([self.haproxy, "-db", "-q", "-f", self.config], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert wait_for(lambda: get(self.port, "/healthz", "127.0.30.250", 1)[0] == 200, 10), \
            "haproxy did not answer"
        time.sleep(1.5)  # every instance's health check has passed
        return self

    def __exit__(self, *_):
        for process in [self.balancer] + self.instances:
            if process and process.poll() is None:
                process.kill()
                process.wait()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def start(self, i):
        open(self.logs[i], "w").close()
        metrics = (["--metrics-listen", f"127.0.0.1:{self.metrics_ports[i]}"]
                   if self.metrics_ports else [])
        command = self.lookupd(i) if callable(self.lookupd) else [self.lookupd]
        self.instances[i] = subprocess.Popen(
            command + ["--listen", f"127.0.0.1:{self.ports[i]}", "--trusted-proxy",
             "127.0.0.1", "--max-connections-per-client", "2048"] + metrics + self.options,
            stdout=subprocess.DEVNULL, stderr=open(self.logs[i], "w"))
        return wait_for(lambda: get(self.ports[i], "/healthz", "127.0.0.1", 1)[0] == 200, 10)

    def stop(self, i, sig):
        self.instances[i].send_signal(sig)
        self.instances[i].wait(timeout=10)

    def log(self, i):
        with open(self.logs[i]) as f:
            return f.read()
