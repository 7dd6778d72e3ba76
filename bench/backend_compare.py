#!/usr/bin/python3
"""Inserts 100,000 ProductOnClient records and reads them back through the
backend stack (extended operations over the in-memory store) and through a
dict-based store written in Python, round by round in alternation.

Usage: PYTHONPATH=build/python bench/backend_compare.py [rounds]
Each side inserts the same records in one createObjects call (the Python
store without any coercion), then reads every record back with a filter that
all records pass and reads the records of 100 clients (a tenth) by clientId.
Prints min/median/max seconds per side, each phase's medians, and the ratio
of the medians (Python time / our time; above 1 means the stack is faster).
"""
import statistics
import sys
import time

import zorv

CLIENTS = 1000
PRODUCTS = 100
READ_CLIENTS = [f"client{i}.example.org" for i in range(0, CLIENTS, CLIENTS // 100)]


def records():
    out = []
    for c in range(CLIENTS):
        for p in range(PRODUCTS):
            out.append({
                "type": "ProductOnClient", "productId": f"product-{p}",
                "productType": "LocalbootProduct", "clientId": f"client{c}.example.org",
                "installationStatus": "installed", "actionRequest": "none",
                "actionProgress": "", "actionResult": "successful", "lastAction": "setup",
                "productVersion": f"1.{p % 7}", "packageVersion": str(c % 5),
                "modificationTime": "2024-05-17 09:03:07", "actionSequence": -1,
                "targetConfiguration": "installed",
            })
    return out


class DictStore:
    """What a script would otherwise write: records by (productId, clientId)."""

    def __init__(self):
        self.records = {}

    def productOnClient_createObjects(self, objs):
        for o in objs:
            self.records[(o["productId"], o["clientId"])] = dict(o)
        return []

    def productOnClient_getObjects(self, **flt):
        return [dict(r) for r in self.records.values()
                if all(r.get(k) == v for k, v in flt.items())]


def stack():
    store = zorv.MemoryBackend(depotId="depot.example.org")
    ext = zorv.ExtendedConfigDataBackend(store)
    store._setContext(ext)
    return ext


def run(backend, data, phases):
    t0 = time.perf_counter()
    backend.productOnClient_createObjects(data)
    t1 = time.perf_counter()
    everything = backend.productOnClient_getObjects(productType="LocalbootProduct")
    t2 = time.perf_counter()
    some = [backend.productOnClient_getObjects(clientId=c) for c in READ_CLIENTS]
    t3 = time.perf_counter()
    assert len(everything) == CLIENTS * PRODUCTS
    assert sum(len(s) for s in some) == len(READ_CLIENTS) * PRODUCTS
    phases.append((t1 - t0, t2 - t1, t3 - t2))
    return t3 - t0


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    data = records()
    ours, theirs = [], []
    phases = {"stack": [], "dict": []}
    for r in range(rounds):
        # Alternate which side goes first.
        sides = [("stack", stack), ("dict", DictStore)]
        if r % 2:
            sides.reverse()
        for name, make in sides:
            t = run(make(), data, phases[name])
            (ours if name == "stack" else theirs).append(t)
    def line(name, times):
        return f"{name:>6}: min {min(times):.3f} s  median {statistics.median(times):.3f} s  max {max(times):.3f} s"
    print(line("stack", ours))
    print(line("dict", theirs))
    for name, p in phases.items():
        insert, read_all, filtered = (statistics.median(x) for x in zip(*p))
        print(f"{name:>6} phases (medians): insert {insert:.3f} s  read all {read_all:.3f} s  "
              f"{len(READ_CLIENTS)} filtered reads {filtered:.3f} s")
    print(f"ratio (dict / stack, medians): {statistics.median(theirs) / statistics.median(ours):.2f}")


if __name__ == "__main__":
    main()
