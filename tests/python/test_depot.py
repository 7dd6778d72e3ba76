"""Depot repositories against real servers on loopback: nginx with the WebDAV
modules and rclone's WebDAV server (http and https with a test CA), and small
Python servers for answers real servers do not give. Trees with blanks, "%",
UTF-8 names, empty files and a 1 GiB file are compared byte for byte."""
import filecmp
import os
import shutil
import subprocess
import sys
import threading
import time
import urllib.request

import pytest

import zorv

SOURCE = os.environ.get("ZORV_SOURCE_DIR", os.path.dirname(__file__) + "/../..")
sys.path.insert(0, os.path.join(SOURCE, "tests", "service"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "depot"))
import depot_peers  # noqa: E402
import peers  # noqa: E402

USER, PASSWORD = "depot", "depot-pw-4c1e"
GIB = 1 << 30
# Pieces of real data inside the sparse 1 GiB file: (offset, length).
BIG_PIECES = [(0, 1 << 20), (GIB // 2 - 1000, 300000), (GIB - 4096, 4096)]


def make_tree(root):
    tree = root / "product"
    (tree / "dir with blanks" / "ünïcödé").mkdir(parents=True)
    (tree / "empty dir").mkdir()
    (tree / "100% done.txt").write_bytes(b"percent\n")
    (tree / "empty").write_bytes(b"")
    (tree / "dir with blanks" / "ünïcödé" / "€ file.bin").write_bytes(os.urandom(300001))
    (tree / "dir with blanks" / "a+b=c&d;e.txt").write_text("chars")
    big = tree / "big.img"
    with open(big, "wb") as f:
        f.truncate(GIB)
        for offset, length in BIG_PIECES:
            f.seek(offset)
            f.write(os.urandom(length))
    return tree


def same_tree(a, b):
    """Every file and directory of `a` is in `b` with the same bytes (cmp)."""
    names_a = sorted(os.path.relpath(os.path.join(d, n), a)
                     for d, dirs, files in os.walk(a) for n in dirs + files)
    names_b = sorted(os.path.relpath(os.path.join(d, n), b)
                     for d, dirs, files in os.walk(b) for n in dirs + files)
    assert names_a == names_b
    for name in names_a:
        pa, pb = os.path.join(a, name), os.path.join(b, name)
        if os.path.isfile(pa):
            assert subprocess.run(["cmp", "-s", pa, pb]).returncode == 0, name


@pytest.fixture(scope="module")
def depot(tmp_path_factory):
    pki = peers.make_pki()
    base = tmp_path_factory.mktemp("depot")
    root = base / "root"
    tree = make_tree(root)
    nginx = depot_peers.NginxDav(str(root), pki, USER, PASSWORD)
    rclone = peers.RcloneWebdav(pki, str(root), USER, PASSWORD)
    yield {"pki": pki, "root": root, "tree": tree, "nginx": nginx, "rclone": rclone}
    nginx.stop()
    rclone.stop()
    shutil.rmtree(pki, ignore_errors=True)


def dav(url):
    return "webdav" + url[len("http"):]


@pytest.fixture
def scripted():
    server = depot_peers.ScriptedServer()
    yield server
    server.stop()


class Recorder(zorv.ProgressObserver):
    def __init__(self):
        super().__init__()
        self.messages, self.ends, self.states = [], [], []

    def messageChanged(self, subject, message):
        self.messages.append(message)

    def endChanged(self, subject, end):
        self.ends.append(end)

    def progressChanged(self, subject, state, percent, timeSpend, timeLeft, speed):
        self.states.append(state)


def subject(name):
    s = zorv.ProgressSubject(name, fireAlways=True)
    r = Recorder()
    s.attachObserver(r)
    return s, r


def test_tree_copy_from_rclone_over_https(depot, tmp_path):
    repo = zorv.getRepository(dav(depot["rclone"].address), username=USER, password=PASSWORD,
                              caCertFile=f"{depot['pki']}/ca.pem")
    assert isinstance(repo, zorv.WebDAVRepository)
    overall, overall_seen = subject("overall")
    current, _ = subject("current")
    repo.copy("product", str(tmp_path), overall, current)
    same_tree(depot["tree"], tmp_path / "product")
    (tmp_path / "product" / "big.img").unlink()  # 1 GiB of real blocks: not kept
    total = sum(os.path.getsize(os.path.join(d, f))
                for d, _, files in os.walk(depot["tree"]) for f in files)
    assert overall_seen.ends[-1] == total and overall.getState() == total
    assert overall_seen.messages[0].startswith("[1/5] ") and overall_seen.messages[-1].startswith("[5/5] ")
    # The content of a directory into a directory that does not exist yet.
    repo.copy("product/dir with blanks/*", str(tmp_path / "flat"))
    assert sorted(os.listdir(tmp_path / "flat")) == ["a+b=c&d;e.txt", "ünïcödé"]
    assert repo.getCountAndSize("product") == (5, total)
    repo.disconnect()


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_nginx_listing_download_upload_delete(depot, tmp_path, scheme):
    nginx = depot["nginx"]
    url = nginx.http if scheme == "http" else nginx.https
    repo = zorv.WebDAVRepository(dav(url), username=USER, password=PASSWORD,
                                 ca_cert_file=f"{depot['pki']}/ca.pem")
    listing = {e["name"]: e for e in repo.content("product")}
    assert sorted(listing) == ["100% done.txt", "big.img", "dir with blanks", "empty", "empty dir"]
    assert listing["big.img"] == {"name": "big.img", "size": GIB, "path": "big.img", "type": "file"}
    assert listing["empty dir"]["type"] == "dir"
    assert sorted(repo.listdir("product/dir with blanks")) == ["a+b=c&d;e.txt", "ünïcödé"]
    assert repo.isdir("product/dir with blanks/ünïcödé")
    assert repo.isfile("product/100% done.txt") and not repo.exists("product/nothing")
    # Whole files, empty files and byte ranges of the 1 GiB file.
    src = depot["tree"]
    for name in ["100% done.txt", "empty", "dir with blanks/ünïcödé/€ file.bin"]:
        repo.download(f"product/{name}", str(tmp_path / "f"))
        assert (tmp_path / "f").read_bytes() == (src / name).read_bytes()
    with open(src / "big.img", "rb") as f:
        for offset, length in BIG_PIECES:
            repo.download("product/big.img", str(tmp_path / "part"), None, offset, offset + length - 1)
            f.seek(offset)
            assert (tmp_path / "part").read_bytes() == f.read(length)
        repo.download("product/big.img", str(tmp_path / "tail"), startByteNumber=GIB - 5000)
        f.seek(GIB - 5000)
        assert (tmp_path / "tail").read_bytes() == f.read()
    # Upload under a name that needs encoding, then delete it.
    up = tmp_path / "up.bin"
    up.write_bytes(os.urandom(700000))
    progress, seen = subject("up")
    repo.upload(str(up), "/product/new dir/ü 100%.bin", progress)
    assert (src / "new dir" / "ü 100%.bin").read_bytes() == up.read_bytes()
    assert seen.ends[-1] == 700000 and progress.getState() == 700000
    repo.delete("/product/new dir/ü 100%.bin")
    assert not (src / "new dir" / "ü 100%.bin").exists()
    os.rmdir(src / "new dir")
    with pytest.raises(zorv.RepositoryError, match=r"Failed to delete '/product/missing': 404"):
        repo.delete("product/missing")
    with pytest.raises(zorv.RepositoryError, match=r"Failed to download '/product/missing' to '.*': 404 - "):
        repo.download("product/missing", str(tmp_path / "x"))
    assert not (tmp_path / "x").exists()
    with pytest.raises(zorv.RepositoryError, match="Failed to list dir 'nothing': 404 - "):
        repo.content("nothing")
    # nginx does not list to any depth: recursive listings fail as the server answers.
    with pytest.raises(zorv.RepositoryError, match="Failed to list dir"):
        repo.content("product", recursive=True)


def test_big_file_over_https_with_http_repository(depot, tmp_path):
    repo = zorv.HTTPRepository(depot["nginx"].https, username=USER, password=PASSWORD,
                               cacertfile=f"{depot['pki']}/ca.pem")
    progress, seen = subject("big")
    repo.download("/product/big.img", str(tmp_path / "big.img"), progress)
    assert subprocess.run(["cmp", "-s", str(depot["tree"] / "big.img"),
                           str(tmp_path / "big.img")]).returncode == 0
    (tmp_path / "big.img").unlink()
    assert seen.ends[-1] == GIB and progress.getState() == GIB
    assert repo._bytesTransfered == GIB and repo._transferDirection == "in"
    # Listing is not offered by a plain HTTP repository.
    with pytest.raises(zorv.RepositoryError, match="Not implemented"):
        repo.content("/product")
    assert not repo.exists("/product/big.img")


def test_server_certificate_verification(depot, tmp_path):
    url = depot["nginx"].https
    for options, ok in [({"cacertfile": f"{depot['pki']}/ca.pem"}, True),
                        ({}, False),
                        ({"verifyServerCert": False}, True),
                        ({"cacertfile": f"{depot['pki']}/other_ca.pem"}, False)]:
        repo = zorv.HTTPRepository(url, username=USER, password=PASSWORD, **options)
        if ok:
            repo.download("product/empty", str(tmp_path / "e"))
        else:
            with pytest.raises(zorv.RepositoryError, match="Failed to download '/product/empty'"):
                repo.download("product/empty", str(tmp_path / "e"))


def test_wrong_credentials_fail(depot, tmp_path):
    repo = zorv.HTTPRepository(depot["nginx"].http, username=USER, password="wrong")
    with pytest.raises(zorv.RepositoryError, match=": 401 - "):
        repo.download("product/empty", str(tmp_path / "e"))


def test_answers_without_length_ranges_and_short_bodies(scripted, tmp_path):
    data = os.urandom(250000)
    scripted.answers.update({
        "/d/chunked": depot_peers.chunked(data),
        "/d/closed": depot_peers.close_delimited(data),
        "/d/whole": depot_peers.whole_file(data),
        "/d/short": depot_peers.short_body(data[:1000], 5000),
        "/d/empty": depot_peers.whole_file(b""),
    })
    repo = zorv.HTTPRepository(f"http://127.0.0.1:{scripted.port}/d")
    out = tmp_path / "out"
    for name in ["chunked", "closed"]:
        progress, seen = subject(name)
        repo.download(name, str(out), progress)
        assert out.read_bytes() == data and progress.getState() == len(data)
    # A server that ignores the range: the range is cut out of the whole file.
    for start, end, want in [(1000, -1, data[1000:]), (-1, 99, data[:100]),
                             (100, 199, data[100:200]), (249990, 300000, data[249990:])]:
        repo.download("whole", str(out), None, start, end)
        assert out.read_bytes() == want, (start, end)
    with pytest.raises(zorv.RepositoryError, match="Range starts at 250000 but the file has 250000 bytes"):
        repo.download("whole", str(out), None, 250000)
    with pytest.raises(zorv.RepositoryError, match="Failed to download '/short'"):
        repo.download("short", str(out))
    repo.download("empty", str(out))
    assert out.read_bytes() == b""
    # What went over the wire: basic authentication even without credentials,
    # the two headers, no content coding, the range texts.
    gets = [r for r in scripted.requests if r["method"] == "GET"]
    headers = gets[0]["headers"]
    assert headers["Authorization"] == "Basic Og=="
    assert headers["User-Agent"] == "zorv-http-repository/4.3.9.6"
    assert headers["X-zorv-session-lifetime"] == "150"
    assert "Accept-Encoding" not in headers
    ranges = [r["headers"].get("range") for r in gets if r["path"] == "/d/whole"]
    assert ranges[:4] == ["bytes=1000-", "bytes=0-99", "bytes=100-199", "bytes=249990-300000"]


HOSTILE = {
    "dotdot": """<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">
<D:response><D:href>/d/list/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat></D:response>
<D:response><D:href>/d/list/../../../etc/passwd</D:href><D:propstat><D:prop><D:getcontentlength>5</D:getcontentlength></D:prop></D:propstat></D:response>
</D:multistatus>""",
    "outside": """<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">
<D:response><D:href>/elsewhere/x</D:href><D:propstat><D:prop><D:getcontentlength>5</D:getcontentlength></D:prop></D:propstat></D:response>
</D:multistatus>""",
    "encoded": """<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">
<D:response><D:href>/d/list/%2e%2e/%2e%2e/x</D:href><D:propstat><D:prop><D:getcontentlength>5</D:getcontentlength></D:prop></D:propstat></D:response>
</D:multistatus>""",
    "entity": """<?xml version="1.0"?><!DOCTYPE m [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>
<D:multistatus xmlns:D="DAV:"><D:response><D:href>/d/list/&b;</D:href><D:propstat><D:prop/></D:propstat></D:response></D:multistatus>""",
    "external": """<?xml version="1.0"?><!DOCTYPE m [<!ENTITY x SYSTEM "file:///etc/hostname">]>
<D:multistatus xmlns:D="DAV:"><D:response><D:href>/d/list/&x;</D:href><D:propstat><D:prop/></D:propstat></D:response></D:multistatus>""",
}


def test_hostile_listings_are_refused(scripted, tmp_path):
    repo = zorv.WebDAVRepository(f"webdav://127.0.0.1:{scripted.port}/d")
    for case, error in [("dotdot", "Refusing path '/d/list/../../../etc/passwd'"),
                        ("outside", "Refusing path '/elsewhere/x' outside of the listed directory"),
                        ("encoded", "Refusing path '/d/list/../../x'"),
                        ("entity", "Document type declarations are not allowed"),
                        ("external", "Document type declarations are not allowed")]:
        scripted.answers["/d/list/"] = depot_peers.multistatus(HOSTILE[case])
        with pytest.raises(Exception, match=error):
            repo.content("list")
        with pytest.raises(Exception):
            repo.copy("list/*", str(tmp_path / "out"))
    assert not any(p.name != "out" for p in tmp_path.iterdir())
    # Absolute URLs as hrefs stand for their path.
    scripted.answers["/d/list/"] = depot_peers.multistatus("""<?xml version="1.0"?>
<D:multistatus xmlns:D="DAV:">
<D:response><D:href>http://127.0.0.1/d/list/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop></D:propstat></D:response>
<D:response><D:href>https://other.example/d/list/a%20b</D:href><D:propstat><D:prop><D:getcontentlength>None</D:getcontentlength></D:prop></D:propstat></D:response>
</D:multistatus>""")
    assert repo.content("list") == [{"name": "a b", "size": 0, "path": "a b", "type": "file"}]
    scripted.answers["/d/list/"] = depot_peers.multistatus(
        '<D:multistatus xmlns:D="DAV:"><D:x/></D:multistatus>')
    with pytest.raises(zorv.RepositoryError, match="No valid davxml given"):
        repo.content("list")
    assert zorv.getFileInfosFromDavXML(HOSTILE["outside"]) == [
        {"name": "x", "size": 5, "path": "/elsewhere/x", "type": "file"}]


def test_recursive_listing_is_cached_until_upload(scripted, tmp_path):
    scripted.answers["/d/list/"] = depot_peers.multistatus("""<?xml version="1.0"?>
<D:multistatus xmlns:D="DAV:">
<D:response><D:href>/d/list/a</D:href><D:propstat><D:prop><D:getcontentlength>1</D:getcontentlength></D:prop></D:propstat></D:response>
</D:multistatus>""")
    scripted.answers["/d/list/up"] = depot_peers.created()
    repo = zorv.WebDAVRepository(f"webdav://127.0.0.1:{scripted.port}/d")
    def propfinds():
        return [r["headers"]["depth"] for r in scripted.requests if r["method"] == "PROPFIND"]
    first = repo.content("list", recursive=True)
    assert repo.content("/list", recursive=True) == first == [
        {"name": "a", "size": 1, "path": "a", "type": "file"}]
    assert propfinds() == ["infinity"]
    repo.content("list")
    assert propfinds() == ["infinity", "1"]
    up = tmp_path / "u"
    up.write_bytes(b"u" * 100)
    repo.upload(str(up), "list/up")
    put = scripted.requests[-1]
    assert put["method"] == "PUT" and [v for k, v in put["headers"].items()
                                       if k.lower() == "content-length"] == ["100"]
    repo.content("list", recursive=True)
    assert propfinds() == ["infinity", "1", "infinity"]


class CopyHook(zorv.RepositoryHook):
    def __init__(self, replacement=None):
        super().__init__()
        self.calls = []
        self.replacement = replacement

    def pre_Repository_copy(self, source, destination, overallProgressSubject, currentProgressSubject):
        self.calls.append(("pre", source, destination))
        if self.replacement:
            return (source, destination, self.replacement, self.replacement)
        return (source, destination, overallProgressSubject, currentProgressSubject)

    def post_Repository_copy(self, source, destination, overallProgressSubject, currentProgressSubject):
        self.calls.append(("post", source, destination, overallProgressSubject))

    def error_Repository_copy(self, source, destination, overallProgressSubject,
                              currentProgressSubject, exception):
        self.calls.append(("error", source, destination, exception))


def test_hooks_written_in_python(tmp_path):
    (tmp_path / "depot" / "p").mkdir(parents=True)
    for i in range(12):
        (tmp_path / "depot" / "p" / f"f{i}").write_bytes(b"x" * i)
    repo = zorv.getRepository(f"file://{tmp_path}/depot")
    with pytest.raises(ValueError, match="Not a RepositoryHook: 5"):
        repo.addHook(5)
    replacement, seen = subject("replacement")
    hook = CopyHook(replacement)
    repo.addHook(hook)
    repo.addHook(hook)
    assert repo._hooks == [hook]
    repo.copy("p", str(tmp_path / "out"))
    assert seen.messages[0].startswith("[ 1/12] ") and seen.messages[-1].startswith("[12/12] ")
    assert hook.calls[0] == ("pre", "p", str(tmp_path / "out"))
    assert hook.calls[-1] == ("post", "p", str(tmp_path / "out"), replacement)
    (tmp_path / "file").write_text("keep")
    with pytest.raises(OSError) as info:
        repo.copy("p", str(tmp_path / "file"))
    assert hook.calls[-1][0] == "error" and hook.calls[-1][3] is info.value
    assert (tmp_path / "file").read_text() == "keep"
    repo.removeHook(hook)
    assert repo._hooks == []
    # A hook with only some methods: the others behave as the base's.
    class Partial(zorv.RepositoryHook):
        def post_Repository_copy(self, *args):
            raise RuntimeError("post failed")
    repo.addHook(Partial())
    with pytest.raises(RuntimeError, match="post failed"):
        repo.copy("p/f3", str(tmp_path / "single"))
    assert (tmp_path / "single").read_bytes() == b"xxx"


def test_file_repository_and_cd(tmp_path):
    data = bytes(range(256)) * 4
    (tmp_path / "d").mkdir()
    (tmp_path / "d" / "f").write_bytes(data[:1000])
    repo = zorv.FileRepository(f"file://{tmp_path}/d", maxBandwidth=0)
    assert str(repo) == f"<FileRepository(file://{tmp_path}/d)>"
    repo.download("f", str(tmp_path / "o"), startByteNumber=100)
    assert (tmp_path / "o").read_bytes() == data[100:1000]
    assert repo.fileInfo("/f") == {"name": "f", "size": 1000, "path": "f", "type": "file"}
    with pytest.raises(zorv.RepositoryError, match="Bad file url: 'file:// x'"):
        zorv.FileRepository("file:// x")
    with pytest.raises(zorv.RepositoryError, match="Repository url 'ftp://x/y' not supported"):
        zorv.getRepository("ftp://x/y")
    before = os.getcwd()
    with pytest.raises(KeyError):
        with zorv.cd(str(tmp_path / "d")):
            assert os.getcwd() == str(tmp_path / "d")
            raise KeyError("x")
    assert os.getcwd() == before
    # The upload body reads the repository's block size, whatever is asked.
    (tmp_path / "body").write_bytes(os.urandom(70000))
    progress, seen = subject("body")
    progress.setEnd(70000)
    repo.bufferSize = 20000
    with open(tmp_path / "body", "rb") as f:
        body = zorv.FileProgessWrapper(f, repo, progress)
        blocks = [body.read(10)]
        while blocks[-1]:
            blocks.append(body.read(10))
    assert len(blocks[0]) == 20000 and len(blocks[1]) == 70000 - 20000
    assert b"".join(blocks) == (tmp_path / "body").read_bytes()
    assert progress.getState() == 70000 and repo.bufferSize == 262144
    # The transfer loop between script file objects.
    import io
    src, dst = io.BytesIO(b"x" * 100000), io.BytesIO()
    assert repo._transferDown(src, dst, 60000) == 60000 and dst.getvalue() == b"x" * 60000
    limiter = zorv.SpeedLimiter()
    assert limiter.limit(10) == 262144
    assert repo.speed_limiter._max_bandwidth == 0
    with pytest.raises(ValueError):
        limiter.set_bandwidth("fast")
    adapter = zorv.TimeoutHTTPAdapter(connect_timeout=3, read_timeout=30)
    assert adapter.timeout == (3, 30)
    http = zorv.HTTPRepository("webdavs://depot.example/repository", timeout=99)
    assert http.base_url == "https://depot.example:443/repository"
    assert http._read_timeout == 99 and http.hostname == "depot.example"


def test_bandwidth_limit_holds_the_rate(depot, tmp_path):
    """200 MB at 20 MB/s and 50 MB at 5 MB/s land within 5 % of the rate."""
    big = "product/big.img"
    for rate, size in [(20000000, 200000000), (5000000, 50000000)]:
        repo = zorv.HTTPRepository(depot["nginx"].http, username=USER, password=PASSWORD,
                                   maxBandwidth=rate)
        start = time.monotonic()
        repo.download(big, str(tmp_path / "limited"), None, 0, size - 1)
        seconds = time.monotonic() - start
        assert os.path.getsize(tmp_path / "limited") == size
        assert abs(size / seconds - rate) <= rate * 0.05, (rate, size / seconds)


DYNAMIC_CLIENT = r'''
import json, os, subprocess, sys, threading, time
import zorv
url, netrc = sys.argv[1], sys.argv[2]
repo = zorv.HTTPRepository(url, username="depot", password="depot-pw-4c1e", dynamicBandwidth=True)
samples = []
start = time.monotonic()
class Observer(zorv.ProgressObserver):
    def progressChanged(self, subject, state, percent, timeSpend, timeLeft, speed):
        now = time.monotonic() - start
        if not samples or now - samples[-1][0] >= 0.1:
            samples.append((now, state, repo.speed_limiter._dynamic_bandwidth_limit))
        if now > 14:
            raise KeyError("enough")
def competitor():
    time.sleep(4)
    subprocess.run(["curl", "-s", "-o", "/dev/null", "--max-time", "9", "--netrc-file", netrc,
                    url + "/zeros2.img"])
threading.Thread(target=competitor, daemon=True).start()
subject = zorv.ProgressSubject("dyn", fireAlways=True)
subject.attachObserver(Observer())
try:
    repo.download("zeros.img", "/dev/null", subject)
except zorv.RepositoryError as e:
    assert "enough" in str(e), e
print(json.dumps(samples))
'''


def rate(samples, t0, t1):
    inside = [s for s in samples if t0 <= s[0] <= t1]
    return (inside[-1][1] - inside[0][1]) / (inside[-1][0] - inside[0][0])


def test_dynamic_limit_follows_competing_transfer(tmp_path):
    """In namespaces of our own (the client's default route leaves through
    "eth0"), a transfer alone keeps its speed; while curl competes on the same
    interface the dynamic mode holds it to a fifth of the interface traffic."""
    tag = str(os.getpid())
    srv, cli = f"zdsrv{tag}", f"zdcli{tag}"
    run = lambda *a: subprocess.run(a, check=True, capture_output=True)
    root = tmp_path / "root"
    root.mkdir()
    for name in ["zeros.img", "zeros2.img"]:
        with open(root / name, "wb") as f:
            f.truncate(20 * GIB)
    netrc = tmp_path / "netrc"
    netrc.write_text(f"machine 192.0.2.1 login {USER} password {PASSWORD}\n")
    netrc.chmod(0o600)
    pki = peers.make_pki()
    nginx = None
    try:
        run("ip", "netns", "add", srv)
        run("ip", "netns", "add", cli)
        run("ip", "link", "add", f"zdv{tag}", "netns", cli, "type", "veth", "peer", "name", "veth0",
            "netns", srv)
        run("ip", "-n", cli, "link", "set", f"zdv{tag}", "name", "eth0")
        run("ip", "-n", srv, "addr", "add", "192.0.2.1/24", "dev", "veth0")
        run("ip", "-n", cli, "addr", "add", "192.0.2.2/24", "dev", "eth0")
        for ns, dev in [(srv, "veth0"), (cli, "eth0"), (srv, "lo"), (cli, "lo")]:
            run("ip", "-n", ns, "link", "set", dev, "up")
        run("ip", "-n", cli, "route", "add", "default", "via", "192.0.2.1")
        nginx = depot_peers.NginxDav(str(root), pki, USER, PASSWORD, host="192.0.2.1",
                                     limit_rate="40m", netns=srv)
        env = dict(os.environ)
        out = subprocess.run(["ip", "netns", "exec", cli, sys.executable, "-c", DYNAMIC_CLIENT,
                              nginx.http, str(netrc)],
                             env=env, check=True, capture_output=True, text=True, timeout=60)
        import json
        samples = json.loads(out.stdout.strip().splitlines()[-1])
        alone = rate(samples, 1.5, 4)
        competing = rate(samples, 9.5, 13)
        limits = [s[2] for s in samples if 9.5 <= s[0] <= 13]
        print(f"alone {alone / 1e6:.1f} MB/s, competing {competing / 1e6:.1f} MB/s, limit {limits[-1] / 1e6:.1f} MB/s")
        # Alone, no limit applies (last check); the rate itself depends on the
        # machine's load, so only a floor that any idle link clears.
        assert alone > 10e6, alone
        assert competing < 0.6 * alone, (alone, competing)
        assert min(limits) > 0 and max(limits) < 0.5 * alone, limits
        assert all(s[2] == 0 for s in samples if 1.5 <= s[0] <= 4)
    finally:
        if nginx:
            nginx.stop()
        subprocess.run(["ip", "netns", "del", cli], capture_output=True)
        subprocess.run(["ip", "netns", "del", srv], capture_output=True)
        shutil.rmtree(pki, ignore_errors=True)
