"""The file formats as scripts see them, against independent readers: product
control files in both forms (TOML read back with tomllib), package content
files against md5sum(1) and stat(1), the server configuration reader on the
file that the server configuration code writes, and DHCP server
configurations checked by ISC dhcpd after every host operation."""
import hashlib
import os
import shutil
import subprocess
import tomllib

import pytest
import zorv

from namespace_helper import needs_root, run_in_namespace

CONTROL = """[Package]
version: 3
depends: foo, bar (>= 1.0), baz (<2.0)

[Product]
type: netboot
id: demo
name: Demo product
description: first line
 second line
advice: take care
 version: 9 is not a key here
version: 4.5
priority: -7
licenseRequired: True
productClasses: Office, tools
setupScript: setup.py
uninstallScript:
updateScript:
alwaysScript:
onceScript:
customScript: custom.py
pxeConfigTemplate: install-x64

[Windows]
softwareIds: {ABC}, {DEF}

[ProductDependency]
action: setup
requiredProduct: base
requiredStatus: installed
requirementType: before

[ProductDependency]
action: once
requiredProduct: hwaudit
requiredAction: setup

[ProductProperty]
type: unicode
name: Lang
multivalue: True
editable: False
description: the language
 of the install
values: ["de", "en", "fr", "de"]
default: ["en", "fr"]

[ProductProperty]
type: bool
name: flag
description: a switch
default: False

[ProductProperty]
type: unicode
name: free
description: free text

[Changelog]
demo (4.5-3) stable; urgency=low

  * Initial
"""


def state(control):
    def hashes(objects):
        return [o.toHash() for o in objects]
    return (control.getProduct().toHash(), hashes(control.getProductDependencies()),
            hashes(control.getProductProperties()), control.getPackageDependencies())


def test_control_file_both_forms_round_trip(tmp_path):
    source = tmp_path / "control"
    source.write_text(CONTROL)
    first = zorv.PackageControlFile(str(source))
    product = first.getProduct()
    assert type(product).__name__ == "NetbootProduct"
    assert product.advice == "take care\nversion: 9 is not a key here"
    assert product.pxeConfigTemplate == "install-x64"
    assert [d["condition"] for d in first.getPackageDependencies()] == [None, ">=", "<"]
    want = state(first)

    # Section form: written and read again.
    first.generate_old()
    again = zorv.PackageControlFile(str(source))
    assert state(again) == want

    # TOML form: written next to it, read by tomllib and by us.
    first.generate_toml()
    toml_path = tmp_path / "control.toml"
    with open(toml_path, "rb") as f:
        doc = tomllib.load(f)
    assert doc["Package"]["version"] == "3"
    assert doc["Package"]["depends"] == [
        {"package": "foo"}, {"package": "bar", "condition": ">=", "version": "1.0"},
        {"package": "baz", "condition": "<", "version": "2.0"}]
    p = doc["Product"]
    assert (p["type"], p["id"], p["name"], p["version"], p["priority"], p["licenseRequired"]) == \
        ("NetbootProduct", "demo", "Demo product", "4.5", -7, True)
    assert p["description"] == product.description
    assert p["advice"] == product.advice
    assert p["pxeConfigTemplate"] == "install-x64"
    assert p["windowsSoftwareIds"] == ["{abc}", "{def}"]
    assert "uninstallScript" not in p and p["customScript"] == "custom.py"
    assert [d["requiredProduct"] for d in doc["ProductDependency"]] == ["base", "hwaudit"]
    assert doc["ProductDependency"][0]["requiredStatus"] == "installed"
    assert doc["ProductDependency"][1]["requiredAction"] == "setup"
    assert [q["name"] for q in doc["ProductProperty"]] == ["lang", "flag", "free"]
    assert doc["ProductProperty"][0]["values"] == ["de", "en", "fr"]
    assert doc["ProductProperty"][1]["default"] == [False]
    assert (tmp_path / "changelog.txt").read_text() == product.changelog.strip()
    toml = zorv.PackageControlFile(str(toml_path))
    summary = toml.parse()
    assert summary["product"] == ["demo"]
    assert summary["productproperty"] == ["lang", "flag", "free"]
    assert state(toml) == want
    # And once more through TOML: nothing changes.
    toml.generate()
    assert state(zorv.PackageControlFile(str(toml_path))) == want


def test_control_file_toml_reads_both_dependency_spellings(tmp_path):
    path = tmp_path / "control.toml"
    path.write_text('[Package]\nversion = "1"\n[Product]\ntype = "localboot"\nid = "p"\n'
                    'name = "P"\nversion = "2"\npriority = 0\n'
                    '[[ProductDependency]]\naction = "setup"\nrequiredProduct = "a"\n'
                    'required_product_version = "1.0"\nrequired_action = "setup"\n'
                    'requirement_type = "after"\n'
                    '[[ProductDependency]]\naction = "setup"\nrequiredProduct = "b"\n'
                    'requiredProductVersion = "2.0"\nrequired_product_version = "9.9"\n'
                    'requiredStatus = "installed"\n')
    f = zorv.PackageControlFile(str(path))
    a, b = f.getProductDependencies()
    assert (a.requiredProductVersion, a.requiredAction, a.requirementType) == ("1.0", "setup", "after")
    assert a.requiredInstallationStatus is None
    assert (b.requiredProductVersion, b.requiredInstallationStatus, b.requiredAction) == \
        ("2.0", "installed", None)
    assert f.getProduct().changelog == ""


