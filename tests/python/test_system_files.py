import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap

import pytest

import zorv


class Progress:
    def __init__(self):
        self.messages, self.events, self.state = [], [], 0

    def reset(self):
        self.events.append("reset")

    def setEnd(self, end):
        self.events.append(("end", end))

    def setMessage(self, message):
        self.messages.append(message)

    def addToState(self, amount):
        self.state += amount

    def setState(self, state):
        self.events.append(("state", state))


def test_copy_120_files_with_progress(tmp_path):
    src = tmp_path / "src"
    src.mkdir()
    for i in range(120):
        (src / f"f{i:03}").write_bytes(b"x" * 2048)
    p = Progress()
    zorv.copy(str(src) + "/*", str(tmp_path / "dst"), p)
    assert len(p.messages) == 120
    assert p.messages[0].startswith("[  1/120] f") and p.messages[0].endswith(" (2KiB)")
    assert p.messages[-1].startswith("[120/120] ")
    assert p.events == ["reset", ("end", 245760), ("state", 245760)]
    assert sorted(os.listdir(tmp_path / "dst")) == sorted(os.listdir(src))


def test_copy_tree_matches_cp(tmp_path):
    src = tmp_path / "src"
    (src / "deep" / "er").mkdir(parents=True)
    (src / "deep" / "er" / "file").write_bytes(os.urandom(300000))
    (src / "plain").write_bytes(b"plain")
    os.symlink("plain", src / "link")
    name = os.fsdecode(b"latin-\xe9")
    (src / name).write_bytes(b"non-utf8 name")
    (src / "exe").write_bytes(b"#!/bin/sh\n")
    os.chmod(src / "exe", 0o751)
    zorv.copy(str(src), str(tmp_path / "ours"))
    subprocess.run(["cp", "-aL", str(src), str(tmp_path / "theirs")], check=True)
    assert subprocess.run(["diff", "-r", str(tmp_path / "ours"), str(tmp_path / "theirs")]).returncode == 0
    assert os.stat(tmp_path / "ours" / "exe").st_mode == os.stat(src / "exe").st_mode
    assert os.stat(tmp_path / "ours" / "exe").st_mtime_ns == os.stat(src / "exe").st_mtime_ns


def test_cycle_raises(tmp_path):
    (tmp_path / "t" / "a").mkdir(parents=True)
    os.symlink(tmp_path / "t", tmp_path / "t" / "a" / "back")
    with pytest.raises(OSError) as info:
        zorv.getCountAndSize(str(tmp_path / "t"))
    assert info.value.errno == 40


def test_sizes_and_mkdir(tmp_path):
    (tmp_path / "big").write_bytes(b"b" * 5000)
    os.symlink(tmp_path / "big", tmp_path / "link")
    assert zorv.getSize(str(tmp_path)) == 5000
    assert zorv.countFiles(str(tmp_path)) == 1
    assert zorv.getCountAndSize(str(tmp_path)) == (2, 10000)
    assert zorv.getSize(str(tmp_path / "none")) == 0
    old = os.umask(0o077)
    try:
        zorv.mkdir(str(tmp_path / "a" / "b" / "c"))
    finally:
        os.umask(old)
    for p in ("a", "a/b", "a/b/c"):
        assert os.stat(tmp_path / p).st_mode & 0o7777 == 0o750
    with pytest.raises(OSError) as info:
        zorv.mkdir(str(tmp_path / "big"))
    assert str(tmp_path / "big") in str(info.value)
    with pytest.raises(OSError) as info:
        zorv.copy(str(tmp_path / "none") + "/*", str(tmp_path / "x"))
    assert str(info.value) == f"Source directory '{tmp_path / 'none'}' not found"


def test_copy_feeds_a_progress_subject_and_its_observers(tmp_path):
    src = tmp_path / "src"
    src.mkdir()
    for i in range(12):
        (src / f"f{i:02}").write_bytes(b"y" * 1000)
    subject = zorv.ProgressSubject(id="copy")
    seen = []

    class Observer(zorv.ProgressObserver):
        def progressChanged(self, subject, state, percent, timeSpend, timeLeft, speed):
            seen.append(state)

    observer = Observer()
    subject.attachObserver(observer)
    hooked = []

    class H(zorv.SystemHook):
        def post_copy(self, src, dst, progressSubject):
            hooked.append(progressSubject)

    h = H()
    zorv.addSystemHook(h)
    try:
        zorv.copy(str(src), str(tmp_path / "dst"), subject)
    finally:
        zorv.removeSystemHook(h)
    assert hooked[0] is subject
    assert subject.getEnd() == 12000 and subject.getState() == 12000
    assert subject.getMessage().startswith("[12/12] f")
    assert seen and seen[-1] == 12000


@pytest.fixture
def open_tmp():
    # pytest's own directories are private to root; this one is traversable.
    path = tempfile.mkdtemp(prefix="zorv-files-")
    os.chmod(path, 0o777)
    yield pathlib.Path(path)
    shutil.rmtree(path)


def test_unreadable_file_fails_the_copy_after_error_hooks(open_tmp):
    # Root reads everything: the copy runs as an unprivileged user instead.
    if shutil.which("setpriv") is None:
        pytest.skip("setpriv missing")
    tmp_path = open_tmp
    src = tmp_path / "src"
    src.mkdir()
    (src / "readable").write_bytes(b"ok")
    (src / "secret").write_bytes(b"no")
    os.chmod(src / "secret", 0o000)
    os.chmod(src, 0o755)
    script = textwrap.dedent(
        f"""
        import zorv
        seen = []
        class H(zorv.SystemHook):
            def error_copy(self, src, dst, progressSubject, exception):
                seen.append(exception)
        zorv.addSystemHook(H())
        try:
            zorv.copy({str(src)!r}, {str(tmp_path / 'dst')!r})
        except OSError as e:
            print(e.errno, seen[0] is e)
        """
    )
    result = subprocess.run(
        ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, "-c",
         script],
        capture_output=True, text=True, timeout=60,
    )
    assert result.stdout.strip() == "13 True", result.stderr
