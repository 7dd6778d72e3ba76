#!/usr/bin/python3
"""Decoding against Python on the same bytes, the two sides alternating round by round.

Usage: /usr/bin/python3 bench/decode_compare.py [path/to/decode_rounds] [rounds]
Writes the data to a private temporary directory and times, in alternating
rounds (ours, then Python's, then ours...):
  msgpack_lz4  a 22 MB JSON-RPC result as MessagePack in an LZ4 frame:
               ours into Value, Python msgpack.unpackb(lz4.frame.decompress(...))
  json         the same result as 26 MB of JSON: ours into Value, json.loads
  objects      100,000 ProductOnClient wire maps (MessagePack in an LZ4 frame):
               ours into validated objects, Python into plain dicts
  encode_msgpack_lz4, encode_json
               the result back: ours from Value, Python's lz4.frame.compress(
               msgpack.packb(...)) and json.dumps(...).encode()
Both sides free their result after the clock stopped. Prints min / median /
max per side and the ratios (Python over ours; above 1 means we are faster),
and the heap held per decoded object.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import lz4.frame
import msgpack

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from coding_compare import generate as rpc_result  # noqa: E402  the same 22-26 MB result


def wire_maps():
    statuses = ["installed", "not_installed", "unknown"]
    requests = ["none", "setup", "uninstall", "update"]
    maps = []
    for i in range(100000):
        product = f"product-{i % 500}"
        ptype = "LocalbootProduct" if i % 2 else "NetbootProduct"
        client = f"client{i // 500}.domain.example"
        maps.append({
            "targetConfiguration": "installed" if i % 7 == 0 else None,
            "installationStatus": statuses[i % 3], "actionRequest": requests[i % 4],
            "lastAction": "setup", "actionProgress": "" if i % 5 == 0 else "running step 3 of 7",
            "actionResult": "successful", "productVersion": "10.0.19045",
            "packageVersion": str(i % 20 + 1), "modificationTime": "2024-05-17 12:34:56",
            "actionSequence": -1, "productId": product, "productType": ptype, "clientId": client,
            "type": "ProductOnClient", "ident": f"{product};{ptype};{client}",
        })
    return maps


def timed(fn):
    start = time.perf_counter()
    result = fn()
    seconds = time.perf_counter() - start
    del result  # freed after the clock stopped, as on our side
    return seconds


def spread(times):
    return f"{min(times) * 1000:8.1f} / {statistics.median(times) * 1000:8.1f} / {max(times) * 1000:8.1f} ms"


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/bench/decode_rounds"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    value = rpc_result()
    raw = msgpack.packb(value, use_bin_type=True)
    packed = lz4.frame.compress(raw)
    text = json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()
    objects = lz4.frame.compress(msgpack.packb(wire_maps(), use_bin_type=True))
    # No large structure stays alive while the decoders run (the collector
    # would walk it); the encoders get theirs back afterwards.
    value = None
    python = {
        "msgpack_lz4": lambda: msgpack.unpackb(lz4.frame.decompress(packed), raw=False),
        "json": lambda: json.loads(text),
        "objects": lambda: msgpack.unpackb(lz4.frame.decompress(objects), raw=False),
        "encode_msgpack_lz4": lambda: lz4.frame.compress(msgpack.packb(value, use_bin_type=True)),
        "encode_json": lambda: json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode(),
    }
    with tempfile.TemporaryDirectory() as tmp:
        for name, data in (("rpc.msgpack.lz4", packed), ("rpc.json", text),
                           ("objects.msgpack.lz4", objects)):
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(data)
        worker = subprocess.Popen([binary, tmp], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)

        def ours(command):
            worker.stdin.write(command + "\n")
            worker.stdin.flush()
            return float(worker.stdout.readline())

        print(f"data: {len(raw) / 1e6:.1f} MB MessagePack ({len(packed) / 1e6:.1f} MB as LZ4 frame), "
              f"{len(text) / 1e6:.1f} MB JSON, {len(objects) / 1e6:.2f} MB of 100,000 wire maps; "
              f"{rounds} alternated rounds")
        for name, fn in python.items():
            if name.startswith("encode") and value is None:
                value = msgpack.unpackb(raw, raw=False)
            ours(name)  # one warm-up round each side
            timed(fn)
            mine, theirs = [], []
            for _ in range(rounds):
                mine.append(ours(name))
                theirs.append(timed(fn))
            ratio_med = statistics.median(theirs) / statistics.median(mine)
            ratio_min = min(theirs) / min(mine)
            print(f"{name:18s} ours   min/median/max {spread(mine)}")
            print(f"{'':18s} python min/median/max {spread(theirs)}")
            print(f"{'':18s} ratio (python/ours) median {ratio_med:.2f}, min {ratio_min:.2f}")
        print(f"objects: {ours('bytes'):.0f} bytes held per object")
        worker.stdin.close()
        worker.wait()


if __name__ == "__main__":
    main()
