"""Kernel parameters, network facts and system facts read inside namespaces
the test makes itself, compared with what iproute2 and the files say."""
import ipaddress
import os
import subprocess
import sys
import tempfile

import pytest

import zorv
from namespace_helper import needs_root, run_in_namespace

CMDLINE = 'HN=Client1 pckey=ab=cd quiet a=1 a=2 product="my prod" =x Empty= \tlast\n'

NETWORK_SETUP = r"""
mount --bind $T/cmdline /proc/cmdline
mount --bind $T/hosts /etc/hosts
mount --bind $T/resolv.conf /etc/resolv.conf
hostname pc1
ip link set lo up
ip link add veth0 type veth peer name veth1
ip link set veth0 up
ip link set veth1 up
ip addr add 192.0.2.10/24 dev veth0
ip addr add 192.0.2.77/26 dev veth0
ip addr add fe80::1/64 dev veth0 nodad
ip addr add 2001:db8::10/64 dev veth0 nodad
ip route add default via 192.0.2.1 dev veth0
"""

NETWORK_SCRIPT = r"""
import json, subprocess, zorv
def records(info):
    return [{k: (str(v) if v is not None and not isinstance(v, (bool, int, str)) else v)
             for k, v in vars(i).items()} for i in info]
info = zorv.get_network_info()
without = zorv.get_network_info(include_link_local=False)
try:
    zorv._gethostbyaddr_with_timeout("::1", 0.1)
    timeout_error = None
except Exception as e:
    timeout_error = [type(e).__name__, str(e)]
print(json.dumps({
    "kernel": zorv.get_kernel_params(),
    "interfaces": records(info.interfaces),
    "interfaces_without_link_local": records(without.interfaces),
    "routes": records(info.routes),
    "nameservers": records(info.dns_nameservers),
    "search": info.search_domains,
    "fqdn": zorv.get_fqdn(),
    "domain": zorv.get_domain(),
    "hostnames": sorted(zorv.get_hostnames()),
    "timeout_error": timeout_error,
    "ip_addr": json.loads(subprocess.run(["ip", "-j", "addr"], capture_output=True, text=True).stdout),
    "ip_link": json.loads(subprocess.run(["ip", "-j", "link"], capture_output=True, text=True).stdout),
    "ip_route": json.loads(subprocess.run(["ip", "-j", "route", "show", "default"], capture_output=True, text=True).stdout),
    "ip6_route": json.loads(subprocess.run(["ip", "-j", "-6", "route", "show", "default"], capture_output=True, text=True).stdout),
}))
"""


@pytest.fixture(scope="module")
def namespace_facts():
    return run_in_namespace(NETWORK_SETUP, NETWORK_SCRIPT, files={
        "cmdline": CMDLINE,
        "hosts": "127.0.0.1 localhost\n192.0.2.10 pc1.test.example pc1\n",
        "resolv.conf": "# private\nnameserver 192.0.2.53\nnameserver dns.test.example\n"
                       "search test.example. test.example\n",
    })


@needs_root
def test_kernel_params_from_the_bind_mounted_command_line(namespace_facts):
    kernel = namespace_facts["kernel"]
    assert kernel == {"hn": "Client1", "pckey": "ab=cd", "quiet": "", "a": "2",
                      "product": '"my', 'prod"': "", "": "x", "empty": "", "last": ""}
    assert list(kernel) == ["hn", "pckey", "quiet", "a", "product", 'prod"', "", "empty", "last"]


@needs_root
def test_interfaces_match_iproute2(namespace_facts):
    macs = {link["ifname"]: link.get("address") for link in namespace_facts["ip_link"]}
    expected = []
    for link in namespace_facts["ip_addr"]:
        for family, number in (("inet", 2), ("inet6", 10)):
            for a in link.get("addr_info", []):
                if a["family"] != family:
                    continue
                network = ipaddress.ip_interface(f"{a['local']}/{a['prefixlen']}").network
                address = ipaddress.ip_address(a["local"])
                expected.append({
                    "family": number, "name": link["ifname"], "address": str(address),
                    "netmask": str(network.netmask), "broadcast": str(network.broadcast_address),
                    "prefixlen": a["prefixlen"], "mac_address": macs[link["ifname"]],
                    "is_loopback": address.is_loopback, "is_link_local": address.is_link_local,
                })
    assert namespace_facts["interfaces"] == expected
    assert {"192.0.2.10", "192.0.2.77", "fe80::1", "2001:db8::10"} <= {
        i["address"] for i in expected}
    assert namespace_facts["interfaces_without_link_local"] == [
        i for i in expected if not i["is_link_local"]]


