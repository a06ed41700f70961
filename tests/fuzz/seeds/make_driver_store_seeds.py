#!/usr/bin/env python3
"""Writes the seeds of the driver-store fuzz target into driver_store/, made by the index writer of
the driver-store tests: a found name with its folder, a chain of three names in one bucket, a
chain that loops, and records without their terminator. Each seed is a u16 little-endian length,
infpub.dat and infstor.dat."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "inf", "fixtures"))
import driver_store  # noqa: E402

OUT = os.path.join(HERE, "driver_store")

SEEDS = {
    "found": {"entries": [{"name": "oem1.inf", "refs": [0]}],
              "records": [{"text": "oem1.inf_x86_neutral_0c2b"}]},
    "chain": {"entries": [{"name": "abc.inf", "refs": ["none", 0]}, {"name": "bca.inf", "refs": [1]},
                          {"name": "cab.inf", "refs": [{"raw": 4000}, 2]}],
              "records": [{"text": "first"}, {"text": "second"}, {"text": "third"}]},
    "loop": {"entries": [{"name": "abc.inf", "refs": [0]}, {"name": "bca.inf", "next": 2052}],
             "records": [{"text": "p"}]},
    "unterminated": {"entries": [{"name": "oem1.inf", "refs": [0, 1]}],
                     "records": [{"text": "x" * 1030}, {"text": "cut", "unterminated": True}]},
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, spec in SEEDS.items():
        pub, stor, _ = driver_store.build(spec)
        with open(os.path.join(OUT, name + ".bin"), "wb") as out:
            out.write(struct.pack("<H", len(pub)) + pub + stor)


if __name__ == "__main__":
    main()
