"""The file patcher run as a program (the zorvmain executable called
"pelkin"): placeholder files in code page 1250, UTF-8 and UTF-16 patched from
a parameter file and a kernel command line, checked byte for byte against
what Python's own codecs make of the expected text."""

import os
import subprocess

import pytest

BUILD = os.environ.get("ZORV_BUILD_DIR", "")


@pytest.fixture
def pelkin(tmp_path):
    link = tmp_path / "bin" / "pelkin"
    link.parent.mkdir()
    link.symlink_to(os.path.join(BUILD, "zorvmain"))

    def run(*args, cmdline=None):
        command = [str(link), *map(str, args)]
        if cmdline is not None:
            # A private mount namespace with its own kernel command line.
            fake = tmp_path / "cmdline"
            fake.write_text(cmdline + "\n")
            command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                       'mount --bind "$0" /proc/cmdline && exec "$@"', str(fake), *command]
        return subprocess.run(command, capture_output=True, timeout=60)

    return run


def params_file(tmp_path, text):
    path = tmp_path / "pelkin.in"
    path.write_bytes(text.encode("utf-8"))
    return path


TEMPLATE = ("Name: {{ name }}\r\n"
            "Host: #@hostname*##   \r\n"
            "Path: {{path}}\r\n"
            "Keep: {{ missing }} {{name}}\r\n"
            "Stop: {{name}} {{ missing }}\r\n")
PARAMS = "name = Žofie Dvořák\nhostname=pc-7\npath = C:\\new\\user\n"
PATCHED = ("Name: Žofie Dvořák\r\n"
           "Host: pc-7\r\n"
           "Path: C:\new\\user\r\n"
           "Keep: {{ missing }} Žofie Dvořák\r\n"
           "Stop: {{name}} {{ missing }}\r\n")


@pytest.mark.parametrize("name, encoding, written", [
    ("unattend.txt", "cp1250", "cp1250"),
    ("unattend.txt", "utf-16", "utf-16"),   # byte-order mark, little-endian
    ("unattend.xml", "utf-8", "utf-8"),
    ("unattend.xml", "utf-16", "utf-16"),
])
def test_patches_each_encoding_byte_for_byte(pelkin, tmp_path, name, encoding, written):
    target = tmp_path / name
    target.write_bytes(TEMPLATE.encode(encoding))
    result = pelkin("-f", params_file(tmp_path, PARAMS), target)
    assert result.returncode == 0, result.stderr
    assert target.read_bytes() == PATCHED.encode(written)
    assert b"Cannot patch placeholder 'missing'" in result.stderr


def test_utf8_file_that_code_page_1250_reads_keeps_its_bytes(pelkin, tmp_path):
    # "Grüße" in UTF-8 is also valid code page 1250: the file is read and
    # written in that code page, so its own bytes stay and the value is
    # written in the code page.
    target = tmp_path / "a.txt"
    target.write_bytes("Grüße {{x}}\n".encode("utf-8"))
    assert pelkin("-f", params_file(tmp_path, "x=é\n"), target).returncode == 0
    assert target.read_bytes() == "Grüße ".encode("utf-8") + "é\n".encode("cp1250")
    # "ш" (0xD1 0x88) is not: 0x88 is unused in the code page.
    target.write_bytes("ш {{x}}\n".encode("utf-8"))
    assert pelkin("-f", params_file(tmp_path, "x=日本\n"), target).returncode == 0
    assert target.read_bytes() == "ш 日本\n".encode("utf-8")


def test_value_the_encoding_cannot_hold_leaves_the_file_intact(pelkin, tmp_path):
    target = tmp_path / "a.txt"
    original = "Name: {{name}}\nčeský\n".encode("cp1250")
    target.write_bytes(original)
    os.chmod(target, 0o640)
    result = pelkin("-f", params_file(tmp_path, "name=日本\n"), target)
    assert result.returncode == 1
    assert b"cannot be written in code page 1250" in result.stderr
    assert target.read_bytes() == original
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.txt", "bin", "pelkin.in"]
    assert os.stat(target).st_mode & 0o7777 == 0o640


