"""X.509 toolkit and CA store for scripts, checked against the openssl tool."""

import datetime
import os
import re
import subprocess
import warnings

import pytest

import zorv

BITS = 2048  # the default 4096 is checked once; smaller keys keep the suite quick


def openssl(*args, input=None):
    result = subprocess.run(["openssl", *args], input=input, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout


def write(path, text):
    path.write_text(text)
    return str(path)


def cert_text(tmp_path, cert, name="cert.pem"):
    return openssl("x509", "-noout", "-text", "-in", write(tmp_path / name, zorv.as_pem(cert)))


@pytest.fixture(scope="module")
def root():
    return zorv.create_ca(subject={"C": "DE", "O": "Example", "CN": "Example Root CA"},
                          valid_days=30, bits=BITS)


@pytest.fixture(scope="module")
def server(root):
    ca_cert, ca_key = root
    return zorv.create_server_cert(subject={"CN": "srv.example.test"}, valid_days=10,
                                   ip_addresses=["192.0.2.1", "2001:db8::1"], hostnames=[],
                                   ca_key=ca_key, ca_cert=ca_cert, bits=BITS)


# --- names -----------------------------------------------------------------

@pytest.mark.parametrize("subject, expected", [
    ({"C": "DE", "O": "Org", "CN": "name", "ST": "", "OU": None},
     {"C": "DE", "O": "Org", "CN": "name"}),
    ({"commonName": "long", "CN": "short"}, {"CN": "long"}),
    ({"commonName": "", "CN": "short"}, {"CN": "short"}),
    ({"emailAddress": "a@b.test", "L": "Town", "countryName": "FR", "C": "DE"},
     {"C": "FR", "L": "Town", "emailAddress": "a@b.test"}),
])
def test_name_from_dict_and_back(subject, expected):
    d = zorv.x509_name_to_dict(zorv.x509_name_from_dict(subject))
    assert d == expected
    assert list(d) == [k for k in ["C", "ST", "L", "O", "OU", "CN", "emailAddress"] if k in d]


def test_create_x509_name_overlays_defaults():
    default = zorv.x509_name_to_dict(zorv.create_x509_name())
    assert list(default) == ["C", "ST", "L", "O", "OU", "CN", "emailAddress"]
    name = zorv.create_x509_name({"CN": "mine", "OU": ""})
    d = zorv.x509_name_to_dict(name)
    assert d["CN"] == "mine" and "OU" not in d and d["O"] == default["O"]
    assert name.common_name == "mine"
    assert name == zorv.create_x509_name({"CN": "mine", "OU": ""})
    assert name != zorv.create_x509_name()


def test_name_errors_and_deprecated_alias():
    with pytest.raises(TypeError):
        zorv.x509_name_from_dict("CN=x")
    name = zorv.x509_name_from_dict({"CN": "x"})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert zorv.subject_to_dict(name) == {"CN": "x"}
    assert [w.category for w in caught] == [DeprecationWarning]


# --- certificates ------------------------------------------------------------

def test_root_ca(tmp_path, root):
    cert, key = root
    assert zorv.is_self_signed(cert)
    assert cert.subject == cert.issuer
    assert cert.common_name == "Example Root CA"
    assert key.bits == BITS
    path = write(tmp_path / "ca.pem", zorv.as_pem(cert))
    assert openssl("verify", "-CAfile", path, path).strip() == f"{path}: OK"
    text = cert_text(tmp_path, cert)
    # A root carries no path-length limit, so that its intermediates can sign.
    assert re.search(r"Basic Constraints: critical\s+CA:TRUE\n", text)
    assert re.search(r"Key Usage: critical\s+Digital Signature, Certificate Sign, CRL Sign", text)
    assert "Signature Algorithm: sha256WithRSAEncryption" in text
    assert "Public-Key: (2048 bit)" in text


def test_certificate_accessors_match_openssl(tmp_path, root):
    cert, _ = root
    path = write(tmp_path / "ca.pem", zorv.as_pem(cert))
    serial = openssl("x509", "-noout", "-serial", "-in", path).strip().split("=")[1]
    assert cert.serial_number == int(serial, 16)
    assert 0 < cert.serial_number < 2 ** 159
    sha1 = openssl("x509", "-noout", "-fingerprint", "-sha1", "-in", path).strip()
    assert cert.sha1_fingerprint == sha1.split("=")[1].replace(":", "")
    sha256 = openssl("x509", "-noout", "-fingerprint", "-sha256", "-in", path).strip()
    assert cert.fingerprint() == sha256.split("=")[1].replace(":", "")
    with pytest.raises(ValueError, match="Unknown digest 'nope'"):
        cert.fingerprint("nope")
    assert cert.not_after - cert.not_before == datetime.timedelta(days=30)
    assert cert.not_before.tzinfo == datetime.timezone.utc
    now = datetime.datetime.now(datetime.timezone.utc)
    assert cert.not_before <= now < cert.not_after
    assert zorv.Certificate.from_pem(zorv.as_pem(cert)) == cert
    assert cert != "text" and cert.subject != {"CN": "Example Root CA"} and None not in [cert]
    assert hash(zorv.Certificate.from_pem(cert.pem())) == hash(cert)
    der = openssl("x509", "-outform", "DER", "-in", path, "-out", str(tmp_path / "c.der"))
    assert der == "" and (tmp_path / "c.der").read_bytes() == cert.der()


def test_intermediate_ca(tmp_path, root):
    root_cert, root_key = root
    inter, inter_key = zorv.create_ca(subject=zorv.create_x509_name({"CN": "Intermediate"}),
                                      valid_days=5, bits=BITS, ca_key=root_key,
                                      ca_cert=root_cert, permitted_domains=[".example.test"])
    assert not zorv.is_self_signed(inter)
    assert inter.issuer == root_cert.subject
    root_text = cert_text(tmp_path, root_cert, "root.pem")
    text = cert_text(tmp_path, inter, "inter.pem")
    root_ski = re.search(r"Subject Key Identifier:\s+(\S+)", root_text).group(1)
    aki = re.search(r"Authority Key Identifier:\s+(?:keyid:)?(\S+)", text).group(1)
    assert aki == root_ski
    assert re.search(r"Basic Constraints: critical\s+CA:TRUE, pathlen:0", text)
    assert re.search(r"Name Constraints: critical\s+Permitted:\s+DNS:example.test", text)
    assert "Excluded" not in text
    assert openssl("verify", "-CAfile", str(tmp_path / "root.pem"),
                   str(tmp_path / "inter.pem")).strip().endswith(": OK")
    # A server below the intermediate: the whole chain holds, the name constraint too.
    for cn, ok in [("www.example.test", True), ("www.other.test", False)]:
        leaf, _ = zorv.create_server_cert(subject={"CN": cn}, valid_days=1, ip_addresses=[],
                                          hostnames=[], ca_key=inter_key, ca_cert=inter,
                                          key=inter_key)
        leaf_path = write(tmp_path / "leaf.pem", zorv.as_pem(leaf))
        result = subprocess.run(["openssl", "verify", "-CAfile", str(tmp_path / "root.pem"),
                                 "-untrusted", str(tmp_path / "inter.pem"), leaf_path],
                                capture_output=True, text=True, timeout=60)
        assert (result.returncode == 0) is ok, result.stdout + result.stderr


def test_server_cert(tmp_path, root, server):
    ca_cert, _ = root
    cert, key = server
    assert cert.issuer == ca_cert.subject
    ca_path = write(tmp_path / "ca.pem", zorv.as_pem(ca_cert))
    srv_path = write(tmp_path / "srv.pem", zorv.as_pem(cert))
    assert openssl("verify", "-CAfile", ca_path, srv_path).strip() == f"{srv_path}: OK"
    text = cert_text(tmp_path, cert)
    assert ("DNS:srv.example.test, IP Address:192.0.2.1, IP Address:2001:DB8:0:0:0:0:0:1"
            in text)
    assert re.search(r"Basic Constraints: critical\s+CA:FALSE", text)
    assert re.search(r"Key Usage: critical\s+Digital Signature, Non Repudiation, Key Encipherment",
                     text)
    assert ("TLS Web Server Authentication, TLS Web Client Authentication, Code Signing, "
            "E-mail Protection") in text
    # The key belongs to the certificate.
    key_path = write(tmp_path / "key.pem", zorv.as_pem(key))
    assert (openssl("pkey", "-pubout", "-in", key_path)
            == openssl("x509", "-noout", "-pubkey", "-in", srv_path))


def test_server_cert_hostnames_and_errors(tmp_path, root):
    ca_cert, ca_key = root
    _, key = zorv.create_ca(subject={"CN": "k"}, valid_days=1, bits=BITS)
    cert, same_key = zorv.create_server_cert(subject={"CN": "a.test"}, valid_days=1,
                                             ip_addresses=(), hostnames=["b.test"],
                                             ca_key=ca_key, ca_cert=ca_cert, key=key)
    assert zorv.as_pem(same_key) == zorv.as_pem(key)
    text = cert_text(tmp_path, cert)
    assert re.search(r"Subject Alternative Name:\s+DNS:a.test, DNS:b.test\n", text)
    cases = [
        (dict(subject={"O": "no cn"}), ValueError, "commonName missing in subject"),
        (dict(subject={"CN": "x"}, ip_addresses=["300.1.1.1"]), ValueError,
         "'300.1.1.1' does not appear to be an IPv4 or IPv6 address"),
    ]
    for kwargs, error, message in cases:
        args = dict(valid_days=1, ip_addresses=[], hostnames=[], ca_key=ca_key, ca_cert=ca_cert,
                    key=key)
        args.update(kwargs)
        with pytest.raises(error) as info:
            zorv.create_server_cert(**args)
        assert str(info.value) == message
    with pytest.raises(ValueError, match="^commonName missing in subject$"):
        zorv.create_ca(subject={"CN": ""}, valid_days=1, key=key)
    with pytest.raises(TypeError):
        zorv.create_ca({"CN": "positional"}, 1)


def test_signing_request(tmp_path):
    req, key = zorv.create_server_cert_signing_request(
        subject={"CN": "req.test", "O": "Org"}, ip_addresses=["198.51.100.7"],
        hostnames=["alt.test"], bits=BITS)
    assert key.bits == BITS
    path = write(tmp_path / "req.pem", req.pem())
    result = subprocess.run(["openssl", "req", "-verify", "-noout", "-text", "-in", path],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert "CN = req.test" in result.stdout
    assert "DNS:req.test, DNS:alt.test, IP Address:198.51.100.7" in result.stdout
    assert re.search(r"Basic Constraints: critical\s+CA:FALSE", result.stdout)


def test_default_key_size():
    cert, key = zorv.create_ca(subject={"CN": "big"}, valid_days=1)
    assert zorv.CA_KEY_BITS == zorv.SERVER_KEY_BITS == 4096
    assert key.bits == 4096 and cert.common_name == "big"


# --- PEM and keys ---------------------------------------------------------------

def test_as_pem_errors(root):
    cert, _ = root
    with pytest.raises(ValueError) as info:
        zorv.as_pem(cert, "secret")
    assert str(info.value) == "Passphrase not supported for certificates"
    with pytest.raises(TypeError) as info:
        zorv.as_pem("text")
    assert str(info.value) == "Invalid type: text"


@pytest.mark.parametrize("passphrase, header", [
    (None, "-----BEGIN PRIVATE KEY-----"),
    ("", "-----BEGIN PRIVATE KEY-----"),
    ("sécret", "-----BEGIN ENCRYPTED PRIVATE KEY-----"),
])
def test_key_pem_round_trip(tmp_path, root, passphrase, header):
    _, key = root
    pem = zorv.as_pem(key, passphrase)
    assert pem.startswith(header + "\n")
    path = write(tmp_path / "key.pem", pem)
    loaded = zorv.load_key(tmp_path / "key.pem", passphrase)
    assert zorv.as_pem(loaded) == zorv.as_pem(key)
    plain = openssl("pkey", "-in", path, "-passin", f"pass:{passphrase or ''}")
    assert plain == zorv.as_pem(key)


def test_load_key_failures(tmp_path, root):
    _, key = root
    encrypted = write(tmp_path / "enc.pem", zorv.as_pem(key, "right"))
    garbage = write(tmp_path / "garbage.pem", "no key here\n")
    ec = str(tmp_path / "ec.pem")
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", ec)
    for path, passphrase, reason in [
        (encrypted, "wrong", None),
        (garbage, None, None),
        (ec, None, "Not a RSA private key, but id-ecPublicKey"),
    ]:
        with pytest.raises(RuntimeError) as info:
            zorv.load_key(path, passphrase)
        prefix = f"Failed to load private key from '{path}': "
        assert str(info.value).startswith(prefix)
        if reason:
            assert str(info.value) == prefix + reason
    with pytest.raises(FileNotFoundError):
        zorv.load_key(str(tmp_path / "missing.pem"))


def test_passphrase_as_bytes(tmp_path, root):
    _, key = root
    path = write(tmp_path / "enc.pem", zorv.as_pem(key, "sécret".encode()))
    assert zorv.as_pem(zorv.load_key(path, "sécret")) == zorv.as_pem(key)
    assert zorv.as_pem(zorv.load_key(path, "sécret".encode())) == zorv.as_pem(key)
    with pytest.raises(TypeError):
        zorv.as_pem(key, 1234)


# --- CA store ---------------------------------------------------------------------

@pytest.fixture
def store(tmp_path, monkeypatch):
    """A local CA directory and a stub update command that records its runs."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    runs = tmp_path / "runs"
    stub = bin_dir / "update-ca-certificates"
    stub.write_text(f"#!/bin/sh\necho run >> {runs}\n")
    stub.chmod(0o755)
    monkeypatch.setenv("PATH", f"{bin_dir}:{os.environ['PATH']}")
    anchors = tmp_path / "anchors"
    anchors.mkdir()
    info = zorv.SystemCACertInfo(ca_cert_path=str(tmp_path / "bundle.crt"),
                                 ca_cert_update_cmd=["update-ca-certificates"],
                                 custom_ca_certs_path=str(anchors))
    return info, anchors, lambda: len(runs.read_text().splitlines()) if runs.exists() else 0


def test_install_load_remove(store):
    info, anchors, runs = store
    cert, _ = zorv.create_ca(subject={"CN": "My Test CA"}, valid_days=1, bits=BITS)
    other, _ = zorv.create_ca(subject={"CN": "My Test CA"}, valid_days=2, bits=BITS)
    zorv.install_ca(cert, system_ca_cert_info=info)
    assert (anchors / "My_Test_CA.crt").read_text() == cert.pem()
    assert runs() == 1
    # A second certificate of the same name below a subdirectory, and files that
    # are no certificates, which every search skips.
    (anchors / "sub").mkdir()
    (anchors / "sub" / "other.crt").write_text(other.pem())
    (anchors / "broken.crt").write_text("-----BEGIN CERTIFICATE-----\nxx\n")
    found = zorv.load_cas("My Test CA", system_ca_cert_info=info)
    assert iter(found) is found
    assert sorted(c.sha1_fingerprint for c in found) == sorted(
        [cert.sha1_fingerprint, other.sha1_fingerprint])
    assert zorv.load_ca("My Test CA", system_ca_cert_info=info) in (cert, other)
    assert zorv.load_ca("Unknown", system_ca_cert_info=info) is None
    assert list(zorv.load_cas("My", system_ca_cert_info=info)) == []

    assert zorv.remove_ca("My Test CA", other.sha1_fingerprint.lower(),
                          system_ca_cert_info=info) is True
    assert not (anchors / "sub" / "other.crt").exists()
    assert (anchors / "My_Test_CA.crt").exists()
    assert runs() == 2
    assert zorv.remove_ca("My Test CA", other.sha1_fingerprint, system_ca_cert_info=info) is False
    assert zorv.remove_ca("Unknown", system_ca_cert_info=info) is False
    assert runs() == 2
    assert zorv.remove_ca("My Test CA", system_ca_cert_info=info) is True
    assert runs() == 3
    assert list(zorv.load_cas("My Test CA", system_ca_cert_info=info)) == []


def test_install_overwrites_and_failing_update(store, tmp_path):
    info, anchors, runs = store
    first, _ = zorv.create_ca(subject={"CN": "Same"}, valid_days=1, bits=BITS)
    second, _ = zorv.create_ca(subject={"CN": "Same"}, valid_days=1, bits=BITS)
    zorv.install_ca(first, system_ca_cert_info=info)
    zorv.install_ca(second, system_ca_cert_info=info)
    assert (anchors / "Same.crt").read_text() == second.pem()
    info.ca_cert_update_cmd = ["false"]
    with pytest.raises(RuntimeError):
        zorv.install_ca(first, system_ca_cert_info=info)
    # The file stays written after a failed update.
    assert (anchors / "Same.crt").read_text() == first.pem()
    missing = zorv.SystemCACertInfo(ca_cert_path="", ca_cert_update_cmd=["false"],
                                    custom_ca_certs_path=str(tmp_path / "none"))
    assert list(zorv.load_cas("Same", system_ca_cert_info=missing)) == []


@pytest.mark.parametrize("os_release, expected", [
    ('ID=mint\nID_LIKE="ubuntu debian"\n',
     ("/etc/ssl/certs/ca-certificates.crt", ["update-ca-certificates"],
      "/usr/local/share/ca-certificates")),
    ('ID="opensuse-leap"\nID_LIKE="suse opensuse"\n',
     ("/etc/ssl/ca-bundle.pem", ["update-ca-certificates"], "/usr/share/pki/trust/anchors")),
    ('ID="ol"\nID_LIKE="fedora"\n',
     ("/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", ["update-ca-trust"],
      "/usr/share/pki/ca-trust-source/anchors")),
])
def test_system_ca_cert_info(tmp_path, monkeypatch, os_release, expected):
    monkeypatch.setenv("ZORV_OS_RELEASE", write(tmp_path / "os-release", os_release))
    info = zorv.get_system_ca_cert_info()
    assert (info.ca_cert_path, info.ca_cert_update_cmd, info.custom_ca_certs_path) == expected
    assert info == zorv.SystemCACertInfo(ca_cert_path=expected[0],
                                         ca_cert_update_cmd=expected[1],
                                         custom_ca_certs_path=expected[2])
    assert info != expected


def test_unknown_distribution_fails_every_store_function(tmp_path, monkeypatch, root):
    monkeypatch.setenv("ZORV_OS_RELEASE", write(tmp_path / "os-release",
                                                'ID=plan9\nID_LIKE="bell labs"\n'))
    message = "Failed to set system cert path on distro 'plan9', like: bell labs"
    cert, _ = root
    for call in [zorv.get_system_ca_cert_info, lambda: zorv.install_ca(cert),
                 lambda: zorv.load_cas("x"), lambda: zorv.load_ca("x"),
                 lambda: zorv.remove_ca("x")]:
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == message
