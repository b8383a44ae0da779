#!/usr/bin/env python3
"""deploy/prometheus holds together: promtool passes the alert rules and the scrape
configuration, and every orvelta_lookupd_ series the rules read is one the service
exports (read from a running instance's /metrics), so that a renamed metric cannot
leave an alert that never fires. Skips (77) without promtool, which is Debian's
prometheus package.

Usage: prometheus_rules_test.py ORVELTA_LOOKUPD DEPLOY_DIR"""
import os
import re
import shutil
import subprocess
import sys
import urllib.request

SKIP = 77


def exported_names(lookupd):
    """The metric names an instance on free loopback ports serves at /metrics."""
    service = subprocess.Popen([lookupd, "--listen", "127.0.0.1:0", "--metrics-listen",
                                "127.0.0.1:0", "--whois-root", "127.0.0.1:9"],
                               stderr=subprocess.PIPE, text=True)
    try:
        port = None
        for line in service.stderr:
            found = re.search(r"metrics on 127\.0\.0\.1:(\d+)/metrics", line)
            if found:
                port = int(found.group(1))
                break
        assert port, "the service printed no metrics address"
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=10) as page:
            text = page.read().decode()
    finally:
        service.terminate()
        service.wait(timeout=10)
    names = set(re.findall(r"^# TYPE (\S+) (\S+)", text, re.M))
    # A histogram is read by its _bucket, _sum and _count series.
    return {name + suffix for name, kind in names
            for suffix in (("_bucket", "_sum", "_count") if kind == "histogram" else ("",))}


def main():
    lookupd, deploy = sys.argv[1], sys.argv[2]
    promtool = shutil.which("promtool")
    if not promtool:
        print("promtool not installed (Debian package prometheus): the rules are not checked")
        return SKIP
    folder = os.path.join(deploy, "prometheus")
    rules = os.path.join(folder, "orvelta-lookupd-rules.yml")
    for command in (["check", "rules", rules],
                    ["check", "config", os.path.join(folder, "prometheus.yml")]):
        result = subprocess.run([promtool, *command], capture_output=True, text=True)
        assert result.returncode == 0, result.stdout + result.stderr
    read = set(re.findall(r"\b(orvelta_lookupd_\w+)", open(rules).read()))
    exported = exported_names(lookupd)
    assert read, "the rules read none of the service's metrics"
    assert read <= exported, f"not exported: {sorted(read - exported)}"
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
