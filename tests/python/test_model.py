"""The model classes as scripts see them: constructors, accessors, raw
attributes, class properties, equality, fromHash on dicts, wire forms."""
import inspect
import json

import pytest

import zorv


def poc(**kwargs):
    return zorv.ProductOnClient("win10", "netboot", "pc.dom.local", **kwargs)


def test_class_tree_and_table():
    assert len(zorv.OBJECT_CLASSES) == 41
    assert list(zorv.OBJECT_CLASSES)[:3] == ["BaseObject", "Entity", "Relationship"]
    assert issubclass(zorv.ZorvConfigserver, zorv.ZorvDepotserver)
    assert issubclass(zorv.ZorvDepotserver, zorv.Host)
    assert issubclass(zorv.Host, zorv.Entity)
    assert issubclass(zorv.AuditHardwareOnHost, zorv.Relationship)
    assert zorv.get_object_type("Host") is zorv.Host
    with pytest.raises(KeyError):
        zorv.get_object_type("Nope")


@pytest.mark.parametrize("cls,prop,expected", [
    ("Host", "subClasses", ["ZorvClient", "ZorvDepotserver", "ZorvConfigserver"]),
    ("ZorvDepotserver", "subClasses", ["ZorvConfigserver"]),
    ("ZorvClient", "subClasses", []),
    ("ZorvClient", "foreignIdAttributes", ["objectId", "hostId", "clientId"]),
    ("Object", "backendMethodPrefix", ""),
    ("HostGroup", "backendMethodPrefix", "group"),
    ("ProductOnClient", "identSeparator", ";"),
])
def test_class_properties_on_class_and_instance(cls, prop, expected):
    klass = zorv.OBJECT_CLASSES[cls]
    value = getattr(klass, prop)
    if prop == "subClasses":
        assert list(value) == expected
        assert all(value[name] is zorv.OBJECT_CLASSES[name] for name in expected)
    else:
        assert value == expected


def test_class_property_on_instance():
    assert poc().backendMethodPrefix == "productOnClient"
    assert zorv.ZorvClient("a.b.cd").foreignIdAttributes == ["objectId", "hostId", "clientId"]


def test_constructor_signatures_and_errors():
    sig = inspect.signature(zorv.ZorvClient)
    assert list(sig.parameters)[1:4] == ["id", "zorvHostKey", "description"]
    assert sig.parameters["id"].default is inspect.Parameter.empty
    assert inspect.signature(zorv.AuditSoftware).parameters["isOperatingSystem"].default is False
    assert inspect.signature(zorv.NetbootProduct).parameters["pxeConfigTemplate"].default == ""
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'clientId'"):
        zorv.ProductOnClient("p", "netboot")
    with pytest.raises(TypeError, match="unexpected keyword argument 'color'"):
        zorv.Host("a.b.cd", color="red")
    with pytest.raises(ValueError, match=r"^Bad fqdn: 'client.local'$"):
        zorv.Host("client.local")


def test_accessors_and_raw_attributes():
    p = poc(actionProgress="50%")
    assert p.getActionProgress() == "50%"
    p.setActionRequest("Setup")
    assert p.actionRequest == "setup"
    p.setActionRequest(None)
    assert p.getActionRequest() == "none"
    with pytest.raises(ValueError, match=r"^Bad installation status: 'none'$"):
        p.setInstallationStatus(None)
    p.actionProgress = None          # raw write: no coercion
    p.productVersion = None
    p.extra = [1, 2]                  # new name appended
    wire = p.serialize()
    assert wire["actionProgress"] is None
    assert list(wire)[-3:] == ["extra", "type", "ident"]
    assert zorv.Host("a.b.cd").getSystemUUID() is None
    with pytest.raises(AttributeError):
        p.noSuchThing
    with pytest.raises(AttributeError):
        p.getNoSuchThing


def test_same_instance_crosses_both_ways():
    p = poc()
    objs = zorv.forceObjectClassList([p], zorv.ProductOnClient)
    assert objs[0] is p
    assert zorv.forceObjectClass(p, zorv.Relationship) is p
    back = zorv.deserialize([p.serialize()])[0]
    assert back is not p and back == p