def test_package_content_file_against_md5sum_and_stat(tmp_path):
    root = tmp_path / "prod"
    (root / "sub dir").mkdir(parents=True)
    (root / "it's here.txt").write_text("content\n")
    (root / "sub dir" / "grüße").write_bytes(os.urandom(70000))
    os.symlink("sub dir", root / "dirlink")
    os.symlink("it's here.txt", root / "filelink")
    os.symlink("nowhere", root / "dangling")
    names = ["it's here.txt", "sub dir", "sub dir/grüße", "dirlink", "filelink", "dangling"]
    f = zorv.PackageContentFile(str(root / "prod.files"))
    f.setProductClientDataDir(str(root))
    f.setClientDataFiles(names)
    f.generate()
    entries = zorv.PackageContentFile(str(root / "prod.files")).parse()
    assert list(entries) == names[:-1]
    for name, entry in entries.items():
        path = root / name
        if path.is_dir():
            assert entry == {"type": "d", "size": 0, "md5sum": "", "target": ""}
            continue
        md5 = subprocess.run(["md5sum", str(path)], capture_output=True, text=True,
                             check=True).stdout.split()[0]
        size = int(subprocess.run(["stat", "-L", "-c", "%s", str(path)], capture_output=True,
                                  text=True, check=True).stdout)
        assert entry == {"type": "f", "size": size, "md5sum": md5, "target": ""}
    assert zorv.parseFilename("/repo/my_prod_1.0-2~custom.zorv") == ("my_prod", "1.0-2~custom")
    assert zorv.parseFilename("noversion.zorv") is None


SERVER_SETUP = r"""
mount -t tmpfs tmpfs /etc
mkdir -p /etc/zorv
cp $T/zorv.conf /etc/zorv/zorv.conf
"""

SERVER_SCRIPT = r"""
import json, zorv
config = zorv.ZorvConfig()
config.set("groups", "readonly", "Auditors, Other", persistent=True)
config.set("ldap_auth", "ldap_url", "ldaps://dir.example.org/dc=example,dc=org", persistent=True)
config.set("ldap_auth", "group_filter", "(&(objectclass=group)(cn=*))", persistent=True)
config.set("packages", "use_pigz", False, persistent=True)
ours = zorv.ZorvConfFile()
result = {
    "text": open("/etc/zorv/zorv.conf").read(),
    "theirs": {"admingroup": config.get("groups", "admingroup"),
               "fileadmingroup": config.get("groups", "fileadmingroup"),
               "readonly": config.get("groups", "readonly"),
               "use_pigz": config.get("packages", "use_pigz"),
               "ldap": config.get("ldap_auth")},
    "ours": {"admingroup": ours.getZorvAdminGroup(),
             "fileadmingroup": ours.getZorvFileAdminGroup(),
             "readonly": ours.getZorvGroups("readonly"),
             "use_pigz": ours.isPigzEnabled(),
             "ldap": ours.get_ldap_auth_config()},
}
print(json.dumps(result))
"""

LEGACY = """[groups]
admingroup = MyAdmins
fileadmingroup = FileAdmins
[packages]
use_pigz = True
"""


@needs_root
def test_server_config_reader_on_the_file_the_server_config_code_writes():
    r = run_in_namespace(SERVER_SETUP, SERVER_SCRIPT, files={"zorv.conf": LEGACY})
    assert "[host]" in r["text"] and '"' in r["text"]
    theirs, ours = r["theirs"], r["ours"]
    assert ours["admingroup"] == theirs["admingroup"] == "myadmins"
    assert ours["fileadmingroup"] == theirs["fileadmingroup"] == "fileadmins"
    assert ours["readonly"] == [g.strip().lower() for g in theirs["readonly"].split(",")] == ["auditors", "other"]
    assert ours["use_pigz"] is theirs["use_pigz"] is False
    ldap = {k: v for k, v in theirs["ldap"].items() if isinstance(v, str) and v}
    assert ours["ldap"] == ldap


def test_acl_and_dispatch_files(tmp_path):
    acl = tmp_path / "acl.conf"
    acl.write_text("# rules\nmethod_.*: sys_group({admingroup}, attributes(!password)); self\n")
    assert zorv.BackendACLFile(str(acl)).parse() == [[
        "method_.*",
        [{"type": "sys_group", "allowAttributes": [], "denyAttributes": ["password"],
          "ids": [zorv.ZORV_ADMIN_GROUP]},
         {"type": "self", "allowAttributes": [], "denyAttributes": [], "ids": []}]]]
    dispatch = tmp_path / "dispatch.conf"
    dispatch.write_text("backend_.*: file\n.*: mysql\n")
    d = zorv.BackendDispatchConfigFile(str(dispatch))
    assert d.parse() == [("backend_.*", ("mysql", "file")), (".*", ("mysql",))]
    assert d.getUsedBackends() == {"mysql", "file"}
    assert zorv.ZORVCONFD_USER == zorv.get_zorvconfd_user()
    assert zorv.FILE_ADMIN_GROUP in ("kovrant", "zorvfileadmins") or zorv.FILE_ADMIN_GROUP


