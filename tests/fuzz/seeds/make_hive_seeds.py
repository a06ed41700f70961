#!/usr/bin/env python3
"""Writes the seed hives of the hive fuzz target into hive/, made by the registry fixture builder:
empty hives of minor versions 3 and 5, and small trees with li, lf, lh and ri lists, inline, cell
and big-data values and 8-bit and UTF-16 names."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "registry", "fixtures"))
import regf  # noqa: E402

OUT = os.path.join(HERE, "hive")


def tree(kind):
    values = [("", 1, "default\0".encode("utf-16-le")), ("dword", 4, b"\x01\0\0\0"),
              ("five", 3, b"12345"), ("\u00ebig", 1, b"x\0\0\0"), ("\u041a", 7, b"\0\0\0\0")]
    keys = {name: {} for name in ("alpha", "Beta", "gamma", "\u00dfharp", "\u041a\u043b")}
    keys["alpha"] = {"values": values, "keys": {"inner": {}}}
    return {"Parent": {"list": kind, "per_leaf": 2, "keys": keys}}


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {"empty3.hive": regf.build_hive(3), "empty5.hive": regf.build_hive(5)}
    for kind in ("li", "lf", "lh", "ri"):
        seeds["tree_%s.hive" % kind] = regf.build_hive(3 if kind in ("li", "lf") else 5, tree(kind))
    big = {"Big": {"values": [("big", 3, bytes(range(256)) * 80)]}}
    seeds["big_data3.hive"] = regf.build_hive(3, big)
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


main()
