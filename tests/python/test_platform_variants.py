import os

import pytest

import zorv

DATA = os.path.join(os.environ.get("ZORV_SOURCE_DIR", "."), "tests", "data", "macos")


def lines(name):
    with open(os.path.join(DATA, name), encoding="utf-8") as f:
        return f.read().splitlines()


def test_tree_values_are_set_in_place_and_read_by_double_slash_paths():
    tree = {"keep": "x"}
    zorv.set_tree_value(tree, ["a", "b"], "c", "v")
    assert tree == {"keep": "x", "a": {"b": {"c": "v"}}}
    assert zorv.get_tree_value(tree, "a//b//c") == "v"
    assert zorv.get_tree_value(tree, "a//missing") is None


def test_parsers_on_recorded_style_output():
    profiler = zorv.parse_profiler_output(lines("system_profiler.txt"))
    assert zorv.get_tree_value(profiler, "Hardware//Hardware Overview//Model Identifier") == "MacBookPro18,3"
    slots = zorv.get_tree_value(profiler, "Memory//Memory Slots")
    assert list(slots) == ["BANK 0/DIMM0", "BANK 1/DIMM0"]
    sysctl = zorv.parse_sysctl_output(lines("sysctl.txt"))
    assert sysctl["kern"]["hostname"] == "mac1.example.org"
    with pytest.raises(ValueError):
        zorv.parse_sysctl_output(["no colon"])
    ioreg = zorv.parse_ioreg_output(lines("ioreg.txt"))
    assert ioreg["AppleARMPE"] == {'"IOClass"': '"AppleARMPE"'}
