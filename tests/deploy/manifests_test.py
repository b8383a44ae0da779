#!/usr/bin/env python3
"""The deploy/ folder's manifests hold together: the Kubernetes Deployment, Service and
HorizontalPodAutoscaler parse and point at each other, probe /healthz and keep only the
NET_RAW capability; the HAProxy configuration passes haproxy -c; the systemd template
unit's exposure is 2.0 or below. Debian 12 has no offline Kubernetes schema validator, so
the manifests are read as YAML and checked for the fields that matter here.

Usage: manifests_test.py DEPLOY_DIR"""
import os
import re
import shutil
import subprocess
import sys

import yaml


def desired(obj):
    """An object's desired state, under the field name the Kubernetes API gives it."""
    return obj["spec"]


def check_kubernetes(path):
    with open(path) as f:
        docs = {d["kind"]: d for d in yaml.safe_load_all(f) if d}
    assert set(docs) == {"Deployment", "Service", "HorizontalPodAutoscaler"}, set(docs)
    deployment, service, scaler = (docs[k] for k in
                                   ("Deployment", "Service", "HorizontalPodAutoscaler"))
    assert deployment["apiVersion"] == "apps/v1"
    assert service["apiVersion"] == "v1"
    assert scaler["apiVersion"] == "autoscaling/v2"
    labels = desired(deployment)["template"]["metadata"]["labels"]
    assert desired(deployment)["selector"]["matchLabels"].items() <= labels.items()
    assert desired(service)["selector"].items() <= labels.items()
    target = desired(scaler)["scaleTargetRef"]
    assert (target["kind"], target["name"]) == ("Deployment", deployment["metadata"]["name"])
    assert 1 <= desired(scaler)["minReplicas"] <= desired(scaler)["maxReplicas"]
    (container,) = desired(desired(deployment)["template"])["containers"]
    for probe in ("readinessProbe", "livenessProbe"):
        assert container[probe]["httpGet"]["path"] == "/healthz", probe
    capabilities = container["securityContext"]["capabilities"]
    assert capabilities == {"drop": ["ALL"], "add": ["NET_RAW"]}, capabilities
    assert container["securityContext"]["allowPrivilegeEscalation"] is False
    ports = {p["name"]: p["containerPort"] for p in container["ports"]}
    assert any(a.endswith(f":{ports['http']}") for a in container["args"]), container["args"]
    assert "--public" in container["args"]


def check_haproxy(path):
    haproxy = shutil.which("haproxy") or "/usr/sbin/haproxy"
    if not os.path.exists(haproxy):
        print("haproxy not installed: its configuration is not checked")
        return
    result = subprocess.run([haproxy, "-c", "-q", "-f", path], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    text = open(path).read()
    assert "option httpchk GET /healthz" in text
    assert "stick-table" in text and "track-sc0 src" in text


def check_unit(path):
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        print("systemd-analyze not installed: the unit's exposure is not checked")
        return
    report = subprocess.run([analyze, "security", "--offline=yes", path],
                            capture_output=True, text=True).stdout
    figure = float(re.search(r"Overall exposure level for [^:]*: ([0-9.]+)", report).group(1))
    print(f"exposure of {os.path.basename(path)}: {figure}")
    assert figure <= 2.0, report
    assert "CapabilityBoundingSet=CAP_NET_RAW" in open(path).read()


def main():
    deploy = sys.argv[1]
    check_kubernetes(os.path.join(deploy, "kubernetes", "orvelta-lookupd.yaml"))
    check_haproxy(os.path.join(deploy, "haproxy", "orvelta-lookupd.cfg"))
    check_unit(os.path.join(deploy, "systemd", "orvelta-lookupd@.service"))
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
