import os
import time

import pytest

import zorv


@pytest.fixture
def registered():
    added = []

    def add(*hooks):
        for h in hooks:
            zorv.addSystemHook(h)
            added.append(h)

    yield add
    for h in added:
        zorv.removeSystemHook(h)
    assert len(zorv.hooks) == 0


class Recorder(zorv.SystemHook):
    def __init__(self, tag, log):
        super().__init__()
        self.tag = tag
        self.log = log

    def pre_getSize(self, path):
        self.log.append((self.tag, "pre", path))
        return path + self.tag

    def post_getSize(self, path, result):
        self.log.append((self.tag, "post", result))
        return result * 2

    def error_getSize(self, path, result, exception):
        self.log.append((self.tag, "error", result, exception))


def test_registration_once_and_removing_unknown(registered):
    h = zorv.SystemHook()
    registered(h, h)
    assert len(zorv.hooks) == 1 and h in zorv.hooks and zorv.hooks[0] is h
    zorv.removeSystemHook(zorv.SystemHook())  # not registered: nothing happens
    assert len(zorv.hooks) == 1


def test_pre_chains_arguments_and_post_chains_results(tmp_path, registered):
    (tmp_path / "fAB").write_bytes(b"x" * 10)
    log = []
    registered(Recorder("A", log), Recorder("B", log))
    assert zorv.getSize(str(tmp_path / "f")) == 40
    assert log == [
        ("A", "pre", str(tmp_path / "f")),
        ("B", "pre", str(tmp_path / "fA")),
        ("A", "post", 10),
        ("B", "post", 20),
    ]


def test_failing_work_calls_every_error_method_with_the_same_error(tmp_path, registered):
    log = []

    class DirRecorder(Recorder):
        def error_getDirectorySize(self, path, result, exception):
            self.log.append((self.tag, "error", result, exception))

    registered(DirRecorder("A", log), DirRecorder("B", log))
    with pytest.raises(OSError) as info:
        zorv.getDirectorySize(str(tmp_path / "missing"))
    errors = [entry for entry in log if entry[1] == "error"]
    assert [e[0] for e in errors] == ["A", "B"]
    assert all(e[2] == 0 and e[3] is info.value for e in errors)
    assert info.value.errno == 2


def test_failing_pre_calls_no_error_method(tmp_path, registered):
    calls = []

    class Bad(zorv.SystemHook):
        def pre_countFiles(self, path):
            raise KeyError("hook broke")

        def error_countFiles(self, path, result, exception):
            calls.append(exception)

    registered(Bad())
    with pytest.raises(KeyError):
        zorv.countFiles(str(tmp_path))
    assert calls == []


def test_a_hook_that_overrides_nothing_changes_nothing(tmp_path, registered):
    (tmp_path / "a").write_bytes(b"12345")
    registered(zorv.SystemHook())
    assert zorv.getCountAndSize(str(tmp_path)) == (1, 5)
    zorv.copy(str(tmp_path / "a"), str(tmp_path / "b"))
    assert (tmp_path / "b").read_bytes() == b"12345"


def test_copy_hooks_see_the_progress_subject(tmp_path, registered):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "f").write_bytes(b"abc")
    seen = []

    class Progress:
        def __init__(self):
            self.messages, self.state, self.end = [], 0, None

        def reset(self):
            pass

        def setEnd(self, end):
            self.end = end

        def setMessage(self, m):
            self.messages.append(m)

        def addToState(self, n):
            self.state += n

        def setState(self, s):
            self.state = s

    class H(zorv.SystemHook):
        def pre_copy(self, src, dst, progressSubject):
            seen.append(progressSubject)
            return src, dst + "-moved", progressSubject

        def post_copy(self, src, dst, progressSubject):
            seen.append(dst)
            return "ignored"

    p = Progress()
    registered(H())
    assert zorv.copy(str(tmp_path / "src"), str(tmp_path / "dst"), p) is None
    assert seen[0] is p and seen[1] == str(tmp_path / "dst-moved")
    assert (tmp_path / "dst-moved" / "f").read_bytes() == b"abc"
    assert p.messages == ["[1/1] f (3B)"] and p.end == 3 and p.state == 3


def test_reboot_with_stub_tools_and_pre_halt(tmp_path, registered, monkeypatch):
    for tool in ("shutdown", "sleep"):
        path = tmp_path / tool
        path.write_text(f"#!/bin/sh\necho \"$@\" >> {tmp_path}/{tool}.log\n")
        path.chmod(0o755)
    monkeypatch.setenv("PATH", f"{tmp_path}:{os.environ['PATH']}")
    if zorv.which("shutdown") != str(tmp_path / "shutdown"):
        pytest.skip("shutdown already resolved to another path in this process")

    class Later(zorv.SystemHook):
        def pre_halt(self, wait):
            return 30

    registered(Later())
    zorv.halt(0)
    log = tmp_path / "shutdown.log"
    for _ in range(200):
        if log.exists():
            break
        time.sleep(0.02)
    assert log.read_text() == "-h now\n"
    assert (tmp_path / "sleep.log").read_text() == "30\n"
