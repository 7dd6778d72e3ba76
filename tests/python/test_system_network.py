import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import zorv

# The new network namespace gets its own /sys/class/net.
SYSFS = "import subprocess\nsubprocess.run(['mount', '-t', 'sysfs', 'sysfs', '/sys'], check=True)\n"

DATA = os.path.join(os.path.dirname(__file__), "..", "data", "system")


def in_new_namespaces(script, flags=("-n", "-m", "--propagation", "private"), env=None):
    """Runs a Python script with the zorv package inside new namespaces."""
    if shutil.which("unshare") is None:
        pytest.skip("unshare missing")
    run_env = dict(os.environ)
    run_env.update(env or {})
    result = subprocess.run(
        ["unshare", *flags, sys.executable, "-c", SYSFS + textwrap.dedent(script)],
        capture_output=True, text=True, env=run_env, timeout=60,
    )
    if result.returncode != 0 and "Operation not permitted" in result.stderr:
        pytest.skip("namespaces not permitted here")
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def test_dhcp_lease_file_in_dhclient_format():
    leases = os.path.join(DATA, "dhclient.leases")
    result = zorv.getDHCPResult("eth0", leases)
    assert result["ip"] == "10.0.0.16"
    assert result["hostname"] == "client1"
    assert result["domain"] == "example.org"
    assert "other" not in result.values()
    assert zorv.getDHCPResult("eth9", leases) == {}
    with pytest.raises(ValueError, match="No device given"):
        zorv.getDHCPResult("")


def test_kernel_params_of_this_machine():
    params = zorv.getKernelParams()
    with open("/proc/cmdline") as f:
        first = f.read().split()[0]
    assert first.split("=")[0].lower() in params


def test_network_facts_in_a_private_namespace(tmp_path):
    # `ip` only (ifconfig hidden): configureInterface falls back to "ip address add".
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    os.symlink(shutil.which("ip"), bin_dir / "ip")
    out = in_new_namespaces(
        """
        import subprocess, zorv
        def ip(*a):
            subprocess.run(["ip", *a], check=True)
        ip("link", "set", "lo", "up")
        ip("link", "add", "eth0", "type", "veth", "peer", "name", "wlan0")
        ip("link", "set", "eth0", "address", "02:00:00:00:00:aa")
        ip("link", "set", "eth0", "up")
        ip("link", "set", "wlan0", "up")
        zorv.configureInterface("eth0", "192.0.2.10", "255.255.255.0")
        ip("route", "add", "default", "via", "192.0.2.1", "dev", "eth0")
        print(zorv.getEthernetDevices())
        c = zorv.getNetworkDeviceConfig("eth0")
        print(c["ipAddress"], c["netmask"], c["gateway"], c["hardwareAddress"])
        print(c["vendorId"], c["deviceId"])
        print(zorv.getDefaultNetworkInterfaceName())
        n = zorv.getNetworkConfiguration("192.0.2.10")
        print(n["subnet"], n["broadcast"], n["hardwareAddress"])
        counter = zorv.NetworkPerformanceCounter("eth0")
        print(counter.getBytesInPerSecond(), counter.getBytesOutPerSecond())
        counter.stop()
        """,
        env={"PATH": f"{bin_dir}:/usr/bin:/bin"},
    )
    assert out.splitlines() == [
        "['eth0']",
        "192.0.2.10 255.255.255.0 192.0.2.1 02:00:00:00:00:aa",
        "None None",
        "eth0",
        "192.0.2.0 192.0.2.255 02:00:00:00:00:aa",
        "0.0 0.0",
    ]


def test_configure_interface_through_ifconfig():
    if shutil.which("ifconfig") is None:
        pytest.skip("net-tools missing")
    out = in_new_namespaces(
        """
        import subprocess, zorv
        subprocess.run(["ip", "link", "add", "eth3", "type", "veth", "peer", "name", "eth4"], check=True)
        zorv.ifconfig("eth3", "198.51.100.7", "255.255.255.128")
        c = zorv.getNetworkDeviceConfig("eth3")
        print(c["ipAddress"], c["netmask"], c["broadcast"])
        """
    )
    assert out.strip() == "198.51.100.7 255.255.255.128 198.51.100.127"


def test_virtio_ids_of_this_machine():
    devices = zorv.getEthernetDevices()
    if "eth0" not in devices or not os.path.exists("/sys/class/net/eth0/device/vendor"):
        pytest.skip("no PCI eth0")
    with open("/sys/class/net/eth0/device/vendor") as f:
        vendor = int(f.read(), 16)
    with open("/sys/class/net/eth0/device/device") as f:
        device = int(f.read(), 16)
    config = zorv.getNetworkDeviceConfig("eth0")
    assert config["vendorId"] == f"{vendor:04X}"
    if vendor == 0x1AF4:
        device += 4095
    assert config["deviceId"] == f"{device:04X}"


def test_dhcp_lease_written_by_the_real_dhclient(tmp_path):
    if shutil.which("dhclient") is None or shutil.which("dnsmasq") is None:
        pytest.skip("dhclient or dnsmasq missing")
    leases = tmp_path / "dhclient.leases"
    out = in_new_namespaces(
        f"""
        import os, signal, subprocess, zorv
        def ip(*a):
            subprocess.run(["ip", *a], check=True)
        ip("link", "set", "lo", "up")
        ip("link", "add", "eth0", "type", "veth", "peer", "name", "srv0")
        ip("link", "set", "eth0", "up")
        ip("link", "set", "srv0", "up")
        ip("addr", "add", "192.0.2.1/24", "dev", "srv0")
        server = subprocess.Popen(
            ["dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--interface=srv0",
             "--bind-interfaces", "--port=0", "--dhcp-range=192.0.2.50,192.0.2.50,255.255.255.0,600",
             "--dhcp-option=3,192.0.2.1", "--dhcp-option=6,192.0.2.1", "--dhcp-boot=pxelinux.0",
             "--domain=example.org", "--dhcp-leasefile={tmp_path}/dnsmasq.leases",
             "--pid-file={tmp_path}/dnsmasq.pid"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            subprocess.run(["dhclient", "-1", "-lf", "{leases}", "-pf", "{tmp_path}/dhclient.pid",
                            "-sf", "/bin/true", "eth0"], check=True, timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            server.kill()
            server.wait()
        r = zorv.getDHCPResult("eth0", "{leases}")
        print(r["ip"], r["netmask"], r["gateways"], r["bootfile"], r["domain"], r["bootserver"])
        print(sorted(r))
        """
    )
    lines = out.splitlines()
    assert lines[0] == "192.0.2.50 255.255.255.0 192.0.2.1 pxelinux.0 example.org 192.0.2.1"
    assert "expire" in lines[1] and "renew" in lines[1] and "nameservers" in lines[1]
