import zorv


def test_no_area_rebinds_a_name_of_another():
    assert zorv._binding_overrides() == []


def test_version():
    assert zorv.__version__ == "4.3.14.1"
