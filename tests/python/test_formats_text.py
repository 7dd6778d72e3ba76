"""The text-file family as scripts see it: script subclasses, locks between
processes, INI files against Python's configparser and change logs against
dpkg-parsechangelog on this machine's own change logs."""
import concurrent.futures
import configparser
import gzip
import os
import random
import shutil
import subprocess
import sys
import time

import pytest
import zorv


def test_script_subclass_overrides_are_called(tmp_path):
    calls = []

    class Upper(zorv.ConfigFile):
        def readlines(self):
            calls.append("readlines")
            return ["a = 1 ; x\n", "# c\n", "b = 2\n"]

    f = Upper(str(tmp_path / "missing"))
    assert f.parse() == ["a = 1 ", "b = 2"]
    assert calls == ["readlines"]
    assert f.getLines() == ["a = 1 ; x\n", "# c\n", "b = 2\n"]

    class Counted(zorv.ChangelogFile):
        parses = 0

        def parse(self, lines=None):
            Counted.parses += 1
            return super().parse(lines)

    path = tmp_path / "changelog"
    path.write_text("p (1) x; urgency=low\n\n  * c\n\n -- A <a@b.org>  Mon, 01 Jan 2024 00:00:00 +0000\n")
    log = Counted(str(path))
    assert log.getEntries()[0]["version"] == "1"
    assert Counted.parses == 1

    opened = []

    class Watched(zorv.TextFile):
        def open(self, mode="r", encoding="utf-8", errors="replace"):
            opened.append(mode)
            return super().open(mode, encoding, errors)

    ini = tmp_path / "w.txt"
    w = Watched(str(ini))
    w.create()
    assert opened == ["w"]
    assert ini.exists()


def test_handle_operations_go_to_the_open_handle(tmp_path):
    path = tmp_path / "t.txt"
    path.write_bytes("zeile ä\r\nzwei\n".encode())
    f = zorv.TextFile(str(path))
    assert f.read is None
    f.open()
    assert f.read() == "zeile ä\r\nzwei\n"
    assert f.tell() == len("zeile ä\r\nzwei\n".encode())
    f.seek(0)
    assert f.readline() == "zeile ä\r\n"
    f.close()
    with pytest.raises(OSError, match="File not opened"):
        f.write("x")
    plain = zorv.File(str(path))
    handle = plain.open("r")
    assert handle.read() == "zeile ä\nzwei\n"  # the platform's open: universal newlines
    plain.close()


HOLDER = r"""
import sys, time, zorv
f = zorv.LockableFile(sys.argv[1])
f.open(sys.argv[2])
print("locked", flush=True)
time.sleep(float(sys.argv[3]))
f.close()
"""


@pytest.mark.parametrize("holder_mode", ["r", "w"])
def test_two_processes_contend_for_one_file(tmp_path, holder_mode):
    path = tmp_path / "locked"
    path.write_text("old content\n")
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(path), holder_mode, "4"],
                              stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ))
    try:
        assert holder.stdout.readline().strip() == "locked"
        if holder_mode == "w":
            # The holder truncated under its exclusive lock.
            path.write_text("old content\n")
        started = time.monotonic()
        with pytest.raises(OSError) as error:
            zorv.TextFile(str(path)).open("w")
        elapsed = time.monotonic() - started
        assert str(error.value) == f"Failed to lock file '{path}' after 2000 millis"
        assert 1.8 <= elapsed < 3.5
        assert path.read_text() == "old content\n"
        reader = zorv.TextFile(str(path), lockFailTimeout=300)
        if holder_mode == "r":
            assert reader.readlines() == ["old content\n"]  # readers share
        else:
            with pytest.raises(OSError, match="after 300 millis"):
                reader.readlines()
    finally:
        holder.wait(timeout=10)
    # Once the holder is gone the lock is free again.
    f = zorv.TextFile(str(path), lockFailTimeout=0 + 100)
    f.open("w")
    f.writelines(["new"])
    f.close()
    assert path.read_text() == "new\n"
    with pytest.raises(OSError, match="after 0 millis"):
        zorv.TextFile(str(path), lockFailTimeout=0).open("r")


def random_document(rng):
    words = ["alpha", "Beta", "gamma", "x y", "42", "/usr/lib", "a=b", "c:d", "ü", "%percent"]
    doc = {}
    for s in range(rng.randint(1, 5)):
        section = f"Section {s} {rng.choice(words)}"
        options = {}
        for o in range(rng.randint(0, 6)):
            options[f"opt{o}_{rng.choice(['a', 'b', 'c'])}"] = " ".join(
                rng.choice(words) for _ in range(rng.randint(0, 3)))
        doc[section] = options
    return doc


def test_ini_files_against_configparser(tmp_path):
    rng = random.Random(2024)
    for round_ in range(40):
        doc = random_document(rng)
        path = tmp_path / f"{round_}.ini"
        ini = zorv.IniFile(str(path), ignoreCase=False)
        ini.generate(doc)
        oracle = configparser.RawConfigParser(strict=True, interpolation=None)
        oracle.read(path, encoding="utf-8")
        want = {s: dict(oracle.items(s)) for s in oracle.sections()}
        assert want == {s: dict(v) for s, v in doc.items()}
        parsed = zorv.IniFile(str(path), ignoreCase=False).parse()
        assert {s: dict(parsed.items(s)) for s in parsed.sections()} == want
        # Our reader on configparser's own output.
        with open(path, "w") as out:
            oracle.write(out)
        again = zorv.IniFile(str(path), ignoreCase=False).parse()
        assert {s: dict(again.items(s)) for s in again.sections()} == want