@needs_root
def test_default_routes_match_iproute2(namespace_facts):
    assert namespace_facts["ip6_route"] == []
    (route,) = namespace_facts["ip_route"]
    assert namespace_facts["routes"] == [{
        "family": 2, "interface_name": route["dev"], "gateway": route["gateway"],
        "destination": None, "is_default": True}]


@needs_root
def test_resolver_and_names(namespace_facts):
    assert namespace_facts["search"] == ["test.example"]
    assert namespace_facts["nameservers"] == [{"family": 2, "address": "192.0.2.53"}]
    assert namespace_facts["fqdn"] == "pc1.test.example"
    assert namespace_facts["domain"] == "test.example"
    assert {"localhost", "ip6-loopback", "ip6-localhost", "pc1.test.example", "pc1"} <= set(
        namespace_facts["hostnames"])
    # ::1 is in no hosts file and the name server never answers.
    assert namespace_facts["timeout_error"] == [
        "TimeoutError", "DNS lookup for ::1 timed out after 0.1 seconds"]


def test_records_are_plain_values():
    a = zorv.NetworkInterface(family=2, name="eth0", address=ipaddress.ip_address("192.0.2.1"))
    assert a == zorv.NetworkInterface(2, "eth0", ipaddress.ip_address("192.0.2.1"))
    assert "name='eth0'" in repr(a)
    assert zorv.NetworkInfo().interfaces == [] and zorv.NetworkInfo().interfaces is not \
        zorv.NetworkInfo().interfaces
    with pytest.raises(TypeError):
        zorv.get_network_info(False)


def test_distribution_and_platform_of_this_machine():
    assert zorv.is_linux() and zorv.is_posix() and zorv.is_unix()
    assert not zorv.is_windows() and not zorv.is_macos()
    assert zorv.linux_distro_id() == "debian"
    assert zorv.is_deb_based() and not zorv.is_rpm_based()
    assert zorv.linux_distro_id_like_contains(["xx", "deb"])
    assert zorv.linux_distro_id_like_contains("deb")


def test_lock_file_scope_across_processes():
    with tempfile.NamedTemporaryFile("w+") as f:
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import fcntl, sys, time; f = open(sys.argv[1]); fcntl.flock(f, fcntl.LOCK_EX); "
             "print('locked', flush=True); sys.stdin.read()", f.name],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert holder.stdout.readline() == "locked\n"
        with pytest.raises(TimeoutError, match=r"^Failed to lock file after 0\.25 seconds$"):
            with zorv.lock_file(f, exclusive=True, timeout=0.25):
                pytest.fail("scope ran without the lock")
        holder.stdin.close()
        holder.wait()
        with zorv.lock_file(f, exclusive=True, timeout=1):
            f.write("data")
        assert open(f.name).read() == "data"
        # A scope that raises releases the lock and does not flush.
        with pytest.raises(KeyError):
            with zorv.lock_file(f, exclusive=True, lock_method="lockf"):
                f.write("more")
                raise KeyError("x")
        assert open(f.name).read() == "data"
        with zorv.lock_file(f, exclusive=True, timeout=0):
            pass


def test_popen_wrapper_cleans_the_child_environment():
    env = {"PATH": "/usr/bin::/bin:/usr/bin", "_zorv_popen_session_id": "1",
           "OPENSSL_MODULES": "/x", "KEEP": "1"}
    out = zorv.Popen(["env"], env=env, stdout=subprocess.PIPE, text=True).communicate()[0]
    assert sorted(out.split()) == ["KEEP=1", "PATH=/usr/bin:/bin"]
    with pytest.raises(NotImplementedError, match=r"^Parameter 'session_id' not supported on 'linux'$"):
        zorv.Popen(["true"], session_id=1)
    for name in ("session_env", "session_elevated", "session_desktop"):
        with pytest.raises(ValueError, match=rf"^Parameter '{name}' requires 'session_id' to be set$"):
            zorv.Popen(["true"], **{name: True})
    before = dict(os.environ)
    assert "OPENSSL_MODULES" not in zorv.get_subprocess_environment({"OPENSSL_MODULES": "/x"})
    assert dict(os.environ) == before