def test_equality_and_hash():
    host, client = zorv.Host("pc.dom.local"), zorv.ZorvClient("pc.dom.local")
    assert host.__eq__(client) is True
    assert client.__eq__(host) is False
    assert hash(zorv.Host("pc.dom.local")) == hash(host)
    client.setGeneratedDefault()
    assert client != client
    assert zorv.objects_differ(client, client)
    hash_form = client.toHash()
    assert list(hash_form)[-2:] == ["_is_generated_default", "type"]
    assert not zorv.ZorvClient.fromHash(hash_form).isGeneratedDefault()
    assert not client.clone().isGeneratedDefault()


@pytest.mark.parametrize("a,b,differ", [
    (["a", "b"], ["b", "a"], False),
    (["a", "a"], ["a", "b"], False),
    (1, True, True),
    ({"k": 1}, {"k": 1}, False),
])
def test_objects_differ(a, b, differ):
    x, y = zorv.ConfigState("c", "o"), zorv.ConfigState("c", "o")
    x.v, y.v = a, b
    assert zorv.objects_differ(x, y) is differ
    assert zorv.objectsDiffer(x, y, excludeAttributes=["v"]) is False


def test_from_hash_changes_the_callers_dict():
    d = {"type": "ZorvClient", "ident": "a.dom.local", "id": "b.dom.local"}
    obj = zorv.Host.fromHash(d)
    assert type(obj) is zorv.ZorvClient and obj.id == "a.dom.local"
    assert d == {"id": "a.dom.local"}
    d = {"type": "NoSuchClass", "id": "pc.dom.local"}
    assert type(zorv.Host.fromHash(d)) is zorv.Host
    assert "type" not in d
    with pytest.raises(TypeError):
        zorv.Host.fromHash({"id": "pc.dom.local", "zorvHostKey": "0" * 32})
    d = {"type": "ConfigState", "ident": "a;b;c"}
    with pytest.raises(ValueError, match=r"^Ident a;b;c does not match class"):
        zorv.BaseObject.fromHash(d)
    assert d == {}
    zorv.BaseObject.copy_from_hash = True
    try:
        d = {"type": "ZorvClient", "id": "b.dom.local"}
        zorv.Host.fromHash(d)
        assert d == {"type": "ZorvClient", "id": "b.dom.local"}
    finally:
        zorv.BaseObject.copy_from_hash = False


def test_module_functions():
    assert zorv.mandatory_constructor_args(zorv.AuditHardwareOnHost) == ["hardwareClass", "hostId"]
    assert zorv.get_ident_attributes(zorv.ProductOnClient) == ("productId", "productType", "clientId")
    assert zorv.getIdentAttributes(zorv.Host) == ("id",)
    assert zorv.get_possible_class_attributes(zorv.Host) >= {"id", "zorvHostKey", "type"}
    assert zorv.get_foreign_id_attributes(zorv.ZorvConfigserver)[-1] == "serverId"
    d = {"ident": "c;o"}
    assert zorv.decode_ident(zorv.ConfigState, d) is d
    assert d == {"configId": "c", "objectId": "o"}
    state = zorv.ConfigState("c", "o")
    assert state.getIdent("HASH") == {"configId": "c", "objectId": "o"}
    assert state.getIdent("tuple") == ("c", "o")
    assert state.getIdent("list") == ["c", "o"]
    assert state.getIdent() == "c;o"


def test_wire_json_matches_python_json():
    state = zorv.ConfigState(configId="Cfg.A", objectId=" PC1.Dom.Local ", values=["b", None, "a"])
    expected = {"values": ["a", "b", None], "configId": "cfg.a", "objectId": "pc1.dom.local",
                "type": "ConfigState", "ident": "cfg.a;pc1.dom.local"}
    assert state.to_json() == json.dumps(expected, separators=(",", ":"))
    assert zorv.to_json([state]) == "[" + state.toJson() + "]"
    rebuilt = zorv.ConfigState.from_json('{"configId": "c", "objectId": "o"}')
    assert type(rebuilt) is zorv.ConfigState


