#!/usr/bin/env python3
"""The container image of deploy/container/build-image.sh, built from the Debian package
scripts/package.sh made, runs the service as it is meant to run: as nobody, with no
capability, on a read-only root, with ICMP through the datagram socket that the
container's ping_group_range allows. Then HAProxy fails over between three such
containers under load, as haproxy_failover_test.py does between three processes.

Everything runs in a network namespace the test makes, with only loopback in it: the
containers join it (podman --network ns:...), and HAProxy and the clients run in it.
Since the containers share it, its ping_group_range is set by the test rather than by
each container's --sysctl, which a runtime takes only for a namespace of its own.
Prints how long the image took to build, and the fail-over's figures.

Usage: container_failover_test.py BUILD_DIR HAPROXY_CONFIG BUILD_IMAGE_SCRIPT
Exit 77 (skipped, saying why) without root, without podman, mmdebstrap or haproxy,
without a package in BUILD_DIR, or where this machine cannot run a container."""
import ctypes
import glob
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
CLONE_NEWNET = 0x40000000
IMAGE = "localhost/orvelta-lookupd:test"
NOBODY = "65534:65534"


def skip(why):
    print(f"SKIP: {why}")
    return SKIP


def run_options(runtime):
    """`podman run`'s options for every container here, before the image. Limits no higher
    than this process's own: podman raises them by default, which a sandbox without
    CAP_SYS_RESOURCE refuses."""
    nofile = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    nproc = resource.getrlimit(resource.RLIMIT_NPROC)[1]
    limits = [f"nofile={nofile}:{nofile}", f"nproc={min(nproc, 4096)}:{min(nproc, 4096)}"]
    options = ["--rm", "--read-only", "--cap-drop=all", "--security-opt=no-new-privileges"]
    for limit in limits:
        options += ["--ulimit", limit]
    return runtime + ["run"] + options


def runtime_that_works():
    """podman's global options for a runtime that can start the image here, or the reason
    none can. crun refuses a host whose cgroups are half v1, half v2; runc takes it."""
    tried = []
    for runtime in ([], ["--runtime", "runc"]):
        if runtime and not shutil.which("runc"):
            continue
        result = subprocess.run(["podman"] + run_options(runtime) +
                                ["--network", "none", IMAGE, "--version"],
                                capture_output=True, text=True, timeout=120)
        if result.returncode == 0:
            return runtime, None
        tried.append(f"{' '.join(runtime) or 'the default runtime'}: "
                     f"{(result.stderr.strip().splitlines() or ['no message'])[-1]}")
    return None, "; ".join(tried)


def outside(build_dir, config, build_image):
    if os.geteuid() != 0:
        return skip("needs root (rootful podman, a network namespace)")
    missing = [tool for tool in ("podman", "mmdebstrap", "haproxy", "ip")
               if not shutil.which(tool) and not os.path.exists(f"/usr/sbin/{tool}")]
    if missing:
        return skip(f"not installed: {', '.join(missing)} (scripts/install-deps.sh installs them)")
    debs = sorted(glob.glob(os.path.join(build_dir, "orvelta_*.deb")))
    if not debs:
        return skip(f"no package in {build_dir}: scripts/package.sh makes it (the test "
                    "command's package stage runs this test after it)")
    started = time.monotonic()
    result = subprocess.run(["bash", build_image, "lookupd", debs[-1], IMAGE],
                            capture_output=True, text=True, timeout=1500)
    assert result.returncode == 0, "build-image.sh failed:\n" + result.stdout + result.stderr
    built = time.monotonic() - started
    size = subprocess.run(["podman", "image", "inspect", "--format", "{{.Size}}", IMAGE],
                          capture_output=True, text=True).stdout.strip()
    print(f"image built from {os.path.basename(debs[-1])} in {built:.0f} s, "
          f"{int(size or 0) / 2**20:.0f} MiB")
    namespace = f"orvct{os.getpid()}"
    try:
        config_out = json.loads(subprocess.run(
            ["podman", "image", "inspect", IMAGE], capture_output=True, text=True,
            check=True).stdout)[0]["Config"]
        assert config_out.get("User") == NOBODY, f"the image's user: {config_out.get('User')}"
        runtime, why = runtime_that_works()
        if runtime is None:
            return skip(f"this machine cannot run a container: {why}")
        made = subprocess.run(["ip", "netns", "add", namespace], capture_output=True, text=True)
        if made.returncode != 0:
            return skip(f"cannot make a network namespace: {made.stderr.strip()}")
        subprocess.run(["ip", "-n", namespace, "link", "set", "lo", "up"], check=True)
        with tempfile.TemporaryDirectory() as scratch:
            enter(namespace, scratch)
            return inside(namespace, runtime, config)
    finally:
        # The configuration enter() wrote went with its folder.
        os.environ.pop("CONTAINERS_CONF", None)
        subprocess.run(["ip", "netns", "del", namespace], capture_output=True)
        removed = subprocess.run(["podman", "rmi", "--force", IMAGE], capture_output=True,
                                 text=True)
        if removed.returncode != 0:
            print(f"could not remove {IMAGE}: {removed.stderr.strip()}")


