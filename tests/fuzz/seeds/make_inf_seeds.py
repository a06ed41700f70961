#!/usr/bin/env python3
"""Writes the seeds of the INF parser fuzz target into inf/: small files that reach each rule of
the reader (comments, continuation, headers and their limits, quoting, marks, NUL, merged
sections, string expansion). The real driver INF files of the shared corpus are further seeds,
read from there (see tests/fuzz/fuzz.cmake and scripts/fuzz), never copied here.
"""
import os

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "inf")

STRINGS = (b'[Strings]\nName = "Intel"\nLoop = "%Name%"\nPct = 100%\n'
           b'[Version]\nClassGuid = {4d36e972-e325-11ce-bfc1-08002be10318}\nLayoutFile = layout.inf\n'
           b'Provider = %Name% %11% %% %loop% 50%\n')

SEEDS = {
    "fields.inf": b'[s]\nKey = "a,b" , c ; note\nx = "a;b"\na, b,\nk=\n"k=1" = v\nk = "a""b"\nk = ""\n',
    "continuation.inf": b'[s]\na,\\\n  b\nc,\\\n\nd = e \\\n f ; x\\\ng,\\',
    "hash_comments.inf": b'[s]\n# x\na # b\nc,\\\nd\n',
    "headers.inf": b'k=v\n[a]b]\n[ Foo ]\n  [x] ; c\n[version]\n[Version]\nz=1\n',
    "header_257.inf": b'[' + b'n' * 255 + b']\nk=v\n',
    "header_258.inf": b'[' + b'n' * 256 + b']\nk=v\n',
    "header_open.inf": b'[a]\nk=v\n  [abc\n',
    "header_trailing.inf": b'[a] x\n',
    "header_empty.inf": b'[]\n',
    "empty_key.inf": b'[s]\na=1\n=v\n',
    "strings.inf": STRINGS,
    "utf16.inf": b'\xff\xfe' + STRINGS.decode('ascii').replace('\n', '\r\n').encode('utf-16-le'),
    "utf16_no_mark.inf": STRINGS.decode('ascii').encode('utf-16-le'),
    "utf8_mark.inf": b'\xef\xbb\xbf' + STRINGS,
    "nul.inf": b'[s]\nk = v\0junk\n\0\n',
    "cr.inf": b'[s]\r\na\rb = c\r\r\n',
    "mark_only.inf": b'\xff\xfe',
    "long_line.inf": b'[s]\nk = ' + b'x' * 5000 + b'\n',
}

os.makedirs(HERE, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
