"""The extended layer's own rules called from Python: depot assignment, the
values the netboot flow reads, licences, renaming and the hardware-audit
configuration read from JSON."""
import json

import pytest

import zorv


@pytest.fixture
def stack(tmp_path):
    (tmp_path / "hwaudit.json").write_text("[]")
    store = zorv.MemoryBackend(depotId="d1.dom.tld", auditHardwareConfigFile=str(tmp_path / "hwaudit.json"))
    stack = zorv.ExtendedConfigDataBackend(store)
    store._setContext(stack)
    stack.host_createZorvDepotserver(id="d1.dom.tld")
    stack.host_createZorvClient(id="c1.dom.tld")
    stack.config_createUnicode(id="clientconfig.depot.id", defaultValues=["d1.dom.tld"])
    stack.product_createNetboot(id="win10", productVersion="1.0", packageVersion="2")
    stack.productOnDepot_create(productId="win10", productType="NetbootProduct", productVersion="1.0",
                                packageVersion="2", depotId="d1.dom.tld")
    stack.productProperty_createUnicode(productId="win10", productVersion="1.0", packageVersion="2",
                                        propertyId="language", defaultValues=["de"])
    return stack


def test_netboot_flow_reads(stack):
    assert stack.configState_getClientToDepotserver(clientIds=["c1.dom.tld"]) == [
        {"depotId": "d1.dom.tld", "clientId": "c1.dom.tld", "alternativeDepotIds": []}]
    assert stack.configState_getValues(object_ids=["c1.dom.tld"], with_defaults=True) == {
        "c1.dom.tld": {"clientconfig.depot.id": ["d1.dom.tld"]}}
    assert stack.productPropertyState_getValues(product_ids=["win10"], object_ids=["c1.dom.tld"],
                                                with_defaults=True) == {
        "c1.dom.tld": {"win10": {"language": ["de"]}}}
    stack.productOnClient_updateObjects(zorv.ProductOnClient(
        productId="win10", productType="NetbootProduct", clientId="c1.dom.tld", installationStatus="installed"))
    (state,) = stack.productOnClient_getObjects(clientId="c1.dom.tld")
    assert (state.productVersion, state.packageVersion) == ("1.0", "2")


def test_licence_and_rename(stack):
    stack.licenseContract_create(id="lc")
    stack.softwareLicense_createVolume(id="sl", licenseContractId="lc", maxInstallations=1)
    stack.licensePool_create(id="pool", productIds=["win10"])
    stack.softwareLicenseToLicensePool_create(softwareLicenseId="sl", licensePoolId="pool", licenseKey="K-1")
    licence = stack.licenseOnClient_getOrCreateObject(clientId="c1.dom.tld", productId="win10")
    assert licence.licenseKey == "K-1"
    stack.host_renameZorvClient(id="c1.dom.tld", newId="c9.dom.tld")
    assert [h.id for h in stack.host_getObjects(type="ZorvClient")] == ["c9.dom.tld"]
    assert [l.clientId for l in stack.licenseOnClient_getObjects()] == ["c9.dom.tld"]
    with pytest.raises(zorv.BackendMissingDataError, match="Cannot rename: client 'c1.dom.tld' not found"):
        stack.host_renameZorvClient(id="c1.dom.tld", newId="c2.dom.tld")


def test_hardware_audit_config(tmp_path):
    conf = tmp_path / "zorvhwaudit.conf"
    conf.write_text(json.dumps([
        {"Class": {"Type": "VIEW", "Zorv": "BASE"}, "Values": [{"Zorv": "vendor", "Type": "varchar(20)", "Scope": "g"}]},
        {"Class": {"Type": "STRUCTURAL", "Zorv": "PCI_DEVICE", "Super": ["BASE"]},
         "Values": [{"Zorv": "busAddress", "Type": "varchar(20)", "Scope": "i"}]}]))
    (tmp_path / "de_DE").write_text("PCI_DEVICE = PCI-Gerät\n")
    store = zorv.MemoryBackend(auditHardwareConfigFile=str(conf), auditHardwareConfigLocalesDir=str(tmp_path))
    (record,) = store.auditHardware_getConfig(language="de-DE")
    assert record["Class"] == {"Zorv": "PCI_DEVICE", "UI": "PCI-Gerät"}
    assert [v["Zorv"] for v in record["Values"]] == ["vendor", "busAddress"]
