"""The server configuration file as scripts see it, inside a private mount
namespace whose /etc/zorv is a fresh directory; every file written is read
back with Python's own TOML reader."""
import pytest

from namespace_helper import needs_root, run_in_namespace

SETUP = r"""
mount -t tmpfs tmpfs /etc
mkdir -p /etc/zorv/backends /etc/zorv/backendManager
cp $T/zorv.conf /etc/zorv/zorv.conf
cp $T/dispatch.conf /etc/zorv/backendManager/dispatch.conf
cp $T/jsonrpc.conf /etc/zorv/backends/jsonrpc.conf
"""

SCRIPT = r"""
import json, tomllib, zorv
def toml():
    with open("/etc/zorv/zorv.conf", "rb") as f:
        return tomllib.load(f)
result = {}
config = zorv.ZorvConfig()
assert zorv.ZorvConfig() is config
result["admingroup"] = config.get("groups", "admingroup")
result["use_pigz"] = config.get("packages", "use_pigz")
result["host"] = config.get("host")
result["after_upgrade"] = toml()
config.set("packages", "use_pigz", False, persistent=True)
config.set("groups", "readonly", None, persistent=True)
result["after_set"] = toml()
result["text"] = open("/etc/zorv/zorv.conf").read()
errors = []
for call in (lambda: config.set("packages", "use_pigz", "yes"),
             lambda: config.get("nope"),
             lambda: config.get("host", "nope")):
    try:
        call()
    except ValueError as e:
        errors.append(str(e))
result["errors"] = errors
config.upgrade_config = 0
result["upgrade_flag"] = config.upgrade_config
result["backend"] = zorv.read_backend_config_file(zorv.JSONRPC_CONF)
result["zorvconfd"] = zorv.get_zorvconfd_config({"ssl_server_key": "k"})
print(json.dumps(result))
"""

OLD_FORM = """# server settings
[groups]
admingroup = MyAdmins
fileadmingroup = FileAdmins
[packages]
use_pigz = True
[depot_user]
home = /var/lib/zorv
[tool]
note = "keeps\\tits escape"
"""

JSONRPC = """config = {
    "address": "https://Config.Example.ORG/rpc",
    "username": "depot1.example.org",
    "password": "0123456789abcdef0123456789abcdef",
}
"""


@needs_root
def test_depot_server_upgrade_and_writes_read_back_with_tomllib():
    r = run_in_namespace(SETUP, SCRIPT, files={
        "zorv.conf": OLD_FORM, "dispatch.conf": ".* : jsonrpc\n", "jsonrpc.conf": JSONRPC})
    assert r["admingroup"] == "myadmins"
    assert r["use_pigz"] is True
    assert r["host"] == {"id": "depot1.example.org", "key": "0123456789abcdef0123456789abcdef",
                         "server-role": "depotserver"}
    assert r["after_upgrade"] == {
        "groups": {"admingroup": "MyAdmins", "fileadmingroup": "FileAdmins"},
        "packages": {"use_pigz": True},
        "depot_user": {"home": "/var/lib/zorv"},
        "tool": {"note": "keeps\tits escape"},
        "host": {"server-role": "depotserver", "id": "depot1.example.org",
                 "key": "0123456789abcdef0123456789abcdef"},
        "service": {"url": "https://config.example.org:4447"},
    }
    after = r["after_set"]
    assert after["packages"] == {"use_pigz": False}
    assert after["groups"]["readonly"] == ""
    assert after["tool"] == {"note": "keeps\tits escape"}
    assert r["text"].startswith("# server settings\n[groups]\n")
    assert r["errors"] == [
        "Wrong type 'str' for config 'use_pigz' (bool) in category 'packages'",
        "Invalid category 'nope'",
        "Invalid config 'nope' for category 'host'",
    ]
    assert r["upgrade_flag"] is False
    assert r["backend"]["username"] == "depot1.example.org"
    assert r["zorvconfd"] == {"ssl_server_key": "k"}


@needs_root
def test_malformed_file_fails_every_read_and_is_left_alone():
    script = r"""
import json, zorv
try:
    zorv.ZorvConfig().get("host", "id")
    out = None
except ValueError as e:
    out = str(e)
print(json.dumps([out, open("/etc/zorv/zorv.conf").read()]))
"""
    for bad, error in (
            ("[groups\nadmingroup = x\n", "Error while parsing table header: "),
            ("[host]\nid = \"a\"\nid = \"b\"\n", "Error while parsing key-value pair: "),
            ("[groups]\nadmingroup = \"a\\qb\"\n", "Error while parsing string: ")):
        r = run_in_namespace(SETUP, script, files={
            "zorv.conf": bad, "dispatch.conf": "", "jsonrpc.conf": JSONRPC})
        assert r[0].startswith(error), r[0]
        assert r[1] == bad


@needs_root
def test_group_name_with_a_blank_fails_the_read():
    script = r"""
import json, zorv
try:
    zorv.ZorvConfig(upgrade_config=False).get("groups")
except ValueError as e:
    print(json.dumps(str(e)))
"""
    r = run_in_namespace(SETUP, script, files={
        "zorv.conf": "[groups]\nadmingroup = \"a b\"\n", "dispatch.conf": "",
        "jsonrpc.conf": JSONRPC})
    assert r == ("Group names do not allow spaces. Please remove spaces from group names in "
                 "the config file.")