def real_ini_files():
    """INI-form files shipped on this machine that configparser reads and
    whose lines hold no comment characters after their start."""
    candidates = sorted(p for d in ("/usr/share/applications", "/etc", "/usr/lib/python3/dist-packages")
                        for p in _walk(d) if p.endswith((".desktop", ".ini", ".cfg", ".conf")))
    for path in candidates:
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except (OSError, UnicodeDecodeError):
            continue
        body = [l.strip() for l in text.splitlines() if l.strip() and l.strip()[0] not in "#;"]
        if not body or not body[0].startswith("[") or any(";" in l or "#" in l for l in body):
            continue
        if any(l[0] in " \t" for l in text.splitlines() if l.strip()):
            continue  # continuation lines are configparser's alone
        oracle = configparser.RawConfigParser(strict=True, interpolation=None)
        try:
            oracle.read_string(text)
        except configparser.Error:
            continue
        yield path, oracle


def _walk(top):
    for root, _dirs, files in os.walk(top):
        for name in files:
            yield os.path.join(root, name)


def test_real_ini_files_read_as_configparser_reads_them(tmp_path):
    checked = 0
    for path, oracle in real_ini_files():
        ini = zorv.IniFile(path, ignoreCase=False)
        doc = ini.parse()
        want = {s: {k: oracle.get(s, k) for k in oracle.options(s)} for s in oracle.sections()}
        got = {s: dict(doc.items(s)) for s in doc.sections()}
        assert got == want, path
        out = tmp_path / "copy.ini"
        zorv.IniFile(str(out), ignoreCase=False).generate(doc)
        back = configparser.RawConfigParser(strict=True, interpolation=None)
        back.read(out, encoding="utf-8")
        assert {s: dict(back.items(s)) for s in back.sections()} == want, path
        checked += 1
    assert checked >= 5


def test_ini_comments_and_case(tmp_path):
    path = tmp_path / "c.ini"
    path.write_text("; head\n[Main]\nKey = v ; trailing\nother = w\n")
    ini = zorv.IniFile(str(path))
    doc, comments = ini.parse(returnComments=True)
    assert doc.sections() == ["main"]
    assert comments == {"main": {"[]": ["; head"], "other": ["; trailing"]}}
    ini.generate(doc, comments)
    assert path.read_text() == "; head\n[main]\nkey = v\n; trailing\nother = w\n"


CHANGELOG_FIELDS = ("Source", "Version", "Distribution", "Urgency", "Maintainer", "Date")


def dpkg_entries(path):
    out = subprocess.run(["dpkg-parsechangelog", "-l", path, "--all", "--format", "rfc822"],
                         capture_output=True, text=True, check=True).stdout
    entries = []
    for stanza in out.split("\n\n"):
        fields = {}
        for line in stanza.splitlines():
            if line[:1] in (" ", "\t") or ":" not in line:
                continue
            key, value = line.split(":", 1)
            fields[key] = value.strip()
        if "Version" in fields:
            entries.append(fields)
    return entries


KNOWN_REFUSALS = ("Bad product id", "Bad email address", "text not in release",
                  "maintainer must be separated", "found trailer out of release",
                  "does not match format", "Parse error")


def test_changelogs_against_dpkg_parsechangelog(tmp_path):
    if shutil.which("dpkg-parsechangelog") is None:
        pytest.skip("dpkg-parsechangelog is not installed (package dpkg-dev)")
    sources = sorted(p for p in _walk("/usr/share/doc") if p.endswith("/changelog.Debian.gz"))
    sample = random.Random(7).sample(sources, min(300, len(sources)))
    plain = []
    for n, source in enumerate(sample):
        target = tmp_path / f"{n}.changelog"
        with gzip.open(source, "rb") as f:
            target.write_bytes(f.read())
        plain.append(str(target))
    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        oracle = list(pool.map(dpkg_entries, plain))
    read, refused = 0, 0
    written = []
    for path, want in zip(plain, oracle):
        try:
            entries = zorv.ChangelogFile(path).parse()
        except (ValueError, KeyError) as e:
            assert any(k in str(e) for k in KNOWN_REFUSALS), (path, str(e))
            refused += 1
            continue
        read += 1
        assert len(entries) == len(want), path
        for got, w in zip(entries, want):
            assert got["package"] == w["Source"].lower()
            assert got["version"] == w["Version"]
            assert got["release"] == w["Distribution"]
            assert got["urgency"].lower() == w["Urgency"]
            name, email = w["Maintainer"].rsplit("<", 1)
            assert got["maintainerName"] == name.strip()
            assert got["maintainerEmail"] == email.rstrip(">").strip().lower()
            stamp = time.strftime("%d %b %Y %H:%M:%S", got["date"])
            assert stamp.lstrip("0") == " ".join(w["Date"].split()[1:5]).lstrip("0"), path
        # Written back: we read the same entries, and so does dpkg (dates carry
        # the fixed "+0000"; text that stood after a trailer now stands before
        # it, where dpkg may no longer see the trailer).
        log = zorv.ChangelogFile(path)
        log.setEntries(entries)
        log.generate()
        # The blank line that generate writes after every trailer reads back
        # as a change line of that entry.
        def trimmed(es):
            return [dict(e, changelog="\n".join(e["changelog"]).rstrip()) for e in es]
        assert trimmed(zorv.ChangelogFile(path).parse()) == trimmed(entries)
        written.append((path, want, entries))
    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        again_all = list(pool.map(dpkg_entries, [w[0] for w in written]))
    for (path, want, entries), again in zip(written, again_all):
        assert [(e["Version"], e["Distribution"], e["Urgency"]) for e in again] == \
               [(e["Version"], e["Distribution"], e["Urgency"]) for e in want], path
        for e, g in zip(again, entries):
            if "Maintainer" in e:
                assert e["Maintainer"] == f'{g["maintainerName"]} <{g["maintainerEmail"]}>'
    assert read >= 200, (read, refused)
