#!/usr/bin/python3
"""Parses 1,000 generated driver INF files (200 devices each) with our
INFFile and reads the same files with Python's configparser, alternating the
two round by round, and prints min/median/max of both times and of the ratio
(configparser time / our time; above 1 means we are faster).

Both sides time the same span for every file: open, read, decode, split into
sections and entries. Ours does more: string substitution, the version,
manufacturer and model sections, install sections and their directives, one
INFDevice per model line.

Usage: PYTHONPATH=build/python bench/inf_parse_compare.py [rounds] [files]
"""
import configparser
import os
import statistics
import sys
import tempfile
import time

import zorv.inf

DEVICES = 200


def inf_text(n):
    lines = [
        "; generated driver INF", "[Version]", 'Signature="$Windows NT$"', "Class=Net",
        "ClassGUID={4d36e972-e325-11ce-bfc1-08002be10318}", "Provider=%Prov%",
        f"DriverVer=05/17/2020,10.0.{n}.1", "CatalogFile=net.cat", "",
        "[Manufacturer]", "%Mfg% = Mfg, NTamd64, NTamd64.10.0...17763", "",
        "[Mfg.NTamd64]",
    ]
    for i in range(DEVICES):
        lines.append(f"%Dev{i}% = Inst{i % 4}, PCI\\VEN_8086&DEV_{i:04X}&SUBSYS_{n % 65536:04X}8086, "
                     "PCI\\VEN_8086&CC_0200")
    lines += ["", "[Mfg.NTamd64.10.0...17763]"]
    for i in range(0, DEVICES, 10):
        lines.append(f"%Dev{i}% = Inst{i % 4}, PCI\\VEN_8086&DEV_{i:04X}&REV_0{i % 10}")
    for k in range(4):
        lines += ["", f"[Inst{k}.NTamd64]", "Characteristics = 0x84", "BusType = 5",
                  f"AddReg = ndi.reg, params{k}.reg", "CopyFiles = drv.copy",
                  "", f"[Inst{k}.NTamd64.Services]", "AddService = e1d, 0x2, svc",
                  "", f"[Inst{k}.NTamd64.HW]", "AddReg = msi.reg",
                  "", f"[params{k}.reg]",
                  f'HKR, Ndi\\params\\Speed{k}, ParamDesc, 0, %Speed%',
                  f'HKR, Ndi\\params\\Speed{k}, default, 0, "{k}"',
                  f'HKR, Ndi\\params\\Speed{k}\\Enum, "0", 0, "Auto"']
    lines += ["", "[ndi.reg]", "HKR, Ndi, Service, 0, \"e1d\"",
              "HKR, Ndi\\Interfaces, UpperRange, 0, \"ndis5\"",
              "HKR, Ndi\\Interfaces, LowerRange, 0, \"ethernet\"",
              "", "[msi.reg]", "HKR, Interrupt Management\\MessageSignaledInterruptProperties, MSISupported, 0x00010001, 1",
              "", "[drv.copy]", "e1d.sys,,,0x100", "",
              "[svc]", "DisplayName = %Svc%", "ServiceType = 1", "StartType = 3", "ErrorControl = 1",
              "ServiceBinary = %12%\\e1d.sys", "LoadOrderGroup = NDIS", "AddReg = svc.reg", "",
              "[svc.reg]", "HKR,,BootFlags,0x00010003,0x4", "",
              "[Strings]", 'Prov = "Generated"', 'Mfg = "Generated Corp."', 'Svc = "Generated NIC"',
              'Speed = "Speed & Duplex"']
    for i in range(DEVICES):
        lines.append(f'Dev{i} = "Generated Network Connection #{i} (rev {n})"')
    return "\r\n".join(lines) + "\r\n"


def ours(paths):
    start = time.perf_counter()
    for p in paths:
        zorv.inf.INFFile(p).parse()
    return time.perf_counter() - start


def device_count(paths):
    devices = 0
    for p in paths:
        inf = zorv.inf.INFFile(p)
        inf.parse()
        devices += len(inf.devices)
    return devices


def theirs(paths):
    start = time.perf_counter()
    for p in paths:
        cp = configparser.ConfigParser(strict=False, interpolation=None, allow_no_value=True,
                                       inline_comment_prefixes=(";",), delimiters=("=",))
        with open(p, encoding="utf-8") as f:
            cp.read_file(f)
    return time.perf_counter() - start


def summary(values):
    return f"min {min(values):.3f}  median {statistics.median(values):.3f}  max {max(values):.3f}"


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_TMP")) as tmp:
        paths = []
        for n in range(count):
            path = os.path.join(tmp, f"net{n}.inf")
            with open(path, "w", newline="") as f:
                f.write(inf_text(n))
            paths.append(path)
        devices = device_count(paths)
        assert devices == count * (DEVICES + DEVICES // 10), devices
        our_times, py_times, ratios = [], [], []
        for round_ in range(rounds + 1):
            # Alternate which side goes first so neither always meets a warm cache.
            if round_ % 2:
                py = theirs(paths)
                us = ours(paths)
            else:
                us = ours(paths)
                py = theirs(paths)
            if round_ == 0:
                continue  # warm-up of both sides
            our_times.append(us)
            py_times.append(py)
            ratios.append(py / us)
    print(f"{count} INF files, {DEVICES} devices each, {rounds} rounds")
    print(f"INFFile.parse   s: {summary(our_times)}")
    print(f"configparser    s: {summary(py_times)}")
    print(f"ratio (configparser / ours): {summary(ratios)}")


if __name__ == "__main__":
    main()
