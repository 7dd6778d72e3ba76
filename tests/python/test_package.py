import zorv


def test_no_area_rebinds_a_name_of_another():
    assert zorv._binding_overrides() == []


def test_version():
    assert zorv.__version__ == "4.3.14.1"


def test_older_library_names_reach_the_model():
    host = zorv.fromJson('{"id": "pc1.dom.local"}', objectType="ZorvClient")
    assert type(host) is zorv.ZorvClient and host.id == "pc1.dom.local"
    assert zorv.fromJson('{"type": "Host", "id": "x.y.z"}', preventObjectCreation=True) == {
        "type": "Host", "id": "x.y.z"}
    assert zorv.deserialize({"type": "Host", "id": "x"}, preventObjectCreation=True) == {"type": "Host", "id": "x"}
    assert '"id":"pc1.dom.local"' in zorv.toJson(host)
