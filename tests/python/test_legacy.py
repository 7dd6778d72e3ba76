import os
import pickle
import re
import subprocess

import pytest

import zorv

KEY = "0123456789abcdef0123456789abcdef"


def test_blowfish_vectors_and_openssl():
    assert zorv.blowfishEncrypt(KEY, "secret1") == "86f64c233e67faf5"
    assert zorv.blowfishEncrypt(KEY, "secret12") == "0280337dfeb0cdd3"
    assert zorv.blowfishEncrypt(KEY, "") == ""
    assert zorv.blowfishDecrypt(KEY, "ec3c4d88f6afae776f8e02e087554816") == "pass word+1"
    text = "Grüße €"
    data = text.encode() + b"\0" * (-len(text.encode()) % 8)
    tool = subprocess.run(
        ["openssl", "enc", "-bf-cbc", "-provider", "legacy", "-provider", "default",
         "-K", KEY, "-iv", zorv.BLOWFISH_IV.hex(), "-nopad"],
        input=data, capture_output=True, check=True).stdout
    assert zorv.blowfishEncrypt(KEY, text) == tool.hex()
    assert zorv.blowfishDecrypt(KEY, tool.hex()) == text


@pytest.mark.parametrize(
    "key,crypt,cls,message",
    [
        ("", "00", zorv.BlowfishError, "Missing key"),
        (None, "00", zorv.BlowfishError, "Missing key"),
        ("xyz0", "00", zorv.BlowfishError, "Unable to prepare key: Non-hexadecimal digit found"),
        (KEY, "0123456789", zorv.BlowfishError, "Failed to decrypt"),
        (KEY, "zz", ValueError, "Non-hexadecimal digit found"),
    ],
)
def test_blowfish_errors(key, crypt, cls, message):
    with pytest.raises(cls) as info:
        zorv.blowfishDecrypt(key, crypt)
    assert str(info.value) == message
    assert isinstance(info.value, ValueError)
    assert issubclass(zorv.BlowfishError, zorv.CryptoError)


def test_constants():
    assert zorv.BLOWFISH_IV == b"KWTZ5087"
    assert zorv.RANDOM_DEVICE == "/dev/urandom"
    assert zorv.UNIT_REGEX.pattern == r"^(\d+\.*\d*)\s*(\w{0,4})$"
    assert (zorv.zorv_lib_version, zorv.zorv_common_version) == ("4.3.9.6", "4.3.41.3")


def test_find_files(tmp_path):
    for d in ("sub1/deep", "other"):
        (tmp_path / d).mkdir(parents=True)
    for f in ("top.txt", "sub1/a.txt", "sub1/deep/b.txt", "other/c.txt"):
        (tmp_path / f).write_text(f)
    found = sorted(zorv.findFiles(tmp_path, includeDir="^sub"))
    assert found == ["sub1", "sub1/a.txt", "top.txt"]
    found = sorted(zorv.findFiles(str(tmp_path), excludeFile=re.compile(r"A\.TXT", re.I),
                                  returnDirs=False, prefix="p"))
    assert found == ["p/other/c.txt", "p/sub1/deep/b.txt", "p/top.txt"]
    gen = zorv.findFilesGenerator(tmp_path / "missing")
    with pytest.raises(FileNotFoundError):
        next(gen)


def test_find_files_with_repository():
    class Repo:
        tree = {"/r": ["a", "d"], "/r/d": ["b"]}

        def listdir(self, path):
            return self.tree[path]

        def isdir(self, path):
            return path in self.tree

        def islink(self, path):
            return False

    assert zorv.findFiles("/r", repository=Repo()) == ["a", "d", "d/b"]

    class Broken(Repo):
        def listdir(self, path):
            raise KeyError(path)

    with pytest.raises(KeyError):
        zorv.findFiles("/r", repository=Broken())


def test_formatting():
    assert [zorv.formatFileSize(n) for n in (1536, 2560, 1048575, 0)] == ["2KiB", "2KiB", "1024KiB", "0B"]
    assert zorv.formatFileSize(999999, base=10) == "1000kB"
    assert zorv.removeUnit("3GHz") == 3000000000
    assert zorv.removeUnit("512 KB") == 524288
    assert zorv.removeUnit("100ms") == pytest.approx(0.1)
    assert zorv.removeUnit("abc") == "abc"
    with pytest.raises(ValueError):
        zorv.removeUnit("1..5")
    assert zorv.objectToBash({"a": 1, "b": [1, 2]}) == {
        "RESULT": '(\na="1"\nb=${RESULT1[*]}\n)', "RESULT1": '(\n"1"\n"2"\n)'}
    assert zorv.objectToBeautifiedText({"a": ["ä"]}) == '{\n    "a": [\n        "\\u00e4"\n    ]\n}'
    assert zorv.objectToHtml([]) == "[]"
    assert zorv.replaceSpecialHTMLCharacters("a<b>\t\"x\"\r\n") == \
        "a&lt;b&gt;&nbsp;&nbsp;&nbsp;&quot;x&quot;<br />\n"
    assert zorv.truncateLogData("aaa\nbbb", "5") == "bbb"
    assert zorv.toJson({"a": [1]}) == '{"a":[1]}'


def test_small_helpers(tmp_path):
    assert list(zorv.chunk(range(5), 2)) == [(0, 1), (2, 3), (4,)]
    assert list(zorv.chunk([1], 0)) == []
    assert zorv.isRegularExpressionPattern(re.compile("x"))
    assert not zorv.isRegularExpressionPattern("x")
    s = zorv.randomString(20)
    assert len(s) == 20 and s.isalnum()
    assert zorv.randomString(4, "ä") == "ää" * 2
    f = tmp_path / "f"
    f.write_bytes(b"abc")
    assert zorv.md5sum(str(f)) == "900150983cd24fb0d6963f7d28e17f72"
    (tmp_path / "d" / "e").mkdir(parents=True)
    zorv.removeDirectory(str(tmp_path / "d"))
    assert not (tmp_path / "d").exists()
    p = zorv.PickleString("Grüße")
    restored = pickle.loads(pickle.dumps(p))
    assert restored == "Grüße" and isinstance(restored, zorv.PickleString)
    assert p.__getstate__() == b"R3LDvMOfZQ=="
    os.environ["ZORV_HOST_ID"] = "client.example.org"
    try:
        assert zorv.getfqdn() == "client.example.org"
    finally:
        del os.environ["ZORV_HOST_ID"]
