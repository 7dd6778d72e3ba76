"""rsync-style delta transfer of single files, checked against Debian's rdiff."""
import base64
import os
import subprocess

import pytest

import zorv


def test_signature_delta_patch_interoperate_with_rdiff(tmp_path):
    old = os.urandom(200000)
    new = old[:50000] + os.urandom(3000) + old[60000:]
    (tmp_path / "old").write_bytes(old)
    (tmp_path / "new").write_bytes(new)
    subprocess.run(["rdiff", "-b", "2048", "-S", "8", "-H", "md4", "-R", "rollsum", "signature",
                    str(tmp_path / "old"), str(tmp_path / "sig")], check=True)
    raw = zorv.librsyncSignature(str(tmp_path / "old"), base64Encoded=False)
    assert raw == (tmp_path / "sig").read_bytes()
    assert zorv.librsyncSignature(str(tmp_path / "old")) == base64.encodebytes(raw).decode("ascii")

    zorv.librsyncDeltaFile(str(tmp_path / "new"), raw, str(tmp_path / "delta"))
    subprocess.run(["rdiff", "patch", str(tmp_path / "old"), str(tmp_path / "delta"),
                    str(tmp_path / "out")], check=True)
    assert (tmp_path / "out").read_bytes() == new
    zorv.librsyncPatchFile(str(tmp_path / "old"), str(tmp_path / "delta"), str(tmp_path / "ours"))
    assert (tmp_path / "ours").read_bytes() == new


def test_failures(tmp_path):
    with pytest.raises(ValueError, match="^oldfile and newfile are the same file$"):
        zorv.librsyncPatchFile("a", "d", "a")
    with pytest.raises(ValueError, match="^filename and deltafile are the same file$"):
        zorv.librsyncDeltaFile("f", b"", "f")
    with pytest.raises(RuntimeError, match="^Failed to patch file "):
        zorv.librsyncPatchFile(str(tmp_path / "missing"), str(tmp_path / "d"), str(tmp_path / "n"))


def test_zsync_file_generate_drops_mtime_and_zsync_accepts_it(tmp_path):
    data = os.urandom(500000)
    (tmp_path / "pkg.bin").write_bytes(data)
    (tmp_path / "seed.bin").write_bytes(data[::-1][:1000] + data)
    zsync = zorv.ZsyncFile(str(tmp_path / "pkg.bin.zsync"))
    zsync.generate(str(tmp_path / "pkg.bin"))
    assert list(zsync._header) == ["zsync", "Filename", "MTime", "Blocksize", "Length", "Hash-Lengths",
                                   "URL", "SHA-1"]
    text = (tmp_path / "pkg.bin.zsync").read_bytes()
    assert b"MTime" not in text
    assert text.endswith(zsync._data)
    subprocess.run(["zsync", "-q", "-i", "seed.bin", "-o", "out.bin", "pkg.bin.zsync"], cwd=tmp_path,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert (tmp_path / "out.bin").read_bytes() == data
    assert isinstance(zorv.LockableFile, type) and isinstance(zsync, zorv.LockableFile)


def test_optimize_and_group_instructions():
    r = zorv.SOURCE_REMOTE
    near = [zorv.PatchInstruction(r, 10000, 10000, 4096), zorv.PatchInstruction(r, 0, 0, 4096),
            zorv.PatchInstruction(0, 500, 5000, 1000)]
    merged = zorv.optimize_instructions(near)
    assert [(i.source_offset, i.size) for i in merged] == [(0, 14096)]
    assert [i.target_offset for i in near] == [0, 5000, 10000]
    apart = zorv.optimize_instructions([zorv.PatchInstruction(r, 0, 0, 4096),
                                        zorv.PatchInstruction(r, 30000, 30000, 4096)])
    assert len(apart) == 2
    groups = zorv.instructions_by_source_range([zorv.PatchInstruction(0, 2048, 0, 2048),
                                                zorv.PatchInstruction(0, 0, 2048, 2048),
                                                zorv.PatchInstruction(0, 2048, 4096, 2048)])
    assert list(groups) == [zorv.Range(2048, 4095), zorv.Range(0, 2047)]
    assert [i.target_offset for i in groups[zorv.Range(2048, 4095)]] == [0, 4096]