def test_patch_popen_reaches_every_later_child():
    script = ("import subprocess, zorv, os; os.environ['OPENSSL_MODULES'] = '/x'; "
              "zorv.patch_popen(); zorv.patch_popen(); "
              "print(subprocess.Popen is zorv.Popen, "
              "'OPENSSL_MODULES' in subprocess.run(['env'], capture_output=True, text=True).stdout)")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         check=True).stdout
    assert out == "True False\n"


def test_common_execute():
    done = zorv.common.execute(["sh", "-c", "echo out; echo err >&2; exit 1"],
                               allow_exit_codes=[0, 1])
    assert (done.args, done.returncode, done.stdout, done.stderr) == (
        ["sh", "-c", "echo out; echo err >&2; exit 1"], 1, "out\n", "err\n")
    assert zorv.common.execute(["sh", "-c", "exit 9"], allow_exit_codes=["*"]).returncode == 9
    with pytest.raises(RuntimeError, match=r"^Command failed: 1 - $"):
        zorv.common.execute(["false"])
    with pytest.raises(RuntimeError, match=r"^Command 'no-such-prog-x' not found$"):
        zorv.common.execute(["no-such-prog-x"])


def test_proxy_environment_is_seen_by_scripts():
    script = (
        "import os, zorv\n"
        "zorv.logging_config(stderr_level=7)\n"
        "os.environ.pop('no_proxy', None); os.environ.pop('http_proxy', None)\n"
        "s = zorv.prepare_proxy_environment('svc.example.org', 'user:pw-123456@proxy:3128')\n"
        "print(sorted(s.proxies.items()), os.environ.get('http_proxy'), os.environ['no_proxy'])\n")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         check=True, env=dict(os.environ, ZORV_PROXY_TEST="1"))
    assert out.stdout == (
        "[('http', 'http://user:pw-123456@proxy:3128'), ('https', 'http://user:pw-123456@proxy:3128')]"
        " None ::1,127.0.0.1,ip6-localhost,ip6-loopback,localhost\n")
    assert "Using proxy settings: http_proxy='http://user:***@proxy:3128'" in out.stderr
    assert "pw-123456" not in out.stderr


SESSION_SCRIPT = r"""
import json, struct, subprocess, time, zorv
login = subprocess.Popen(["sleep", "60"], env={
    "DISPLAY": ":0", "LD_PRELOAD": "/tmp/not-there.so", "LD_AUDIT": "/tmp/a.so",
    "XAUTHORITY": "/root/.Xauthority"}, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
# The new program's environment appears a moment after the start returns.
for _ in range(1000):
    if b"DISPLAY" in open(f"/proc/{login.pid}/environ", "rb").read():
        break
    time.sleep(0.01)
# One login record in glibc's utmp layout (x86-64): type, pid, line, id,
# user, host, exit status, session, time, address, padding.
record = struct.pack("<hxxi32s4s32s256shhiii16s20x", 7, login.pid, b"tty1", b"tty1", b"root",
                     b"", 0, 0, 0, 1704067200, 500000, b"")
assert len(record) == 384
with open("/run/utmp", "wb") as f:
    f.write(record)
try:
    sessions = [list(s) for s in zorv.get_user_sessions()]
    child = zorv.run_process_in_session(["env"], ":0")
    out, err = child.communicate()
    try:
        zorv.run_process_in_session(["env"], "tty7")
        missing = None
    except ValueError as e:
        missing = str(e)
finally:
    login.kill()
print(json.dumps({"sessions": sessions, "env": out.decode(), "missing": missing}))
"""


@needs_root
def test_root_child_in_a_session_gets_its_environment_without_loader_variables():
    r = run_in_namespace("mount -t tmpfs tmpfs /run", SESSION_SCRIPT)
    (session,) = r["sessions"]
    assert session[:4] == [":0", "x11", "root", ":0"]
    assert session[5] == 1704067200.5
    assert sorted(r["env"].split()) == ["DISPLAY=:0", "XAUTHORITY=/root/.Xauthority"]
    assert r["missing"] == "Session tty7 not found"
