#!/usr/bin/env python3
"""Fixtures of the resource tests, made from the built catalog and the other archive members.

Writes into OUT_DIR:
  test_resources.zip   the library's four members, then the catalog variants below as members of
                       their own, a stored member, a member whose deflate data is damaged
                       (corrupt.bin) and one whose stated size exceeds its data (short.bin);
  lib_<variant>.zip    the library's archive with halvane.msg replaced by a catalog variant;
  *.elf                small ELF files that carry test_resources.zip in a section .zip, well
                       formed (both classes, extended section numbering) or damaged.

Usage: make_resource_fixtures.py OUT_DIR halvane.msg NAME=FILE...  (the other library members)
"""

import os
import struct
import sys
import zipfile
import zlib

HEADER = 8  # u32 count, u32 text size


def catalog_parts(catalog):
    count, text_size = struct.unpack_from('<II', catalog)
    offsets = list(struct.unpack_from(f'<{count}I', catalog, HEADER))
    text = catalog[HEADER + 4 * count:HEADER + 4 * count + text_size]
    return count, offsets, text


def pack_catalog(count, offsets, text):
    return struct.pack(f'<II{len(offsets)}I', count, len(text), *offsets) + text


def catalog_variants(catalog):
    """{member name: bytes}; the comment says what each one shows."""
    count, offsets, text = catalog_parts(catalog)
    table_end = HEADER + 4 * count
    variants = {}
    # Count fields one off the contract.
    variants['count1242.msg'] = struct.pack('<I', 1242) + catalog[4:]
    variants['count1244.msg'] = struct.pack('<I', 1244) + catalog[4:]
    # Cut inside the offsets and inside the text area.
    variants['cut_offsets.msg'] = catalog[:HEADER + 4 * 600]
    variants['cut_text.msg'] = catalog[:table_end + len(text) - 100]
    # Bytes after the text area are not part of the catalog.
    variants['extra_bytes.msg'] = catalog + b'bytes after the text area\0\0'
    # An offset at the end of the text area.
    bad = list(offsets)
    bad[518] = len(text)
    variants['bad_offset.msg'] = pack_catalog(count, bad, text)
    # The last text (an 8-bit one) without its NUL inside the text area.
    assert text.endswith(b'1\0'), 'the 8-bit "1" is expected to be the last text'
    variants['no_terminator.msg'] = pack_catalog(count, offsets, text[:-1])
    # A UTF-16 entry at an odd offset.
    odd = list(offsets)
    odd[518] += 1
    variants['odd_offset.msg'] = pack_catalog(count, odd, text)
    # A UTF-16 entry pointing at the 8-bit texts at the end: no 0 unit follows it.
    tail = list(offsets)
    tail[518] = len(text) - 3  # the 8-bit "" and "1" texts: 00 31 00
    assert text[-3:] == b'\x001\x00'
    variants['utf16_unterminated.msg'] = pack_catalog(count, tail, text)
    return variants


