#!/usr/bin/env python3
"""Writes the seed blobs of the error-blob fuzz target into error_blob/.

A blob is the version byte 1, then records: u32 code, u32 tag low, u32 tag high (little-endian),
the UTF-8 message with its NUL, fields (8-bit name with NUL, type byte, value) and a 0 byte ending
the fields; a code of 0 ends the list. Values: 'N' 8 bytes little-endian signed, 'W' UTF-8 with
NUL, 'A' 8-bit with NUL.

valid_chain.bin is also read by the error tests, which check what it decodes to: keep the two in
step when it changes.
"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "error_blob")


def record(code, tag, message, fields=()):
    out = struct.pack("<III", code, tag & 0xFFFFFFFF, tag >> 32)
    out += message.encode("utf-8") + b"\0"
    for name, kind, value in fields:
        out += name + b"\0" + kind
        if kind == b"N":
            out += struct.pack("<q", value)
        elif kind == b"W":
            out += value.encode("utf-8") + b"\0"
        else:
            out += value + b"\0"
    return out + b"\0"


def blob(*records, end=True):
    return b"\x01" + b"".join(records) + (struct.pack("<I", 0) if end else b"")


CHAIN = blob(
    record(0x1D019D, 0x0123456789ABCDEF, "Failed to open directory 'System32\\config'.",
           [(b"size", b"N", -2), (b"path", b"W", "caf\u00e9 \u20ac"), (b"host", b"A", b"srv")]),
    record(0x40001, 0x1122334455667788, "", [(b"attempts", b"N", 0x7FFFFFFFFFFFFFFF)]),
    record(0xFFF1, 0xBD28FDBD64EDB8CD, "No such file or directory",
           [(b"ab", b"A", b"x"), (b"name", b"W", "\u00e9")]),
)

SEEDS = {
    "valid_chain.bin": CHAIN,
    "valid_one_record.bin": blob(record(0x40001, 1, "Error occurred while reading the file.")),
    "valid_no_end_code.bin": blob(record(5, 2, "a"), record(6, 3, "b"), end=False),
    "version_only.bin": b"\x01",
    "wrong_version.bin": b"\x02" + CHAIN[1:],
    "truncated_in_head.bin": CHAIN[:9],
    "truncated_in_message.bin": CHAIN[:20],
    "truncated_in_number.bin": CHAIN[:CHAIN.index(b"size\0N") + 9],
    "truncated_in_wide.bin": CHAIN[:CHAIN.index(b"path\0W") + 9],
    "unknown_type_second_record.bin": blob(record(7, 7, "first"),
                                           record(8, 8, "second", [(b"x", b"Q", b"")])),
    "invalid_utf8_message.bin": blob(record(9, 9, "") [:-2] + b"\xc3\0\0"),
    "four_byte_utf8_value.bin": blob(record(10, 10, "m", [(b"w", b"W", "\U0001F600")])),
    "comma_in_name.bin": blob(record(11, 11, "m", [(b"a,b", b"A", b"v"), (b"c", b"N", 3)])),
}


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