DHCPD_CONF = """# Sample
option domain-name "example.org";
option domain-name-servers 10.0.0.1, 10.0.0.2; # DNS
option dhcp-client-identifier 1:2:3:4;
default-lease-time 600;
max-lease-time 7200;
ddns-update-style none;
authoritative;

subnet 10.1.0.0 netmask 255.255.0.0 {
  range 10.1.1.10 10.1.1.100;
  option routers 10.1.0.1;
  next-server boot.example.org;
  filename "pxelinux.0";
  group {
    filename "grub.efi";
  }

  host existing {
    hardware ethernet 00:aa:bb:cc:dd:ee;
    fixed-address 10.1.5.5;
  }
}

subnet 192.168.7.0 netmask 255.255.255.0 {
}
"""


def dhcpd_accepts(path):
    result = subprocess.run(["dhcpd", "-t", "-cf", str(path)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


@pytest.mark.skipif(shutil.which("dhcpd") is None, reason="needs dhcpd (isc-dhcp-server)")
def test_dhcpd_conf_checked_by_dhcpd_after_every_host_operation(tmp_path):
    path = tmp_path / "dhcpd.conf"
    path.write_text(DHCPD_CONF)
    dhcpd_accepts(path)
    f = zorv.DHCPDConfFile(str(path))
    f.parse()
    f.generate()
    first = path.read_bytes()
    dhcpd_accepts(path)
    # A cycle without changes gives the same bytes.
    f = zorv.DHCPDConfFile(str(path))
    f.parse()
    f.generate()
    assert path.read_bytes() == first
    assert b"option dhcp-client-identifier 1:2:3:4;" in first
    assert b"next-server boot.example.org;" in first

    steps = [
        lambda f: f.addHost("pc1", "00:11:22:33:44:55", "10.1.2.3", "10.1.2.3",
                            {"filename": "grub.efi", "next-server": "10.0.0.9"}),
        lambda f: f.addHost("pc2", "00:11:22:33:44:56", "192.168.7.20", "pc2.example.org"),
        lambda f: f.addHost("pc3", "00:11:22:33:44:57", "172.16.0.1", "172.16.0.1",
                            {"ddns-updates": "yes", "ddns-hostname": "pc3-name"}),
        lambda f: f.modifyHost("pc2", {"fixed-address": "192.168.7.21",
                                       "hardware": "ethernet 00:11:22:33:44:58"}),
        lambda f: f.addHost("PC1", "00:11:22:33:44:59", "10.1.2.4", "10.1.2.4"),
        lambda f: f.deleteHost("existing"),
        lambda f: f.deleteHost("nothere"),
    ]
    for step in steps:
        f = zorv.DHCPDConfFile(str(path))
        step(f)
        f.generate()
        dhcpd_accepts(path)
    f = zorv.DHCPDConfFile(str(path))
    assert f.getHost("pc1") == {"fixed-address": "10.1.2.4", "hardware": "ethernet 00:11:22:33:44:59"}
    assert f.getHost("pc2")["fixed-address"] == "192.168.7.21"
    assert f.getHost("pc3")["ddns-updates"] is True
    assert f.getHost("existing") is None
    hosts = f.getGlobalBlock().getBlocks("host", recursive=True)
    assert sorted(h.settings[1] for h in hosts) == ["pc1", "pc2", "pc3"]
    for bad in ({"filename": "x; deny unknown-clients"}, {"filename": "a\nb"},
                {"filename": 'x"'}, {"bad key": "1"}):
        with pytest.raises(zorv.BackendBadValueError):
            zorv.DHCPDConfFile(str(path)).addHost("pc9", "00:11:22:33:44:99", "10.1.9.9",
                                                  "10.1.9.9", bad)


@pytest.mark.skipif(not os.path.exists("/etc/dhcp/dhcpd.conf") or shutil.which("dhcpd") is None,
                    reason="needs the sample configuration of isc-dhcp-server")
def test_debian_sample_configuration_round_trip(tmp_path):
    path = tmp_path / "dhcpd.conf"
    shutil.copy("/etc/dhcp/dhcpd.conf", path)
    f = zorv.DHCPDConfFile(str(path))
    f.parse()
    f.generate()
    dhcpd_accepts(path)
    written = path.read_bytes()
    f = zorv.DHCPDConfFile(str(path))
    f.parse()
    f.generate()
    assert path.read_bytes() == written
    f = zorv.DHCPDConfFile(str(path))
    f.addHost("added", "00:11:22:33:44:55", "10.5.5.30", "10.5.5.30")
    f.generate()
    dhcpd_accepts(path)