def deflate_raw(data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def patch_member(archive, name, patch):
    """Applies patch(bytes, data_offset, info) to the archive bytes of member `name`."""
    with zipfile.ZipFile(archive) as z:
        info = z.getinfo(name)
    with open(archive, 'rb') as f:
        data = bytearray(f.read())
    name_length, extra_length = struct.unpack_from('<HH', data, info.header_offset + 26)
    patch(data, info.header_offset + 30 + name_length + extra_length, info)
    with open(archive, 'wb') as f:
        f.write(data)


def damage_deflate(data, start, info):
    # Block type 3 is reserved: every inflater refuses the very first block.
    data[start] |= 0x07


def overstate_size(data, start, info):
    stated = info.file_size + 1000
    struct.pack_into('<I', data, info.header_offset + 22, stated)  # local header
    # The central directory entry of the member, found by its name.
    position = data.find(b'PK\x01\x02')
    while position >= 0:
        name_length = struct.unpack_from('<H', data, position + 28)[0]
        if data[position + 46:position + 46 + name_length] == info.filename.encode():
            struct.pack_into('<I', data, position + 24, stated)
            return
        position = data.find(b'PK\x01\x02', position + 4)
    raise SystemExit('central entry not found')


def write_archive(path, members, stored=()):
    with zipfile.ZipFile(path, 'w') as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if name in stored else zipfile.ZIP_DEFLATED
            z.writestr(info, data)


def elf(is_64, sections, overrides=None):
    """A relocatable ELF file with the given (name, type, data) sections and a .shstrtab."""
    overrides = overrides or {}
    names = b'\0'
    name_offsets = []
    for name, _, _ in sections:
        name_offsets.append(len(names))
        names += name.encode() + b'\0'
    shstrtab_name = len(names)
    names += b'.shstrtab\0'
    all_sections = list(sections) + [('.shstrtab', 3, names)]
    name_offsets.append(shstrtab_name)
    header_size = 64 if is_64 else 52
    entry_size = 64 if is_64 else 40
    body = bytearray()
    placed = []
    for _, _, data in all_sections:
        placed.append(header_size + len(body))
        body += data
    section_table = header_size + len(body)
    count = len(all_sections) + 1
    entries = [bytes(entry_size)]  # section 0
    for i, (name, kind, data) in enumerate(all_sections):
        fields = overrides.get(name, {})
        values = dict(name=name_offsets[i], type=kind, offset=placed[i], size=len(data), link=0)
        values.update(fields)
        if is_64:
            entries.append(struct.pack('<IIQQQQIIQQ', values['name'], values['type'], 0, 0,
                                       values['offset'], values['size'], values['link'], 0, 1, 0))
        else:
            entries.append(struct.pack('<IIIIIIIIII', values['name'], values['type'], 0, 0,
                                       values['offset'], values['size'], values['link'], 0, 1, 0))
    header = overrides.get('header', {})
    shnum = header.get('shnum', count)
    shstrndx = header.get('shstrndx', count - 1)
    if header.get('extended'):
        # The real count and name-table index live in section 0.
        section0 = bytearray(entries[0])
        if is_64:
            struct.pack_into('<Q', section0, 32, count)
            struct.pack_into('<I', section0, 40, count - 1)
        else:
            struct.pack_into('<I', section0, 20, count)
            struct.pack_into('<I', section0, 24, count - 1)
        entries[0] = bytes(section0)
        shnum, shstrndx = 0, 0xFFFF
    ident = b'\x7fELF' + bytes([2 if is_64 else 1, header.get('data', 1), 1]) + bytes(9)
    if is_64:
        ehdr = ident + struct.pack('<HHIQQQIHHHHHH', 1, 62, 1, 0, 0,
                                   header.get('shoff', section_table), 0, 64, 0, 0, entry_size,
                                   shnum, shstrndx)
    else:
        ehdr = ident + struct.pack('<HHIIIIIHHHHHH', 1, 3, 1, 0, 0,
                                   header.get('shoff', section_table), 0, 52, 0, 0, entry_size,
                                   shnum, shstrndx)
    return ehdr + bytes(body) + b''.join(entries)


def elf_fixtures(archive):
    sections = [('.note.first', 7, b'a section before the archive\0'), ('.zip', 1, archive)]
    good64 = elf(True, sections)
    fixtures = {
        'good32.elf': elf(False, sections),
        'good64.elf': good64,
        'extended64.elf': elf(True, sections, {'header': {'extended': True}}),
        'extended32.elf': elf(False, sections, {'header': {'extended': True}}),
        'big_endian.elf': elf(True, sections, {'header': {'data': 2}}),
        'truncated.elf': good64[:40],
        'table_past_end.elf': elf(True, sections, {'header': {'shoff': len(good64) - 10}}),
        'zip_past_end.elf': elf(True, sections, {'.zip': {'size': len(good64)}}),
        'zip_offset_wraps.elf': elf(True, sections,
                                    {'.zip': {'offset': 0xFFFFFFFFFFFFFFF0, 'size': 0x20}}),
        'name_table_index_out.elf': elf(True, sections, {'header': {'shstrndx': 9}}),
        'name_outside_table.elf': elf(True, sections, {'.zip': {'name': 0x7FFFFFFF}}),
        'zip_nobits.elf': elf(True, sections, {'.zip': {'type': 8}}),
        'no_zip.elf': elf(True, sections[:1]),
        'zip32_past_end.elf': elf(False, sections, {'.zip': {'size': 0xFFFFFF00}}),
    }
    return fixtures


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    out_dir, catalog_path = sys.argv[1], sys.argv[2]
    members = []
    for argument in sys.argv[3:]:
        name, _, path = argument.partition('=')
        with open(path, 'rb') as f:
            members.append((name, f.read()))
    with open(catalog_path, 'rb') as f:
        catalog = f.read()
    os.makedirs(out_dir, exist_ok=True)

    variants = catalog_variants(catalog)
    library_members = [('halvane.msg', catalog)] + members
    payload = bytes(range(256)) * 80
    test_archive = os.path.join(out_dir, 'test_resources.zip')
    write_archive(test_archive,
                  library_members + sorted(variants.items()) +
                  [('stored.bin', payload), ('corrupt.bin', payload), ('short.bin', payload)],
                  stored={'stored.bin'})
    patch_member(test_archive, 'corrupt.bin', damage_deflate)
    patch_member(test_archive, 'short.bin', overstate_size)

    for name, data in variants.items():
        write_archive(os.path.join(out_dir, 'lib_' + name.replace('.msg', '.zip')),
                      [('halvane.msg', data)] + members)

    with open(test_archive, 'rb') as f:
        archive = f.read()
    for name, data in elf_fixtures(archive).items():
        with open(os.path.join(out_dir, name), 'wb') as f:
            f.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main())