def test_kernel_command_line_and_parameter_file(pelkin, tmp_path):
    target = tmp_path / "t.txt"
    # One placeholder per line: an undefined one stops its syntax on its line.
    template = "{{hostname}}\n{{only}}\n{{PCKEY}}\n{{pckey}}\n"
    cmdline = "quiet hostname=kernel-host ONLY=k-only PCKEY=kernel-key"
    pfile = params_file(tmp_path, "hostname=file-host\nPCKEY=file-key\n")
    cases = [
        ((), "kernel-host\nk-only\n{{PCKEY}}\nkernel-key\n"),           # kernel alone
        (("-f", pfile), "file-host\n{{only}}\nfile-key\n{{pckey}}\n"),  # file alone
        (("-f", pfile, "-k"), "file-host\nk-only\nfile-key\nkernel-key\n"),  # file wins
    ]
    for args, want in cases:
        target.write_text(template)
        result = pelkin(*args, target, cmdline=cmdline)
        assert result.returncode == 0, result.stderr
        assert target.read_text() == want, args


def test_secrets_never_reach_the_log(pelkin, tmp_path):
    target = tmp_path / "t.txt"
    target.write_text("{{adminPassword}} {{PCKEY}}\n")
    pfile = params_file(tmp_path, "adminPassword=S3cr3t-Pw\nPCKEY=0123456789abcdef\nnote=x\n")
    result = pelkin("-l", "9", "-f", pfile, target)
    assert result.returncode == 0
    log = result.stderr.decode()
    assert "S3cr3t-Pw" not in log and "0123456789abcdef" not in log
    assert "   note = x" in log
    assert target.read_text() == "S3cr3t-Pw 0123456789abcdef\n"


@pytest.mark.parametrize("key", ["productKey", "ProductKey", "PRODUCTKEY", "Client_Key", "CLIENT_KEY",
                                 "Pckey", "WlanPassWord", "Disk_PASSPHRASE", "apiSecret"])
def test_secret_key_names_in_any_case(pelkin, tmp_path, key):
    value = "TTTTT-22222-33333-44444"
    target = tmp_path / "t.txt"
    target.write_text(f"Key={{{{{key}}}}}\n")
    result = pelkin("-l", "9", "-f", params_file(tmp_path, f"{key}={value}\nnote=x\n"), target)
    assert result.returncode == 0, result.stderr
    log = result.stderr.decode()
    assert value not in log
    assert f"   {key} = ***secret***" in log and "   note = x" in log
    assert target.read_text() == f"Key={value}\n"


def test_self_referencing_value_is_bounded(pelkin, tmp_path):
    target = tmp_path / "t.txt"
    target.write_text("a {{loop}}\nnext {{ok}}\n")
    result = pelkin("-f", params_file(tmp_path, "loop=x{{loop}}\nok=1\n"), target)
    assert result.returncode == 0
    assert target.read_text() == "a " + "x" * 1000 + "{{loop}}\nnext 1\n"
    assert b"more than 1000 replacements" in result.stderr


def test_command_line(pelkin, tmp_path):
    version = pelkin("--version")
    assert (version.returncode, version.stdout) == (0, b"4.3.14.1\n")
    assert pelkin("-v").stdout == b"4.3.14.1\n"
    usage = pelkin("-l", "12", "x")
    assert usage.returncode == 2 and b"invalid choice: '12'" in usage.stderr
    assert pelkin().returncode == 2
    assert pelkin("--bogus", "x").returncode == 2
    help_text = pelkin("--help")
    assert help_text.returncode == 0
    assert b"Use key-value pairs from the kernel cmdline." in help_text.stdout
    missing = pelkin("-f", tmp_path / "none.in", tmp_path / "none.txt")
    assert missing.returncode == 1 and b"Traceback" in missing.stderr
