"""The flow's UI hook as setup scripts see it: its methods listed, called and
overridden, and a script's subclass taking the flow's hook's place."""
import inspect
import textwrap

import pytest

import zorv

HOOK_BASES = (zorv.SystemHook, zorv.RepositoryHook)
HOOK_METHODS = sorted({name for base in HOOK_BASES for name in dir(base)
                       if name.startswith(("pre_", "post_", "error_"))})


@pytest.fixture
def hook():
    ns = {"rebootWanted": False, "shutdownWanted": False}
    made = zorv.BootimageUIHook(zorv.UIFactory("dummy"), namespace=ns)
    made.test_namespace = ns
    return made


def test_every_hooked_operation_has_its_three_methods_with_the_bases_signature():
    assert len(HOOK_METHODS) == 3 * 29
    for name in HOOK_METHODS:
        assert name in vars(zorv.BootimageUIHook), name
        base = next(b for b in HOOK_BASES if hasattr(b, name))
        assert inspect.signature(getattr(zorv.BootimageUIHook, name)) == \
            inspect.signature(getattr(base, name)), name
    for name in ("pre_reboot", "pre_Repository_copy", "pre_Harddisk_resizeFilesystem",
                 "pre_getSize", "post_auditHardware", "error_copy"):
        assert name in HOOK_METHODS
    assert issubclass(zorv.BootimageUIHook, zorv.SystemHook)
    assert issubclass(zorv.BootimageUIHook, zorv.RepositoryHook)


def test_built_from_python(hook):
    assert isinstance(hook.ui, zorv.UI)
    for slot in ("copyProgressBox", "copyDualProgressBox", "wipeProgressBox",
                 "saveImageProgressBox", "restoreImageProgressBox"):
        assert getattr(hook, slot) is None, slot
    with pytest.raises(ValueError, match="BootimageUIHook needs the UI"):
        zorv.BootimageUIHook(None)
    with pytest.raises(TypeError):
        zorv.BootimageUIHook("not a UI")


@pytest.mark.parametrize("method, args, kwargs, expected", [
    ("pre_getSize", ("/data",), {}, "/data"),
    ("post_getSize", ("/data", 42), {}, 42),
    ("pre_countFiles", ("/data",), {}, "/data"),
    ("post_getCountAndSize", ("/data", (2, 9)), {}, (2, 9)),
    ("error_getDirectorySize", ("/data", None, OSError(2, "gone")), {}, None),
    ("pre_Harddisk_deletePartitionTable", ("/dev/sda",), {}, None),
    ("pre_Harddisk_setPartitionBootable", ("/dev/sda", 1, True), {}, (1, True)),
    ("pre_Harddisk_writeMasterBootRecord", ("/dev/sda", "mbr"), {}, "mbr"),
    ("post_Harddisk_readMasterBootRecord", ("/dev/sda", b"\x55\xaa"), {}, b"\x55\xaa"),
    ("pre_Harddisk_resizeFilesystem", ("/dev/sda", 1, "2048", "ntfs"), {}, (1, 2048, "ntfs")),
    ("pre_Harddisk_resizeFilesystem", ("/dev/sda", 2, 0, "ext4"), {}, (2, 0, "ext4")),
    ("pre_Harddisk_mountPartition", ("/dev/sda", 1, "/mnt"), {"options": "ro"},
     (1, "/mnt", {"options": "ro"})),
    ("pre_Harddisk_createPartition", ("/dev/sda", 1, 100, "ntfs", "primary", True, False), {},
     (1, 100, "ntfs", "primary", True, False)),
    ("pre_auditHardware", ({"c": 1}, "pc.example.org", None), {},
     ({"c": 1}, "pc.example.org", None)),
    ("post_auditHardware", ({}, "pc.example.org", ["result"]), {}, ["result"]),
    ("post_copy", ("/a", "/b", None), {}, None),
    ("error_copy", ("/a", "/b", None, RuntimeError("failed")), {}, None),
])
def test_methods_called_from_a_script(hook, method, args, kwargs, expected):
    assert getattr(hook, method)(*args, **kwargs) == expected


def test_a_size_that_is_no_number_fails_the_resize(hook):
    with pytest.raises(ValueError, match=r"^Bad int value 'big': invalid literal for int\(\) "
                       r"with base 10: 'big'$"):
        hook.pre_Harddisk_resizeFilesystem("/dev/sda", 1, "big", "ntfs")


def test_reboot_and_halt_wait_rule_sets_the_wishes(hook):
    ns = hook.test_namespace
    assert hook.pre_reboot(0) == 60 and ns["rebootWanted"] is True
    assert hook.pre_halt(60) == 0 and ns["shutdownWanted"] is True
    assert hook.post_reboot(60) is None


