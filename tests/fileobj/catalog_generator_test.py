#!/usr/bin/env python3
"""The catalog generator: the exact bytes it writes for a small table, and its refusal of every
kind of bad table (exit status 1, a message naming the line, no output written).

Usage: catalog_generator_test.py cmake/make_catalog.py
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

GENERATOR = None


def run(table_text, count=4):
    """(exit status, stderr, catalog bytes or None, header text or None). A count of None leaves
    the count to the table."""
    with tempfile.TemporaryDirectory() as work:
        table = os.path.join(work, 'messages.txt')
        catalog = os.path.join(work, 'out', 'catalog.msg')
        header = os.path.join(work, 'out', 'ids.h')
        with open(table, 'w', encoding='utf-8') as f:
            f.write(table_text)
        count_args = [] if count is None else ['--count', str(count)]
        result = subprocess.run([sys.executable, GENERATOR, '--table', table, *count_args,
                                 '--catalog', catalog, '--header', header],
                                capture_output=True, text=True)
        catalog_bytes = open(catalog, 'rb').read() if os.path.exists(catalog) else None
        header_text = open(header).read() if os.path.exists(header) else None
        return result.returncode, result.stderr, catalog_bytes, header_text


class GoodTable(unittest.TestCase):
    def test_layout_of_a_small_catalog(self):
        status, _, catalog, header = run('# comment\n\n'
                                         '2 u16 Second "b\\n\\"q\\"\\\\"\n'
                                         '0 8bit Zero "1"\n'
                                         '3 u16 - "b\\n\\"q\\"\\\\"\n')
        self.assertEqual(status, 0)
        # UTF-16 texts first: "" (for the unlisted entry 1) at 0, the shared text at 2; the 8-bit
        # text after them.
        shared = 'b\n"q"\\'.encode('utf-16-le') + b'\0\0'
        area = b'\0\0' + shared + b'1\0'
        expected = struct.pack('<II4I', 4, len(area), 2 + len(shared), 0, 2, 2) + area
        self.assertEqual(catalog, expected)
        self.assertIn('constexpr uint32_t kCount = 4;', header)
        self.assertIn('constexpr uint32_t kSecond = 2;', header)
        self.assertIn('constexpr uint32_t kZero = 0;', header)
        self.assertIn('kEightBitEntries[] = {0};', header)

    def test_non_ascii_utf16_text(self):
        status, _, catalog, _ = run('1 u16 - "caf\u00e9 \U0001f600"\n', count=2)
        self.assertEqual(status, 0)
        text = 'caf\u00e9 \U0001f600'.encode('utf-16-le') + b'\0\0'
        self.assertEqual(catalog[16:], b'\0\0' + text)


    def test_the_tables_count_line_gives_the_count(self):
        status, _, catalog, header = run('count 3\n2 u16 A "x"\n', count=None)
        self.assertEqual(status, 0)
        self.assertEqual(struct.unpack_from('<I', catalog)[0], 3)
        self.assertIn('constexpr uint32_t kCount = 3;', header)


class BadTable(unittest.TestCase):
    CASES = {
        'duplicate index': '1 u16 A "x"\n1 u16 B "y"\n',  # reported on the second of them
        'duplicate name': '1 u16 A "x"\n2 u16 A "y"\n',
        'index out of range': '4 u16 A "x"\n',
        'negative index': '-1 u16 A "x"\n',
        'unknown kind': '1 utf8 A "x"\n',
        'missing quotes': '1 u16 A x\n',
        'unterminated text': '1 u16 A "x\n',
        'text after the quotes': '1 u16 A "x" y\n',
        'unescaped quote': '1 u16 A "x"y"\n',
        'unknown escape': '1 u16 A "x\\t"\n',
        'trailing backslash': '1 u16 A "x\\"\n',
        'control character': '1 u16 A "x\ty"\n',
        'bad name': '1 u16 1A "x"\n',
        'missing name': '1 u16 "x"\n',
        'non-ASCII 8-bit text': '1 8bit A "\u00e9"\n',
        'leading blank': ' 1 u16 A "x"\n',
    }

    def test_each_bad_table_fails_without_output(self):
        for fault, table in self.CASES.items():
            with self.subTest(fault):
                status, stderr, catalog, header = run('0 u16 Good "ok"\n' + table)
                self.assertEqual(status, 1)
                line = 3 if fault.startswith('duplicate') else 2
                self.assertIn(f'line {line}:', stderr)
                self.assertIsNone(catalog)
                self.assertIsNone(header)

    def test_a_missing_or_exceeded_count_line_fails_without_output(self):
        for table in ('0 u16 A "x"\n', 'count 1\n1 u16 A "x"\n'):
            with self.subTest(table):
                status, stderr, catalog, header = run(table, count=None)
                self.assertEqual(status, 1)
                self.assertTrue(stderr)
                self.assertIsNone(catalog)
                self.assertIsNone(header)

    def test_invalid_utf8_table_fails(self):
        with tempfile.TemporaryDirectory() as work:
            table = os.path.join(work, 'messages.txt')
            with open(table, 'wb') as f:
                f.write(b'1 u16 A "\xff"\n')
            result = subprocess.run([sys.executable, GENERATOR, '--table', table, '--count', '4',
                                     '--catalog', os.path.join(work, 'c'), '--header',
                                     os.path.join(work, 'h')], capture_output=True)
            self.assertEqual(result.returncode, 1)
            self.assertFalse(os.path.exists(os.path.join(work, 'c')))


if __name__ == '__main__':
    GENERATOR = sys.argv.pop(1)
    unittest.main()
