#!/usr/bin/python3
"""Times the coding benchmarks against their Python counterparts on the same bytes.

Usage: bench/coding_compare.py [path/to/coding_bench]
Writes the data to a temporary directory, times python3-msgpack + python3-lz4
and Python's json on it, runs the C++ benchmark on the same files and prints
the ratios (Python time / our time; above 1 means we are faster).
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import lz4.frame
import msgpack


def generate():
    result = []
    for i in range(50000):
        result.append({
            "type": "ProductOnClient", "productId": f"product-{i % 977}",
            "productType": "LocalbootProduct", "clientId": f"client{i}.example.org",
            "installationStatus": "installed" if i % 3 else "not_installed",
            "actionRequest": "none", "actionProgress": "", "actionResult": "successful",
            "lastAction": "setup", "productVersion": f"1.2.{i % 50}",
            "packageVersion": f"{i % 9}", "modificationTime": "2024-05-17 09:03:07",
            "actionSequence": -1, "targetConfiguration": "installed",
            "ident": f"product-{i % 977};LocalbootProduct;client{i}.example.org",
            "values": [i, i * 7, -i, 1.5 * i], "flag": i % 2 == 0, "note": None,
        })
    return {"jsonrpc": "2.0", "id": 1, "result": result, "error": None}


def best(fn, rounds=7):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times) * 1000


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/bench/coding_bench"
    value = generate()
    raw = msgpack.packb(value, use_bin_type=True)
    packed = lz4.frame.compress(raw)
    text = json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()
    python = {
        "BM_DecodeLz4Msgpack": best(lambda: msgpack.unpackb(lz4.frame.decompress(packed), raw=False)),
        "BM_EncodeMsgpackLz4": best(lambda: lz4.frame.compress(msgpack.packb(value, use_bin_type=True))),
        "BM_JsonDecode": best(lambda: json.loads(text)),
        "BM_JsonEncode": best(lambda: json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()),
    }
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "rpc.msgpack.lz4"), "wb") as f:
            f.write(packed)
        with open(os.path.join(tmp, "rpc.json"), "wb") as f:
            f.write(text)
        out = subprocess.run([binary, "--benchmark_format=json"], capture_output=True, check=True,
                             env=dict(os.environ, ZORV_BENCH_DATA=tmp)).stdout
    ours = {b["name"].split("/")[0]: b["real_time"] for b in json.loads(out)["benchmarks"]}
    print(f"data: {len(raw) / 1e6:.1f} MB MessagePack ({len(packed) / 1e6:.1f} MB as LZ4 frame), "
          f"{len(text) / 1e6:.1f} MB JSON")
    for name, py_ms in python.items():
        print(f"{name:22s} ours {ours[name]:8.1f} ms  python {py_ms:8.1f} ms  ratio {py_ms / ours[name]:5.2f}")


if __name__ == "__main__":
    main()
