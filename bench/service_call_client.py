#!/usr/bin/python3
"""The reference client of service_jsonrpc_bench: one JSON-RPC call as a plain
Python program would make it (http.client + lz4.frame + msgpack).

Usage: service_call_client.py URL CA_FILE dicts|slots
The connection is opened before the clock; the clock covers request, body,
decompression and decoding (dicts), and with "slots" also building one
__slots__ object per record with a regular-expression check of its ids.
Prints "seconds peak_rss_kib records".
"""
import http.client
import json
import re
import resource
import ssl
import sys
import time
import urllib.parse

import lz4.frame
import msgpack

PRODUCT_ID = re.compile(r"^[a-z0-9-_\.]{1,128}$")
HOST_ID = re.compile(r"^[a-z0-9][a-z0-9\-]{0,62}(\.[a-z0-9][a-z0-9\-]{0,62}){2,}$")


class ProductOnClient:
    __slots__ = ("productId", "productType", "clientId", "installationStatus", "actionRequest",
                 "productVersion", "packageVersion")

    def __init__(self, record):
        product_id = record["productId"].lower()
        client_id = record["clientId"].lower()
        if not PRODUCT_ID.match(product_id):
            raise ValueError(f"Bad product id: {product_id!r}")
        if not HOST_ID.match(client_id):
            raise ValueError(f"Bad host id: {client_id!r}")
        self.productId = product_id
        self.productType = record["productType"]
        self.clientId = client_id
        self.installationStatus = record.get("installationStatus")
        self.actionRequest = record.get("actionRequest")
        self.productVersion = record.get("productVersion")
        self.packageVersion = record.get("packageVersion")


def main():
    url, ca_file, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    parts = urllib.parse.urlsplit(url)
    context = ssl.create_default_context(cafile=ca_file)
    conn = http.client.HTTPSConnection(parts.hostname, parts.port, context=context)
    conn.connect()
    request = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "bench_big", "params": []})
    headers = {"Content-Type": "application/json", "Accept": "application/msgpack",
               "Accept-Encoding": "lz4"}
    start = time.perf_counter()
    conn.request("POST", "/rpc", body=request, headers=headers)
    response = conn.getresponse()
    body = response.read()
    if response.getheader("Content-Encoding") == "lz4":
        body = lz4.frame.decompress(body)
    result = msgpack.unpackb(body, raw=False)["result"]
    if mode == "slots":
        result = [ProductOnClient(r) for r in result]
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"{seconds:.6f} {peak} {len(result)}")


if __name__ == "__main__":
    main()
