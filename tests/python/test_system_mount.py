import os
import shutil
import socket
import subprocess
import sys
import textwrap
import time

import pytest

import zorv


def run_in_mount_namespace(script, env=None):
    if shutil.which("unshare") is None:
        pytest.skip("unshare missing")
    run_env = dict(os.environ)
    run_env.update(env or {})
    result = subprocess.run(
        ["unshare", "-m", "--propagation", "private", sys.executable, "-c",
         textwrap.dedent(script)],
        capture_output=True, text=True, env=run_env, timeout=120,
    )
    if result.returncode != 0 and "Operation not permitted" in result.stderr:
        pytest.skip("mount namespaces not permitted here")
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def test_local_mount_with_blank_in_mount_point(tmp_path):
    mp = tmp_path / "my share"
    src = tmp_path / "source dir"
    src.mkdir()
    out = run_in_mount_namespace(
        f"""
        import subprocess, zorv
        mp = {str(mp)!r}
        src = {str(src)!r}
        print(zorv.is_mounted(mp))
        zorv.mount(src, mp, bind="")   # a bind mount of a local path
        print(zorv.is_mounted(mp))
        zorv.mount("file://" + src, mp, bind="")   # mounted: released first
        zorv.umount(mp)
        print(zorv.is_mounted(mp))
        """
    )
    assert out.split() == ["False", "True", "False"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_webdav_through_rclone_on_loopback(tmp_path):
    rclone = shutil.which("rclone")
    if rclone is None or not os.path.exists("/dev/fuse"):
        pytest.skip("rclone or FUSE missing")
    served = tmp_path / "served"
    served.mkdir()
    (served / "file.txt").write_text("hello depot\n")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    os.symlink(rclone, bin_dir / "zorv-rclone")
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    port = free_port()
    server = subprocess.Popen(
        [rclone, "serve", "webdav", str(served), "--addr", f"127.0.0.1:{port}",
         "--baseurl", "/dav", "--user", "depot", "--pass", "s3cret pw"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
    )
    try:
        for _ in range(100):
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", port)) == 0:
                    break
            time.sleep(0.05)
        mp = tmp_path / "mnt"
        out = run_in_mount_namespace(
            f"""
            import os, zorv
            mp = {str(mp)!r}
            zorv.mount("webdav://127.0.0.1:{port}/dav", mp, username="depot", password="s3cret pw")
            print(zorv.is_mounted(mp))
            print(open(os.path.join(mp, "file.txt")).read().strip())
            zorv.umount(mp)
            print(zorv.is_mounted(mp))
            """,
            env={"PATH": f"{bin_dir}:{os.environ['PATH']}", "TMPDIR": str(tmpdir)},
        )
        assert out.splitlines() == ["True", "hello depot", "False"]
        assert os.listdir(tmpdir) == []  # the rclone configuration is gone
    finally:
        server.kill()
        server.wait()


def test_bad_urls_raise_before_anything(tmp_path):
    with pytest.raises(ValueError, match="Bad smb/cifs uri 'smb://srv'"):
        zorv.mount("smb://srv", str(tmp_path / "m"))
    with pytest.raises(ValueError, match="Cannot mount unknown fs type"):
        zorv.mount("ftp://srv/x", str(tmp_path / "m"))