def test_deserialize_and_force_object_class():
    maps = [zorv.ConfigState("c", "o").serialize()]
    objs = zorv.deserialize(maps)
    assert objs[0].getIdent() == "c;o"
    assert "type" not in maps[0] and "ident" not in maps[0]
    with pytest.raises(ValueError) as err:
        zorv.deserialize({"type": "ZorvClient", "id": "nohost", "oneTimePassword": "s3cret"})
    # The map as it stands after the failed attempt ("type" taken out), secrets masked.
    assert str(err.value) == ("Failed to create object from dict {'id': 'nohost', "
                              "'oneTimePassword': '***secret***'}: Bad fqdn: 'nohost'")
    product = {"type": "LocalbootProduct", "id": "p", "productVersion": "1.0", "packageVersion": "1"}
    assert type(zorv.forceObjectClass(product, zorv.Product)) is zorv.LocalbootProduct
    assert "type" not in product
    with pytest.raises(ValueError, match=" is not a "):
        zorv.forceObjectClass(dict(product, type="LocalbootProduct"), zorv.Host)
    with pytest.raises(ValueError, match=r"^'abc' is not a "):
        zorv.forceObjectClass("abc", zorv.Product)
    with pytest.raises(ValueError, match=" is not a "):
        zorv.forceObjectClass('{"type": "ZorvClient", "id": "pc.dom.local"}', zorv.Product)


def test_text_forms_and_versions():
    assert str(zorv.HostGroup("g1")) == "<HostGroup(id='g1', parentGroupId='None')>"
    assert repr(poc()) == ("<ProductOnClient(clientId='pc.dom.local', productId='win10', "
                           "installationStatus='None', actionRequest='None')>")
    assert zorv.LocalbootProduct("p", "1.0", "2").version == "1.0-2"
    assert zorv.BoolConfig("b", defaultValues="yes").getDefaultValues() == [True]


def test_hardware_classes():
    config = [{"Class": {"Zorv": "PCI_DEVICE"}, "Values": [
        {"Zorv": "vendorId", "Type": "varchar(4)", "Scope": "g"},
        {"Zorv": "name", "Type": "varchar(5)", "Scope": "g"},
        {"Zorv": "busAddress", "Type": "varchar(20)", "Scope": "i"}]}]
    zorv.AuditHardware.setHardwareConfig(config)
    zorv.AuditHardwareOnHost.setHardwareConfig(config)
    try:
        rec = zorv.AuditHardwareOnHost(hardwareClass="PCI_DEVICE", hostId="pc.dom.local",
                                       name="  Network Controller  ", vendorid="8086", color="red")
        assert rec.getIdent() == "pc.dom.local;PCI_DEVICE;;Netwo;8086"
        assert rec.vendorId == "8086" and rec.busAddress is None
        assert rec.getHardwareClass() == "PCI_DEVICE"
        item = rec.toAuditHardware()
        assert type(item) is zorv.AuditHardware
        assert item.getIdent() == "PCI_DEVICE;Netwo;8086"
        assert zorv.AuditHardware.hardware_attributes == {"PCI_DEVICE": {"vendorId": "varchar(4)",
                                                                         "name": "varchar(5)"}}
    finally:
        zorv.AuditHardware.setHardwareConfig([])
        zorv.AuditHardwareOnHost.setHardwareConfig([])


from model_corpus import CORPUS  # noqa: E402


@pytest.mark.parametrize("wire,expected", CORPUS, ids=[e["type"] + str(i) for i, (w, e) in enumerate(CORPUS)])
def test_wire_corpus_round_trip(wire, expected):
    obj = zorv.BaseObject.fromHash(dict(wire))
    assert obj.getType() == expected["type"]
    text = obj.to_json()
    assert text == json.dumps(expected, separators=(",", ":"), ensure_ascii=False)
    # The wire form read back gives the same wire form again; hardware records
    # of a class the tables do not list keep "ident" as a plain attribute.
    if not (expected["type"].startswith("AuditHardware")):
        again = zorv.deserialize(json.loads(text))
        assert again.to_json() == text


def test_corpus_covers_every_class():
    assert {e["type"] for w, e in CORPUS} == set(zorv.OBJECT_CLASSES)


