#!/usr/bin/env python3
"""Writes the seeds of the restore fuzz target into restore_stream/.

A seed is a flags byte (bit 0: skip times; bit 1: answer "keep" to the final question), then
streams: a type byte, a u16 little-endian length and the stream's bytes. The stream payloads are
those of a backup: 1 attribute word, 2 Windows backup stream (WIN32_STREAM_ID headers), 4 content,
5 times, 6 POSIX record, 7 extended-attribute records.
"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "restore_stream")


def stream(kind, payload):
    return struct.pack("<BH", kind, len(payload)) + payload


def seed(flags, *streams):
    return bytes([flags]) + b"".join(streams)


def posix(kind, mode, rest=b"", size=None):
    size = 20 + len(rest) if size is None else size
    return struct.pack("<IIIII", size, kind, 1000, 2000, mode) + rest


def link_rest(target, terminator=b"\0\0"):
    units = target.encode("utf-16-le")
    return struct.pack("<H", len(target)) + units + terminator


def xattr(name, value, name_length=None, value_size=None):
    name_bytes = name.encode() + b"\0"
    n = len(name_bytes) if name_length is None else name_length
    s = len(value) if value_size is None else value_size
    return struct.pack("<HQ", n, s) + name_bytes + value


def win32(stream_id, data, name=b""):
    return struct.pack("<IIQI", stream_id, 0, len(data), len(name)) + name + data


def sparse(offset, data):
    return struct.pack("<IIQI", 9, 0, 8 + len(data), 0) + struct.pack("<Q", offset) + data


SEEDS = {
    "regular_file": seed(0, stream(1, struct.pack("<I", 0)), stream(4, b"content"),
                         stream(5, struct.pack("<QQ", 1614834367123, 0)),
                         stream(6, posix(0, 0o100644)),
                         stream(7, xattr("user.a", b"abc") + xattr("user.empty", b""))),
    "skip_times_keep": seed(3, stream(5, struct.pack("<QQ", 0, 5000)), stream(4, b"x"),
                            stream(6, posix(0, 0o100600))),
    "directory": seed(0, stream(1, struct.pack("<I", 0x10)), stream(6, posix(128, 0o40755)),
                      stream(7, xattr("user.dir", b"1"))),
    "symlink": seed(0, stream(6, posix(5, 0o120777, link_rest("../target"))),
                    stream(5, struct.pack("<QQ", 1000, 0))),
    "device": seed(0, stream(6, posix(1, 0o20640, struct.pack("<II", 1, 3)))),
    "fifo": seed(0, stream(6, posix(3, 0o10600)), stream(3, b"")),
    "win32_sparse": seed(0, stream(2, sparse(1048576, b"\x01" * 64) + sparse(2097152, b""))),
    "win32_data_and_named": seed(0, stream(2, win32(4, b"xyz", b":a$D") + win32(1, b"hello"))),
    "posix_head_short": seed(0, stream(6, posix(0, 0)[:12])),
    "posix_size_beyond": seed(0, stream(6, posix(0, 0, b"", size=64))),
    "link_without_terminator": seed(0, stream(6, posix(5, 0, link_rest("abc", b"x\0")))),
    "device_rest_short": seed(0, stream(6, posix(2, 0, b"\1\0\0\0"))),
    "xattr_name_length_0": seed(0, stream(4, b"x"), stream(7, xattr("user.a", b"abc", 0))),
    "xattr_value_beyond": seed(0, stream(4, b"x"), stream(7, xattr("user.a", b"abc", None, 9))),
    "xattr_value_huge": seed(0, stream(7, xattr("user.a", b"", None, 1 << 40))),
    "win32_short_header": seed(0, stream(2, sparse(0, b"ab") + b"\0" * 12)),
    "win32_backwards": seed(0, stream(2, sparse(100, b"abcd") + sparse(102, b"x"))),
}


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(HERE, name + ".bin"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
