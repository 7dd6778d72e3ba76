"""The depot layer on a depot directory made by the test: real packages built
by the package builder installed and removed with every data change, the
lock, dependencies and property defaults; content, MD5, librsync and zsync
answers checked with md5sum, rdiff and zsync; hostile product ids and
workbench paths."""
import base64
import hashlib
import os
import shutil
import subprocess
import uuid

import pytest
import zorv

from test_formats_packages import accounts, env, tree  # noqa: F401 (fixtures)

DEPOT = "depot.dom.tld"

CONTROL = """[Package]
version: {package_version}
depends: {depends}

[Product]
type: localboot
id: {id}
name: Demo
description: demo product
advice:
version: {version}
priority: 0
licenseRequired: False
productClasses:
setupScript: setup.sh
uninstallScript:
updateScript:
alwaysScript:
onceScript:
customScript:
userLoginScript:

[ProductProperty]
type: unicode
name: choice
multivalue: False
editable: False
description: fixed choice
values: ["a", "b"]
default: ["a"]

[ProductProperty]
type: bool
name: flag
description: a flag
default: False
"""

PREINST = """#!/bin/sh
env | grep -E '^(DEPOT_ID|OLD_PRODUCT_VERSION|OLD_PACKAGE_VERSION)=' | sort > "$ZORV_TEST_OUT/preinst.env"
"""

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="installs as root")


@pytest.fixture
def depot(tmp_path, env, accounts, monkeypatch):  # noqa: F811
    monkeypatch.setenv("ZORV_HOST_ID", DEPOT)
    (tmp_path / "depot").mkdir()
    (tmp_path / "workbench").mkdir()
    store = zorv.MemoryBackend(depotId=DEPOT)
    stack = zorv.ExtendedConfigDataBackend(store)
    store._setContext(stack)
    stack.host_createZorvDepotserver(id=DEPOT, depotLocalUrl=f"file://{tmp_path}/depot",
                                     workbenchLocalUrl=f"file://{tmp_path}/workbench",
                                     isMasterDepot=True)
    stack.config_createUnicode(id="clientconfig.depot.id", defaultValues=[DEPOT])
    layer = zorv.DepotserverBackend(stack)
    layer.tmp = tmp_path
    layer.stack = stack
    return layer


def build(tmp_path, product_id, version="1.0", package_version="1", depends=""):
    source = tmp_path / f"src-{product_id}-{version}-{package_version}"
    (source / "ZORV").mkdir(parents=True)
    (source / "ZORV/control").write_text(CONTROL.format(
        id=product_id, version=version, package_version=package_version, depends=depends))
    (source / "ZORV/preinst").write_text(PREINST)
    (source / "CLIENT_DATA/sub").mkdir(parents=True)
    (source / "CLIENT_DATA/setup.sh").write_text(f"echo {version}\n")
    (source / "CLIENT_DATA/sub/data.bin").write_bytes(os.urandom(3000))
    os.symlink("setup.sh", source / "CLIENT_DATA/link")
    return zorv.ProductPackageSource(str(source), tempDir=str(tmp_path)).pack(), source


def pod(layer, product_id):
    found = layer.productOnDepot_getObjects(productId=product_id, depotId=DEPOT)
    return found[0] if found else None


def test_install_update_and_uninstall(depot, env):  # noqa: F811
    tmp = depot.tmp
    package, source = build(tmp, "demo")
    depot.stack.host_createZorvClient(id="c1.dom.tld")
    depot.stack.configState_create("clientconfig.depot.id", "c1.dom.tld", [DEPOT])
    depot.depot_installPackage(package, propertyDefaultValues={"choice": ["b", "c"]})

    product_dir = tmp / "depot/demo"
    assert tree(product_dir, skip={"demo.files"}) == tree(source / "CLIENT_DATA")
    content = zorv.PackageContentFile(str(product_dir / "demo.files")).parse()
    md5 = subprocess.run(["md5sum", str(product_dir / "sub/data.bin")], capture_output=True,
                         text=True, check=True).stdout.split()[0]
    assert content["sub/data.bin"]["md5sum"] == md5
    assert (env / "preinst.env").read_text().splitlines() == [
        f"DEPOT_ID={DEPOT}", "OLD_PACKAGE_VERSION=", "OLD_PRODUCT_VERSION="]
    record = pod(depot, "demo")
    assert (record.productVersion, record.packageVersion, record.locked) == ("1.0", "1", False)
    states = {s.propertyId: s.values for s in
              depot.productPropertyState_getObjects(productId="demo", objectId=DEPOT)}
    assert states == {"choice": ["b"], "flag": [False]}

    # Client states of a fixed choice follow the choices of the new package.
    depot.stack.productPropertyState_create("demo", "choice", "c1.dom.tld", ["A", "x"])
    package2, _ = build(tmp, "demo", version="2.0")
    depot.depot_installPackage(package2)
    assert (env / "preinst.env").read_text().splitlines() == [
        f"DEPOT_ID={DEPOT}", "OLD_PACKAGE_VERSION=1", "OLD_PRODUCT_VERSION=1.0"]
    assert depot.productPropertyState_getObjects(productId="demo", objectId="c1.dom.tld",
                                                 propertyId="choice")[0].values == ["a"]
    # The version no depot holds any more is gone.
    assert [p.productVersion for p in depot.product_getObjects(id="demo")] == ["2.0"]

    depot.depot_uninstallPackage("demo", deleteFiles=False)
    assert product_dir.exists() and pod(depot, "demo") is None
    depot.depot_installPackage(package2)
    depot.depot_uninstallPackage("DEMO")
    assert not product_dir.exists() and pod(depot, "demo") is None


