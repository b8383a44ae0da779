#!/usr/bin/env python3
"""The deploy/ folder's manifests hold together: the Kubernetes Deployment, Service and
HorizontalPodAutoscaler parse and point at each other, probe /healthz, run the image
that deploy/container/build-image.sh makes as nobody with no capability and ICMP allowed
by the pod's ping_group_range, and serve metrics on a port of their own; the pod of
HAProxy and three instances (deploy/container) runs the same way, each instance on the
port HAProxy's configuration names and its metrics where the Prometheus configuration
scrapes; the HAProxy configuration passes haproxy -c; the systemd template unit's
exposure is 2.0 or below. Debian 12 has no offline Kubernetes schema validator, so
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
    check_unprivileged(desired(desired(deployment)["template"]), container)
    assert container["image"].split("/")[-1] == image_name(DEFAULT_LOOKUPD_IMAGE)
    ports = {p["name"]: p["containerPort"] for p in container["ports"]}
    assert flag(container["args"], "--listen").endswith(f":{ports['http']}"), container["args"]
    assert flag(container["args"], "--metrics-listen").endswith(f":{ports['metrics']}")
    assert "--public" in container["args"]
    assert ports["metrics"] not in [p["targetPort"] for p in desired(service)["ports"]]
    assert [p["targetPort"] for p in desired(service)["ports"]] == ["http"]


DEFAULT_LOOKUPD_IMAGE = "orvelta-lookupd:latest"
DEFAULT_HAPROXY_IMAGE = "orvelta-haproxy:latest"


def image_name(image):
    return image.split("/")[-1]


def flag(args, name):
    """The value after the first `name` in a container's arguments."""
    return args[args.index(name) + 1]


def check_unprivileged(pod, container):
    """Nobody, no capability, no privilege escalation; ICMP through the pod's sysctl."""
    context = pod["securityContext"]
    assert context["runAsNonRoot"] is True and context["runAsUser"] == 65534, context
    sysctls = {s["name"]: s["value"] for s in context["sysctls"]}
    low, high = map(int, sysctls["net.ipv4.ping_group_range"].split())
    assert low <= context["runAsGroup"] <= high, sysctls
    security = container["securityContext"]
    assert security["capabilities"] == {"drop": ["ALL"]}, security["capabilities"]
    assert security["allowPrivilegeEscalation"] is False
    assert security["readOnlyRootFilesystem"] is True


def check_pod(path, build_image, haproxy_config, prometheus_config):
    with open(path) as f:
        pod = yaml.safe_load(f)
    assert (pod["apiVersion"], pod["kind"]) == ("v1", "Pod")
    script = open(build_image).read()
    for default in (DEFAULT_LOOKUPD_IMAGE, DEFAULT_HAPROXY_IMAGE):
        assert default in script, f"build-image.sh does not make {default}"
    containers = desired(pod)["containers"]
    balancers = [c for c in containers if image_name(c["image"]) == DEFAULT_HAPROXY_IMAGE]
    instances = [c for c in containers if image_name(c["image"]) == DEFAULT_LOOKUPD_IMAGE]
    assert len(balancers) == 1 and len(instances) == 3, [c["image"] for c in containers]
    for container in containers:
        check_unprivileged(desired(pod), container)
    # HAProxy's configuration names the instances by default; the Prometheus
    # configuration scrapes their metrics.
    servers = re.findall(r"ORVELTA_LOOKUPD_\d-([0-9.]+:\d+)", open(haproxy_config).read())
    scraped = set(yaml.safe_load(open(prometheus_config))["scrape_configs"][0]
                  ["static_configs"][0]["targets"])
    listens = [flag(c["args"], "--listen") for c in instances]
    assert listens == servers, (listens, servers)
    published = set()
    for container in instances:
        metrics_port = int(flag(container["args"], "--metrics-listen").rsplit(":", 1)[1])
        assert "--trusted-proxy" in container["args"] and "--public" in container["args"]
        (port,) = container["ports"]
        assert port["containerPort"] == metrics_port and port["hostIP"] == "127.0.0.1", port
        published.add(f"127.0.0.1:{port['hostPort']}")
    assert published == scraped, (published, scraped)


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
    check_pod(os.path.join(deploy, "container", "orvelta-lookupd-pod.yaml"),
              os.path.join(deploy, "container", "build-image.sh"),
              os.path.join(deploy, "haproxy", "orvelta-lookupd.cfg"),
              os.path.join(deploy, "prometheus", "prometheus.yml"))
    check_haproxy(os.path.join(deploy, "haproxy", "orvelta-lookupd.cfg"))
    check_unit(os.path.join(deploy, "systemd", "orvelta-lookupd@.service"))
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
