"""The delta-transfer front end against real peers: control files made by
Debian's zsyncmake drive our patchers, the remote ranges come from nginx
(multipart/byteranges) or from a small range server that misbehaves on
purpose (416, Range ignored, partial answers, bodies cut into tiny pieces)."""
import base64
import hashlib
import os
import random
import shutil
import subprocess
import sys
import threading

import pytest

import zorv

SOURCE = os.environ.get("ZORV_SOURCE_DIR", os.path.dirname(__file__) + "/../..")
sys.path.insert(0, os.path.join(SOURCE, "tests", "service"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "depot"))
import depot_peers  # noqa: E402
import peers  # noqa: E402

USER, PASSWORD = "depot", "depot-pw-7d20"
AUTH = {"Authorization": "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()}


def changed(data, count, seed):
    rnd = random.Random(seed)
    data = bytearray(data)
    for _ in range(count):
        at = rnd.randrange(len(data) - 100)
        data[at:at + 100] = rnd.randbytes(100)
    return bytes(data)


@pytest.fixture(scope="module")
def nginx(tmp_path_factory):
    pki = peers.make_pki()
    root = tmp_path_factory.mktemp("ranges")
    server = depot_peers.NginxDav(str(root), pki, USER, PASSWORD)
    yield {"root": root, "server": server, "pki": pki}
    server.stop()
    shutil.rmtree(pki, ignore_errors=True)


class Recorder(zorv.ProgressListener):
    def __init__(self):
        self.calls = []

    def progress_changed(self, patcher, position, total, per_second):
        self.calls.append((position, total))


def test_zsyncmake_control_file_local_seed_and_nginx_ranges(nginx, tmp_path):
    target = random.Random(1).randbytes(3_000_000)
    (nginx["root"] / "pkg.bin").write_bytes(target)
    subprocess.run(["zsyncmake", "-Z", "-b", "2048", "-o", str(tmp_path / "pkg.zsync"),
                    str(nginx["root"] / "pkg.bin")], check=True, capture_output=True)
    info = zorv.read_zsync_file(str(tmp_path / "pkg.zsync"))
    assert info.sha1 == hashlib.sha1(target).hexdigest() and info.length == len(target)
    for url, extra in ((nginx["server"].http + "/pkg.bin", {}),
                       (nginx["server"].https + "/pkg.bin", {"ca_file": nginx["pki"] + "/ca.pem"})):
        for optimized in (False, True):
            seed = tmp_path / "seed.bin"
            seed.write_bytes(changed(target, 40, 2))
            instructions = zorv.get_patch_instructions(info, str(seed), optimized=optimized)
            remote = [i for i in instructions if i.source == zorv.SOURCE_REMOTE]
            assert 0 < sum(i.size for i in remote) < len(target) // 10
            listener, patchers = Recorder(), []

            def factory(ins, target_file):
                p = zorv.HTTPPatcher(ins, target_file, url, headers=zorv.CaseInsensitiveDict(AUTH), **extra)
                p.register_progress_listener(listener)
                patchers.append(p)
                return p

            digest = zorv.patch_file(str(seed), instructions, factory, expected_sha1=info.sha1)
            assert seed.read_bytes() == target and digest == hashlib.sha1(target).digest()
            assert patchers[0].url == url and patchers[0].total_position == patchers[0].total_size
            assert listener.calls[-1][0] == listener.calls[-1][1] == patchers[0].total_size
            assert not [n for n in os.listdir(tmp_path) if "zsync-tmp" in n]


def test_our_control_file_drives_zsync_client_and_our_matcher_finds_the_same_blocks(tmp_path):
    target = random.Random(3).randbytes(2_000_000)
    (tmp_path / "pkg.bin").write_bytes(target)
    zorv.create_zsync_file(str(tmp_path / "pkg.bin"), str(tmp_path / "pkg.bin.zsync"))
    seed = changed(target, 10, 4)
    (tmp_path / "seed.bin").write_bytes(seed)
    info = zorv.read_zsync_file(str(tmp_path / "pkg.bin.zsync"))
    assert info.mtime and info.url == "pkg.bin"
    ours = zorv.get_patch_instructions(info, [str(tmp_path / "seed.bin")])
    local = sum(i.size for i in ours if i.source == 0)
    # zsync reports how much of the target its seed gave.
    run = subprocess.run(["zsync", "-i", "seed.bin", "-o", "out.bin", "pkg.bin.zsync"], cwd=tmp_path,
                         capture_output=True, text=True)
    line = [ln for ln in (run.stdout + run.stderr).splitlines() if "Target" in ln and "complete" in ln][0]
    theirs = float(line.split("Target")[1].split("%")[0])
    assert abs(100.0 * local / len(target) - theirs) < 1.0


def test_front_end_functions_and_case_insensitive_dict(tmp_path):
    block = bytes(range(256)) * 8
    assert zorv.md4(b"abc") == bytes.fromhex("a448017aaf21d8525fc10ae87aa6729d")
    assert zorv.md4(b"abc", 4) == bytes.fromhex("a448017a")
    r = zorv.rsum(block)
    nxt = zorv.update_rsum(r, block[0], 7, len(block))
    assert nxt == zorv.rsum(block[1:] + bytes([7]))
    assert zorv.rsum(block, 2) == r & 0xffff
    (tmp_path / "f").write_bytes(block * 3 + b"x")
    infos = zorv.calc_block_infos(str(tmp_path / "f"), 2048, 4, 16)
    assert [b.offset for b in infos] == [0, 2048, 4096, 6144]
    assert infos[0].checksum == zorv.md4(block) and infos[0].rsum == r
    assert infos[3].checksum == zorv.md4(b"x" + bytes(2047))
    info = zorv.create_zsync_info(str(tmp_path / "f"))
    zorv.write_zsync_file(info, str(tmp_path / "f.zsync"))
    assert zorv.read_zsync_file(str(tmp_path / "f.zsync")).sha1 == info.sha1
    assert isinstance(zorv.rs_version(), str) and zorv.rs_version()

    d = zorv.CaseInsensitiveDict({"Content-Type": "a"})
    d["content-type"] = "b"
    d["X-One"] = "1"
    assert d["CONTENT-TYPE"] == "b" and list(d) == ["content-type", "X-One"]
    assert str(d) == str({"content-type": "b", "X-One": "1"})
    del d["x-one"]
    assert len(d) == 1 and "Content-type" in d


def ranges_of(header):
    spec = header.split("=", 1)[1]
    return [tuple(int(x) for x in part.strip().split("-")) for part in spec.split(",")]


def range_answer(data, mode="normal", piece=None, keep=None):
    """Serves byte ranges of `data`: one part as 206 with Content-Range, more
    as multipart/byteranges. `keep` serves only that many of the ranges (a
    single part). `piece` writes the body in chunks of that size."""
    def answer(h):
        rs = ranges_of(h.headers["Range"])
        if keep is not None:
            rs = rs[:keep]
            start, end = rs[0][0], rs[-1][1]
            rs = [(start, end)]
        if len(rs) == 1:
            start, end = rs[0]
            body = data[start:end + 1]
            headers = {"Content-Range": f"bytes {start}-{end}/{len(data)}",
                       "Content-Type": "application/octet-stream"}
        else:
            boundary = "b0und4ry"
            body = b""
            for start, end in rs:
                body += (f"\r\n--{boundary}\r\nContent-Type: application/octet-stream\r\n"
                         f"Content-Range: bytes {start}-{end}/{len(data)}\r\n\r\n").encode()
                body += data[start:end + 1]
            body += f"\r\n--{boundary}--\r\n".encode()
            headers = {"Content-Type": f"multipart/byteranges; boundary={boundary}"}
        h.send_response(206)
        for k, v in headers.items():
            h.send_header(k, v)
        if piece:
            h.send_header("Transfer-Encoding", "chunked")
            h.end_headers()
            for i in range(0, len(body), piece):
                chunk = body[i:i + piece]
                h.wfile.write(f"{len(chunk):x}\r\n".encode() + chunk + b"\r\n")
                h.wfile.flush()
            h.wfile.write(b"0\r\n\r\n")
        else:
            h.send_header("Content-Length", str(len(body)))
            h.end_headers()
            h.wfile.write(body)
    return answer


@pytest.fixture
def scripted():
    server = depot_peers.ScriptedServer()
    yield server
    server.stop()


def remote_instructions(count, size=100, gap=1000):
    return [zorv.PatchInstruction(zorv.SOURCE_REMOTE, i * gap, i * gap, size) for i in range(count)]


def expected_target(data, instructions):
    out = bytearray(max(i.target_offset + i.size for i in instructions))
    for i in instructions:
        out[i.target_offset:i.target_offset + i.size] = data[i.source_offset:i.source_offset + i.size]
    return bytes(out)


@pytest.mark.parametrize("case", ["31 ranges", "tiny pieces", "partial answers"])
def test_http_patcher_requests_and_answers(scripted, tmp_path, case):
    data = random.Random(5).randbytes(40000)
    instructions = remote_instructions(31)
    if case == "31 ranges":
        scripted.answers["/f"] = range_answer(data)
    elif case == "tiny pieces":  # delimiters and part headers split between reads
        scripted.answers["/f"] = range_answer(data, piece=7)
    else:  # each answer covers only the first 3 ranges asked for, as one part
        scripted.answers["/f"] = range_answer(data, keep=3)
    target = tmp_path / "t"
    patcher = zorv.HTTPPatcher(instructions, str(target), f"http://127.0.0.1:{scripted.port}/f?q=1",
                               headers={"X-Test": "1"})
    patcher.run()
    assert target.read_bytes() == expected_target(data, instructions)
    asked = [len(ranges_of(r["headers"]["Range"])) for r in scripted.requests]
    if case == "partial answers":
        assert asked == [30, 28, 25, 22, 19, 16, 13, 10, 7, 4, 1]
    else:
        assert asked == [30, 1]
    first = scripted.requests[0]
    assert first["path"] == "/f" and first["headers"]["Accept-Encoding"] == "identity"
    assert first["headers"]["X-Test"] == "1"


def test_http_patcher_failures(scripted, tmp_path):
    data = b"x" * 5000

    def status_416(h):
        body = b"range not satisfiable " * 10
        h.send_response(416)
        h.send_header("Content-Length", str(len(body)))
        h.end_headers()
        h.wfile.write(body)

    def no_range(h):
        h.send_response(206)
        h.send_header("Content-Length", "100")
        h.end_headers()
        h.wfile.write(data[:100])

    def wrong_range(h):
        h.send_response(206)
        h.send_header("Content-Range", "bytes 4000-4099/5000")
        h.send_header("Content-Length", "100")
        h.end_headers()
        h.wfile.write(data[:100])

    def no_boundary(h):
        h.send_response(206)
        h.send_header("Content-Type", "multipart/byteranges")
        h.send_header("Content-Length", "0")
        h.end_headers()

    scripted.answers.update({"/416": status_416, "/norange": no_range, "/wrong": wrong_range,
                             "/nob": no_boundary})
    base = f"http://127.0.0.1:{scripted.port}"
    cases = [("/416", f"^Failed to fetch ranges from {base}/416: 416 - range not satisfiable"),
             ("/norange", "^Content-Range header missing$"),
             ("/wrong", "^Failed to parse Content-Range: Content-Range bytes 4000-4099/5000 does not match"),
             ("/nob", "^No boundary found in Content-Type$")]
    for path, pattern in cases:
        patcher = zorv.HTTPPatcher(remote_instructions(2), str(tmp_path / "t"), base + path)
        with pytest.raises(RuntimeError, match=pattern):
            patcher.run()
    # Credentials in the URL are used, and shown nowhere.
    with pytest.raises(RuntimeError) as failed:
        zorv.HTTPPatcher(remote_instructions(1), str(tmp_path / "t"),
                         f"http://user:s3cr3t@127.0.0.1:{scripted.port}/416").run()
    assert str(failed.value).startswith(f"Failed to fetch ranges from {base}/416: 416 - ")
    assert scripted.requests[-1]["headers"]["Authorization"] == "Basic dXNlcjpzM2NyM3Q="
    # A part shorter than its Content-Range completes nothing: the repeat is refused.
    def short_part(h):
        body = (b"--zz\r\nContent-Range: bytes 0-9/5000\r\n\r\n" + data[:5] + b"\r\n--zz--\r\n")
        h.send_response(206)
        h.send_header("Content-Type", "multipart/byteranges; boundary=zz")
        h.send_header("Content-Length", str(len(body)))
        h.end_headers()
        h.wfile.write(body)

    scripted.answers["/short"] = short_part
    patcher = zorv.HTTPPatcher(remote_instructions(1, size=10), str(tmp_path / "t"), base + "/short")
    with pytest.raises(RuntimeError, match=r"^Did not process any instructions with the last request \(\[<Patch"):
        patcher.run()
    assert patcher.request_count == 2
    patcher = zorv.HTTPPatcher(remote_instructions(1), str(tmp_path / "t"), base + "/short")
    patcher.abort()
    with pytest.raises(RuntimeError, match="^Aborted$"):
        patcher.run()


def test_listeners_and_file_patcher(tmp_path):
    source = tmp_path / "src"
    source.write_bytes(bytes(range(256)) * 1000)
    instructions = [zorv.PatchInstruction(0, 0, 1000, 200000), zorv.PatchInstruction(0, 0, 201000, 200000),
                    zorv.PatchInstruction(0, 5, 0, 1000)]
    patcher = zorv.FilePatcher(instructions, str(tmp_path / "t"), str(source))
    assert patcher.total_size == 401000 and zorv.Patcher.chunk_size == 65536

    class Leaving(zorv.ProgressListener):
        def __init__(self):
            self.calls = 0

        def progress_changed(self, p, position, total, per_second):
            self.calls += 1
            p.unregister_progress_listener(self)  # no deadlock

    class Failing(zorv.ProgressListener):
        def progress_changed(self, p, position, total, per_second):
            raise ValueError("listener broke")

    leaving, recorder = Leaving(), Recorder()
    for listener in (leaving, Failing(), recorder, recorder):
        patcher.register_progress_listener(listener)
    patcher.run()
    data = source.read_bytes()
    assert (tmp_path / "t").read_bytes() == data[5:1005] + data[:200000] + data[:200000]
    # A source range read once for two targets counts once.
    assert leaving.calls == 1 and recorder.calls[-1] == (201000, 401000)
    (tmp_path / "short").write_bytes(b"abc")
    with pytest.raises(RuntimeError, match=r"^Failed to read bytes 0-9999 from "):
        zorv.FilePatcher([zorv.PatchInstruction(0, 0, 0, 10000)], str(tmp_path / "u"),
                         str(tmp_path / "short")).run()
    with pytest.raises(NotImplementedError):
        zorv.Patcher([], str(tmp_path / "v")).run()