def enter(namespace, scratch):
    """Moves this process, before it starts any thread, into the network namespace, and
    lets nobody's group open ICMP datagram sockets there. Not `ip netns exec`, which
    mounts a /sys of the namespace's own and with it hides the cgroups podman needs. The
    containers join the namespace rather than make their own, so the runtime sees it as
    theirs and the sysctl is set here, as the pod's `sysctls` sets it in a pod's own."""
    libc = ctypes.CDLL(None, use_errno=True)
    with open(f"/run/netns/{namespace}") as handle:
        if libc.setns(handle.fileno(), CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")
    with open("/proc/sys/net/ipv4/ping_group_range", "w") as sysctl:
        sysctl.write("65534 65534")
    # podman sets ping_group_range to "0 0" in every container by default, which the
    # runtime refuses for a namespace the container joins.
    conf = os.path.join(scratch, "containers.conf")
    with open(conf, "w") as f:
        f.write("[containers]\ndefault_sysctls = []\n")
    os.environ["CONTAINERS_CONF"] = conf


def inside(namespace, runtime, config):
    from haproxy_failover_test import OPTIONS, fail_over
    from lookupd_farm import Farm, free_port, get, haproxy_or_skip, wait_for

    label = f"orvelta-test={namespace}"
    started = [0]

    def container(i):
        started[0] += 1
        return (["podman"] + run_options(runtime) +
                ["--name", f"{namespace}-{i}-{started[0]}", "--label", label,
                 "--network", f"ns:/run/netns/{namespace}", IMAGE])

    try:
        # One instance on its own, not --public, so that it pings loopback: its echo
        # replies come through the datagram socket the sysctl allows, as nobody.
        port = free_port()
        single = subprocess.Popen(container("icmp") + ["--listen", f"127.0.0.1:{port}"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        answered = wait_for(lambda: get(port, "/healthz", "127.0.0.1", 1)[0] == 200, 30)
        status, body = get(port, "/co/Ping.vbs.asp?addr=127.0.0.1&count=1&timeout=1000"
                           "&size=32&ttl=255&go.x=0&go.y=0", "127.0.0.1")
        single.terminate()
        log = single.communicate(timeout=30)[1]
        assert answered, f"the container did not answer; it wrote:\n{log}"
        print(f"ping of 127.0.0.1 from the container: {status}, "
              f"{body.decode(errors='replace').strip().splitlines()[-1:]}")
        ok = status == 200 and b"Reply from 127.0.0.1" in body
        if not ok:
            print(f"FAIL: no echo reply through the container's ICMP socket; its log:\n{log}")
        if "no ICMP socket" in log:
            print("FAIL: the container could open no ICMP socket"); ok = False

        with Farm(container, config, haproxy_or_skip(), OPTIONS) as farm:
            ok = fail_over(farm) and ok
        return 0 if ok else 1
    finally:
        listed = subprocess.run(["podman", "ps", "--all", "--quiet", "--filter",
                                 f"label={label}"], capture_output=True, text=True).stdout.split()
        if listed:
            subprocess.run(["podman", "rm", "--force", "--time", "0"] + listed,
                           capture_output=True)


def main():
    return outside(*sys.argv[1:4])


if __name__ == "__main__":
    sys.exit(main())