def test_lock_dependencies_and_forced_id(depot):
    tmp = depot.tmp
    package, _ = build(tmp, "app", depends="base (>= 2.0-1)")
    with pytest.raises(zorv.BackendError) as failure:
        depot.depot_installPackage(package)
    assert str(failure.value).endswith("Dependent package 'base' not installed")
    assert f"Failed to install package '{package}' on depot '{DEPOT}': " in str(failure.value)
    assert pod(depot, "app").locked is True  # a failed installation keeps the lock

    base, _ = build(tmp, "base", version="1.0")
    depot.depot_installPackage(base)
    with pytest.raises(zorv.BackendError, match="currently locked on depot"):
        depot.depot_installPackage(package)
    with pytest.raises(zorv.BackendError, match=r"Unfulfilled package dependency \{'package': "
                       r"'base', 'condition': '>=', 'version': '2.0-1'\} \(available version: 1.0-1\)"):
        depot.depot_installPackage(package, force=True)
    base2, _ = build(tmp, "base", version="2.0")
    depot.depot_installPackage(base2)
    depot.depot_installPackage(package, force=True)
    assert pod(depot, "app").locked is False

    depot.depot_installPackage(base2, forceProductId="other")
    assert (tmp / "depot/other/setup.sh").exists()
    assert {p.productId for p in depot.productProperty_getObjects(productId="other")} == {"other"}
    with pytest.raises(ValueError):
        depot.depot_installPackage(base2, forceProductId="../../etc")

    with pytest.raises(zorv.BackendError, match="is not installed on depot"):
        depot.depot_uninstallPackage("nothere")
    depot.stack.config_createBool(id="allow_to_remove_package_in_use", defaultValues=[False])
    depot.stack.host_createZorvClient(id="c2.dom.tld")
    depot.stack.configState_create("clientconfig.depot.id", "c2.dom.tld", [DEPOT])
    depot.stack.productOnClient_create("base", "LocalbootProduct", "c2.dom.tld",
                                       installationStatus="installed")
    # A client of another depot does not count.
    depot.stack.host_createZorvDepotserver(id="d2.dom.tld", isMasterDepot=True)
    depot.stack.host_createZorvClient(id="c3.dom.tld")
    depot.stack.configState_create("clientconfig.depot.id", "c3.dom.tld", ["d2.dom.tld"])
    depot.stack.productOnClient_create("base", "LocalbootProduct", "c3.dom.tld",
                                       installationStatus="installed", productVersion="2.0",
                                       packageVersion="1")
    with pytest.raises(zorv.BackendError, match="Product 'base' currently installed on 1 clients "
                       "action requests set on 0 clients, use argument 'force' to ignore"):
        depot.depot_uninstallPackage("base")
    depot.depot_uninstallPackage("base", force=True)