def test_copy_windows_get_their_own_subjects_and_close(hook):
    src, dst, subject = hook.pre_copy("/a", "/b", None)
    assert (src, dst) == ("/a", "/b")
    assert isinstance(subject, zorv.ProgressSubject) and subject.getId() == "copy_progress"
    assert hook.copyProgressBox is not None
    given = zorv.ProgressSubject(id="mine")
    assert hook.pre_copy("/a", "/b", given)[2] is given
    source, destination, overall, current = hook.pre_Repository_copy("a", "b", None, None)
    assert (source, destination) == ("a", "b")
    assert (overall.getId(), current.getId()) == ("copy_overall", "copy_current")
    assert hook.copyDualProgressBox is not None
    assert hook.post_Repository_copy("a", "b", overall, current) is None
    assert hook.error_Repository_copy("a", "b", overall, current, OSError(5, "io")) is None
    with pytest.raises(TypeError, match="pre_Repository_copy"):
        hook.pre_Repository_copy("a", "b")


FLOW_SCRIPT = r"""
import inspect

listed = [n for n in dir(uihook) if n.startswith(("pre_", "post_", "error_"))]
assert type(uihook) is BootimageUIHook and uihook in hooks and len(listed) == 87, listed
assert [h for h in hooks if h is uihook] == [uihook]
assert list(inspect.signature(uihook.pre_copy).parameters) == ["src", "dst", "progressSubject"]

# The flow's own hook, registered as it is, shows the copy window.
copy(SRC, DST + "/one")
assert uihook.copyProgressBox is not None

calls = []

class RecordingHook(BootimageUIHook):
    def pre_copy(self, src, dst, progressSubject):
        calls.append(("pre_copy", src, dst))
        return super().pre_copy(src, dst, progressSubject)

    def post_copy(self, src, dst, progressSubject):
        calls.append(("post_copy", src, dst, progressSubject.getId()))
        return super().post_copy(src, dst, progressSubject)

    def pre_reboot(self, wait):
        calls.append(("pre_reboot", wait))
        return super().pre_reboot(wait)

recording = RecordingHook(ui)
removeSystemHook(uihook)
addSystemHook(recording)
assert uihook not in hooks and recording in hooks
copy(SRC, DST + "/two")
assert recording.copyProgressBox is not None
assert recording.pre_reboot(10) == 60 and rebootWanted is True
assert recording.pre_reboot(10) == 0
removeSystemHook(recording)
addSystemHook(uihook)
"""


def test_a_script_lists_calls_and_replaces_the_flow_hook(tmp_path):
    ns = zorv._new_flow_namespace(routines=True, ui=True)
    try:
        uihook = ns["uihook"]
        assert type(uihook) is zorv.BootimageUIHook and uihook.ui is ns["ui"]
        assert uihook in zorv.hooks
        (tmp_path / "src").mkdir()
        (tmp_path / "src" / "f").write_text("data")
        (tmp_path / "dst").mkdir()
        ns["SRC"], ns["DST"] = str(tmp_path / "src"), str(tmp_path / "dst")
        script = tmp_path / "setup.py"
        script.write_text(textwrap.dedent(FLOW_SCRIPT))
        zorv._run_flow_script(ns, str(script))
        calls = ns["calls"]
        assert calls[0] == ("pre_copy", str(tmp_path / "src"), str(tmp_path / "dst/two"))
        assert calls[1] == ("post_copy", str(tmp_path / "src"), str(tmp_path / "dst/two"),
                            "copy_progress")
        assert calls[2:] == [("pre_reboot", 10), ("pre_reboot", 10)]
        assert (tmp_path / "dst/two/f").read_text() == "data"
        # The flow's hook is registered again, as itself.
        assert [h for h in zorv.hooks if h is uihook] == [uihook]
        assert ns["recording"] not in zorv.hooks
    finally:
        zorv.removeSystemHook(ns["uihook"])
    assert ns["uihook"] not in zorv.hooks


def test_repository_hooks_take_the_flow_hook_and_a_subclass(tmp_path):
    ns = zorv._new_flow_namespace(ui=True)
    uihook = ns["uihook"]
    zorv.removeSystemHook(uihook)
    (tmp_path / "depot" / "p").mkdir(parents=True)
    (tmp_path / "depot" / "p" / "f").write_text("x")
    repo = zorv.getRepository(f"file://{tmp_path}/depot")
    repo.addHook(uihook)
    repo.addHook(uihook)
    assert repo._hooks == [uihook] and repo._hooks[0] is uihook
    repo.copy("p", str(tmp_path / "one"))
    assert uihook.copyDualProgressBox is not None
    repo.removeHook(uihook)
    assert repo._hooks == []

    seen = []

    class Recording(zorv.BootimageUIHook):
        def pre_Repository_copy(self, source, destination, overallProgressSubject,
                                currentProgressSubject):
            seen.append((source, destination))
            return super().pre_Repository_copy(source, destination, overallProgressSubject,
                                               currentProgressSubject)

    recording = Recording(ns["ui"])
    repo.addHook(recording)
    assert repo._hooks == [recording]
    repo.copy("p", str(tmp_path / "two"))
    assert seen == [("p", str(tmp_path / "two"))]
    assert recording.copyDualProgressBox is not None
    assert (tmp_path / "two" / "f").read_text() == "x"
