"""The netboot flow's namespace as setup scripts find it at the run's start."""
import os

import pytest

import zorv

CONSTANTS = {
    "DEPOT_MOUNT": "/mnt/zorv",
    "DHCLIENT_LEASES_FILE": "/var/lib/dhcp/dhclient.leases",
    "LOG_FILE": "/tmp/log",
    "ZORV_TMP_DIR": "/var/tmp/zorv",
    "PELKIN_IN": "/pelkin.in",
    "SYSCONF_INI": "/sysconf.ini",
    "SCRIPT_PATH": "",
    "SECRET_SUBSTRINGS": ("password", "passphrase", "secret"),
    "SERVICE_CONNECT_TIMEOUT": 30.0,
}

START_VALUES = {
    "cmdline": {}, "feature_flags": [], "bootimageVersion": "", "ui": None, "hostname": "",
    "domain": "", "nextserver": "", "pckey": "", "otp": "", "ipaddress": "", "netmask": "",
    "gateway": "", "nameserver": "", "usedNetworkDevice": "", "netdev": "",
    "hardwareAddress": "", "clientId": "", "hostId": "", "fqdn": "", "actionScript": "",
    "productId": "", "product": {}, "depotId": None, "depot": None, "depotUrl": None,
    "isWebdav": False, "protocol": [], "backend": None, "adminBackend": None,
    "messagebus_listener": None, "productOnClient": None, "productProperties": {},
    "productPropertyValues": {}, "configStates": {}, "generalConfig": {}, "networkConfig": {},
    "softwareLicenseKey": "", "kovrantPassword": None, "encryptedPassword": "",
    "inUefi": False, "inSecureboot": False, "askBeforeInst": True,
    "scriptMessageSubject": None, "scriptMessageObserver": None, "rebootWanted": False,
    "shutdownWanted": False, "termRequested": False, "returnCode": 0,
    "exceptionMessage": None, "connectionException": None,
}


def test_constants_and_start_values():
    ns = zorv._new_flow_namespace()
    for name, value in {**CONSTANTS, **START_VALUES}.items():
        assert name in ns, name
        assert ns[name] == value and type(ns[name]) is type(value), name
    assert ns["__version__"] == "4.3.14.1"
    for name in ("uihook", "context", "logger"):
        assert name in ns


def test_flow_logger_shims(tmp_path):
    log_file = tmp_path / "log"
    zorv.logging_config(log_file=str(log_file), file_level=4, stderr_level=0)
    logger = zorv._new_flow_namespace()["logger"]
    assert logger.name == "zorv-linux-bootimage"
    logger.info("hidden at level 4")
    with pytest.warns(DeprecationWarning):
        logger.setFileLevel(7)
    logger.info("shown at level 7")
    try:
        raise ValueError("script failure")
    except ValueError as error:
        with pytest.warns(DeprecationWarning):
            logger.logException(error)
    with pytest.raises(KeyError), pytest.warns(DeprecationWarning):
        logger.setFileLevel(12)
    text = log_file.read_text()
    assert "hidden at level 4" not in text
    assert "shown at level 7" in text
    assert "script failure" in text and "Traceback (most recent call last)" in text
    assert 'raise ValueError("script failure")' in text


def test_routines_work_on_the_namespace(tmp_path, monkeypatch):
    calls = tmp_path / "calls"
    stub = tmp_path / "plymouth"
    stub.write_text(f'#!/bin/sh\necho "$@" >> {calls}\n')
    stub.chmod(0o755)
    monkeypatch.setenv("PATH", f"{tmp_path}:{os.environ['PATH']}")
    ns = zorv._new_flow_namespace(routines=True)
    ns["show_message"]("abc", progress=5)
    ns["show_error"]()
    assert calls.read_text().splitlines() == [
        "system-update --progress 5", "display-message --text 5 % - abc",
        "display-message --text Something went wrong, please check the log."]
    assert ns["_"]("Done!") in ("Done!", "Fertig!")

    ns["signalHandler"](1, None)
    assert ns["termRequested"] is False
    ns["signalHandler"](15, None)
    assert ns["termRequested"] is True

    # Setup scripts run with the namespace as their globals: what they
    # assign is what the flow reads.
    exec("rebootWanted = True\nproduct = {'name': 'win10'}", ns)
    assert ns["rebootWanted"] is True and ns["product"] == {"name": "win10"}
    if not os.path.exists("/sys/firmware/efi"):
        assert ns["isUEFI"]() is False
        assert ns["isSecureboot"]() is False
