#!/usr/bin/env python3
"""The candidate ranks that the driver matching must give for the real INF files of the corpus.

For every file whose facts.tsv row lists hardware IDs, a device is made of those IDs (in the row's
order) and matched on x86 and x86_64 against Windows 5.1, 5.2 and 6.1. For each combination this
prints one line:

    file <TAB> platform <TAB> major.minor <TAB> rank,rank,...   (empty when nothing matches)

The reading of the files is a small scan of its own: lines end at LF (a CR before it is dropped),
a ';' starts a comment, a '\\' at the end joins the next line, a line starting with '[' is a
section header, keys end at the first '=' outside quotes and fields are split at ',' outside
quotes and trimmed of blanks and one quotation mark at each end. Only files with the UTF-16LE mark
are decoded; all others are read byte by byte.

Ranks: rank = n * level + k (+ n when the ID stands in a compatible-ID field), n the number of the
device's IDs, k the index of the matching ID, level 0 to 3 for a models section decorated with
platform, major and minor, platform and major, platform alone, or (x86 only) undecorated.
"""
import csv
import os
import sys

PLATFORMS = {1: "NTX86", 3: "NTAMD64"}
VERSIONS = [(5, 1), (5, 2), (6, 1)]


def read_text(path):
    data = open(path, "rb").read()
    if data[:2] == b"\xff\xfe":
        text = data[2:].decode("utf-16-le", errors="replace")
    else:
        text = data.decode("latin-1")
    return text


def split_outside_quotes(text, separator):
    pieces, current, quoted = [], "", False
    for ch in text:
        if ch == '"':
            quoted = not quoted
        if ch == separator and not quoted:
            pieces.append(current)
            current = ""
        else:
            current += ch
    pieces.append(current)
    return pieces


def trim(piece):
    piece = piece.strip(" \t\r\v\f")
    if piece.startswith('"'):
        piece = piece[1:]
    if len(piece) > 1 and piece.endswith('"'):
        piece = piece[:-1]
    return piece


def read_sections(path):
    """Upper-cased section name -> list of (key, fields)."""
    sections, order = {}, []
    current = None
    pending = ""
    for raw in read_text(path).split("\n"):
        line = raw[:-1] if raw.endswith("\r") else raw
        line = line.split("\0")[0]
        line = line.lstrip(" \t")
        if ";" in line:
            line = line[: line.index(";")]
        line = line.rstrip(" \t\r")
        if pending:
            line = pending + line
            pending = ""
        if line.endswith("\\"):
            pending = line[:-1]
            continue
        if not line:
            continue
        if line.startswith("["):
            if "]" not in line:
                continue
            name = line[1 : line.rindex("]")].upper()
            if name not in sections:
                sections[name] = []
                order.append(name)
            current = sections[name]
            continue
        if current is None:
            continue
        parts = split_outside_quotes(line, "=")
        if len(parts) > 1:
            key = trim(parts[0])
            values = "=".join(parts[1:])
        else:
            key, values = "", line
        current.append((key, [trim(f) for f in split_outside_quotes(values, ",")]))
    return sections


def decorated(sections, base, platform, version, mode):
    """(section name, level) of the best form of base, or None. mode: 'install', 'models'."""
    arch = PLATFORMS[platform]
    allow_nt = mode == "install" or platform == 1
    found, nt_seen, best_minor = {}, False, 0
    for name in sorted(sections):
        if name != base and not name.startswith(base + "."):
            continue
        pieces = name[len(base) + 1 :].split(".") if name != base and name != base + "." else []
        ok = True
        for i, piece in enumerate(pieces):
            if i == 0:
                nt_seen = nt_seen or piece.startswith("NT")
                ok = piece == arch or (allow_nt and piece == "NT")
            elif i == 1:
                ok = piece.isdigit() and int(piece) == version[0]
            elif i == 2:
                ok = piece.isdigit() and best_minor <= int(piece) <= version[1]
                if ok:
                    best_minor = int(piece)
            if not ok:
                break
        if ok:
            found[1 + len(pieces)] = name
    longer = sorted(p for p in found if p >= 4)
    if longer:
        return found[longer[0]], 0
    for parts, level in ((3, 1), (2, 2)):
        if parts in found:
            return found[parts], level
    if mode == "models" and platform != 1:
        return None
    if mode == "install" and nt_seen:
        return None
    return (found[1], 3) if 1 in found else None


def has_install(sections, name, platform):
    return name != "" and any(
        n in sections for n in (name, name + ".NT", name + "." + PLATFORMS[platform]))


def ranks(sections, ids, platform, version):
    version_entries = dict((k.upper(), f) for k, f in sections.get("VERSION", []))
    if version_entries.get("SIGNATURE", [""])[0].upper() == "$WINDOWS 95$":
        return set()
    n = len(ids)
    found = set()
    for _, fields in sections.get("MANUFACTURER", []):
        models = decorated(sections, fields[0].upper(), platform, version, "models")
        if models is None:
            continue
        name, level = models
        for _, line in sections[name]:
            if len(line) < 2 or not has_install(sections, line[0].upper(), platform):
                continue
            if decorated(sections, line[0].upper(), platform, version, "install") is None:
                continue
            for j, field in enumerate(line[1:], start=1):
                for k, device_id in enumerate(ids):
                    if device_id and device_id.upper() == field.upper():
                        found.add(n * level + k + (n if j != 1 else 0))
    return found


def main(corpus):
    with open(os.path.join(corpus, "facts.tsv"), newline="", encoding="utf-8") as facts:
        for row in csv.DictReader(facts, delimiter="\t"):
            if not row["hardware_ids"]:
                continue
            ids = row["hardware_ids"].split(";")
            sections = read_sections(os.path.join(corpus, row["file"]))
            for platform in PLATFORMS:
                for version in VERSIONS:
                    found = ",".join(str(r) for r in sorted(ranks(sections, ids, platform, version)))
                    print("%s\t%d\t%d.%d\t%s" % (row["file"], platform, version[0], version[1], found))


if __name__ == "__main__":
    main(sys.argv[1])