def test_serialize_rules():
    import dataclasses
    import enum

    class Color(enum.Enum):
        RED = "red"

    @dataclasses.dataclass
    class Rec:
        name: str
        color: Color

    p = poc()
    assert zorv.serialize([p, 5])[0]["ident"] == "win10;NetbootProduct;pc.dom.local"
    assert len(zorv.serialize({p, zorv.ConfigState("c", "o")})) == 2
    assert zorv.serialize({"o": p})["o"] is p
    assert zorv.serialize({"o": p}, deep=True)["o"]["type"] == "ProductOnClient"
    assert zorv.serialize(Color.RED, deep=True) == "red"
    assert zorv.serialize(Rec("x", Color.RED), deep=True) == {"name": "x", "color": "red"}
    assert zorv.serialize((p,), deep=True)[0] is p
    assert zorv.serialize(x for x in [p])[0]["type"] == "ProductOnClient"


@pytest.mark.parametrize("attr,value,held,error", [
    ("actionRequest", "Setup", "setup", None),
    ("actionRequest", "undefined", None, None),
    ("actionRequest", "", "", None),
    ("actionRequest", None, "none", None),
    ("actionRequest", "reboot", None, "Bad action request: 'reboot'"),
    ("actionResult", "", None, None),
    ("actionResult", "SUCCESSFUL", "successful", None),
    ("installationStatus", "Installed", "installed", None),
    ("installationStatus", None, None, "Bad installation status: 'none'"),
    ("productType", "LocalBoot", "LocalbootProduct", None),
    ("productType", "Net Boot", None, "Unknown product type: 'Net Boot'"),
    ("modificationTime", "2024-01-02", "2024-01-02 00:00:00", None),
    ("actionProgress", "x" * 251, "x" * 250, None),
    ("actionProgress", "ä" * 251, "ä" * 250, None),
    ("actionProgress", "ä" * 250, "ä" * 250, None),
])
def test_product_on_client_setters(attr, value, held, error):
    p = poc()
    setter = getattr(p, "set" + attr[0].upper() + attr[1:])
    if error:
        with pytest.raises(ValueError) as err:
            setter(value)
        assert str(err.value) == error
    else:
        setter(value)
        assert getattr(p, attr) == held


@pytest.mark.parametrize("cls,kwargs,attr,held", [
    ("Config", {"possibleValues": ["a", "b", "c"], "defaultValues": ["b", "x", "y"]}, "defaultValues", ["b"]),
    ("Config", {"defaultValues": ["b", "a"]}, "possibleValues", ["a", "b"]),
    ("Config", {"multiValue": False, "defaultValues": ["a", "b"]}, "multiValue", True),
    ("UnicodeConfig", {"possibleValues": [1, 2]}, "possibleValues", ["1", "2"]),
    ("BoolConfig", {"defaultValues": [True, True]}, "defaultValues", [True]),
    ("BoolConfig", {"defaultValues": "yes"}, "defaultValues", [True]),
])
def test_config_value_rules(cls, kwargs, attr, held):
    assert getattr(zorv.OBJECT_CLASSES[cls]("c", **kwargs), attr) == held


def test_bool_config_refuses_two_defaults():
    with pytest.raises(zorv.BackendBadValueError) as err:
        zorv.BoolConfig("b", defaultValues=[True, False])
    assert str(err.value) == ("Backend bad value error: Bool config cannot have multiple "
                              "default values: [True, False]")


def test_host_fallbacks_and_licences():
    h = zorv.Host("pc.dom.local", ipAddress="300.1.1.1")
    assert h.ipAddress is None
    assert zorv.Host("pc.dom.local", ipAddress="").ipAddress == ""
    with pytest.raises(ValueError, match=r"^Invalid hardware address: \[\]$"):
        h.setHardwareAddress([])
    oem = zorv.OEMSoftwareLicense("l1", "c1", maxInstallations=5)
    assert oem.maxInstallations == 1
    with pytest.raises(zorv.BackendBadValueError):
        oem.setMaxInstallations(2)
    assert zorv.LicensePool("p", productIds=["Office", "acrobat"]).productIds == ["acrobat", "office"]