def test_file_facts_against_real_tools(depot):
    tmp = depot.tmp
    data = tmp / "depot/file.bin"
    data.write_bytes(os.urandom(200000))
    md5 = subprocess.run(["md5sum", str(data)], capture_output=True, text=True,
                         check=True).stdout.split()[0]
    assert depot.depot_getMD5Sum(str(data)) == md5
    (tmp / "depot/file.bin.md5").write_text("abc\n")
    assert depot.depot_getMD5Sum(str(data)) == "abc\n"
    assert depot.depot_getMD5Sum(str(data), forceCalculation=True) == md5
    (tmp / "depot/file.bin.md5").write_text("")
    assert depot.depot_getMD5Sum(str(data)) == md5
    with pytest.raises(zorv.BackendIOError, match="Failed to get md5sum: "):
        depot.depot_getMD5Sum(str(tmp / "missing"))

    depot.depot_createMd5SumFile(str(data), str(tmp / "out.md5"))
    assert (tmp / "out.md5").read_text() == md5
    assert oct(os.stat(tmp / "out.md5").st_mode & 0o777) == "0o660"
    with pytest.raises(zorv.BackendIOError, match="File not found: "):
        depot.depot_createMd5SumFile(str(tmp / "missing"), str(tmp / "x.md5"))

    # zsync rebuilds the file from our control file and the file itself as seed.
    depot.depot_createZsyncFile(str(data), str(tmp / "file.bin.zsync"))
    subprocess.run(["zsync", "-q", "-i", str(data), "-o", str(tmp / "rebuilt"),
                    str(tmp / "file.bin.zsync")], check=True, cwd=tmp, timeout=60)
    assert (tmp / "rebuilt").read_bytes() == data.read_bytes()

    # librsync: our signature with rdiff's delta, rdiff's signature with our delta.
    new = tmp / "new.bin"
    new.write_bytes(data.read_bytes()[:100000] + b"changed" + data.read_bytes()[100000:])
    signature = base64.b64decode(depot.depot_librsyncSignature(str(data)))
    (tmp / "ours.sig").write_bytes(signature)
    subprocess.run(["rdiff", "delta", str(tmp / "ours.sig"), str(new), str(tmp / "rdiff.delta")],
                   check=True)
    depot.depot_librsyncPatchFile(str(data), str(tmp / "rdiff.delta"), str(tmp / "patched"))
    assert (tmp / "patched").read_bytes() == new.read_bytes()
    subprocess.run(["rdiff", "signature", "-H", "md4", str(data), str(tmp / "rdiff.sig")],
                   check=True)
    depot.depot_librsyncDeltaFile(str(new), (tmp / "rdiff.sig").read_bytes(), str(tmp / "our.delta"))
    subprocess.run(["rdiff", "patch", str(data), str(tmp / "our.delta"), str(tmp / "patched2")],
                   check=True)
    assert (tmp / "patched2").read_bytes() == new.read_bytes()
    with pytest.raises(zorv.BackendIOError, match="Failed to get librsync signature: "):
        depot.depot_librsyncSignature(str(tmp / "missing"))

    usage = depot.depot_getDiskSpaceUsage(str(tmp))
    st = os.statvfs(tmp)
    assert usage["capacity"] == st.f_blocks * st.f_frsize


def test_content_file_and_workbench_confinement(depot, tmp_path):
    tmp = depot.tmp
    (tmp / "depot/prod/dir").mkdir(parents=True)
    (tmp / "depot/prod/dir/a.txt").write_text("a")
    depot.depot_createPackageContentFile("prod")
    content = zorv.PackageContentFile(str(tmp / "depot/prod/prod.files")).parse()
    assert sorted(content) == ["dir", "dir/a.txt"]
    assert oct(os.stat(tmp / "depot/prod/prod.files").st_mode & 0o777) == "0o660"
    # A product id never names a place outside the depot.
    (tmp / "etc").mkdir()
    with pytest.raises(ValueError):
        depot.depot_createPackageContentFile("../etc")
    assert not (tmp / "etc/../etc.files").exists() and os.listdir(tmp / "etc") == []
    with pytest.raises(zorv.BackendIOError, match="Product dir '.*/depot/none' not found"):
        depot.depot_createPackageContentFile("none")

    # Workbench: relative paths, confinement by resolved paths.
    _, source = build(tmp, "wb")
    shutil.copytree(source, tmp / "workbench/wb")
    package = depot.workbench_buildPackage("wb")
    assert package == str(tmp / "workbench/wb/wb_1.0-1.zorv")
    assert open(package + ".md5").read() == hashlib.md5(open(package, "rb").read()).hexdigest()
    assert os.path.exists(package + ".zsync")
    with pytest.raises(ValueError, match=f"Invalid package dir '{tmp}/depot'"):
        depot.workbench_buildPackage("../depot")
    os.symlink(tmp / "depot", tmp / "workbench/escape")
    with pytest.raises(ValueError, match=f"Invalid package file '{tmp}/depot/prod'"):
        depot.workbench_installPackage("escape/prod")
    depot.workbench_installPackage("wb")
    assert (tmp / "depot/wb/setup.sh").exists()

    # A workbench that is itself reached through a link still holds its files.
    os.symlink(tmp / "workbench", tmp / "wblink")
    depot.stack.host_createZorvDepotserver(id=DEPOT, depotLocalUrl=f"file://{tmp}/depot",
                                           workbenchLocalUrl=f"file://{tmp}/wblink",
                                           isMasterDepot=True)
    assert depot.workbench_buildPackage(f"{tmp}/wblink/wb") == str(tmp / "workbench/wb/wb_1.0-1.zorv")
