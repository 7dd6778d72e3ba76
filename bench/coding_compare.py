#!/usr/bin/python3
"""The coding data set (a 22-26 MB JSON-RPC result) and its comparison with Python.

Usage: /usr/bin/python3 bench/coding_compare.py [path/to/decode_rounds]
Runs decode_compare.py: ours against python3-msgpack + python3-lz4 and
Python's json on the same bytes, alternating round by round (coding_bench,
a Google Benchmark program, times our side alone).
"""
import sys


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


def main():
    # The comparison itself alternates the two sides round by round; it lives
    # in decode_compare.py (which takes its data from generate() above).
    import decode_compare
    sys.argv = [sys.argv[0], sys.argv[1] if len(sys.argv) > 1 else "build/bench/decode_rounds"]
    decode_compare.main()


if __name__ == "__main__":
    main()
