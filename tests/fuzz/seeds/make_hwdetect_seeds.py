#!/usr/bin/env python3
"""Writes the seeds of the hardware-detection fuzz targets into dsdt/, dmi/ and pe_header/.

dsdt: tables compiled by iasl (acpica-tools) from the ASL below, plus a few hand-made bodies that
iasl would not write (an External opcode, a deep nesting, a multi-segment name).
dmi: the u16 structure count, then a structure table (BIOS Information, fillers, end of table).
pe_header: a DOS header with e_lfanew and the PE signature and file header, for each machine.
"""
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

ASL = {
    "devices": r'''
    Scope (\_SB) {
      Device (PCI0) {
        Name (_HID, EisaId ("PNP0A08"))
        Name (_CID, EisaId ("PNP0A03"))
        Name (_CRS, ResourceTemplate () { IO (Decode16, 0x0CF8, 0x0CF8, 1, 8) })
        OperationRegion (PCIC, PCI_Config, 0x40, 0x10)
        Field (PCIC, AnyAcc, NoLock, Preserve) { PAM0, 8 }
        Method (_STA) { Return (0x0F) }
        Device (LPC) { Device (RTC) { Name (_HID, EisaId ("PNP0B00")) } }
        Mutex (MTX0, 0)
      }
      Device (AC) { Name (_HID, "ACPI0003") }
      Name (BUF0, Buffer (4) { 1, 2, 3, 4 })
      CreateDWordField (BUF0, 0, DW0)
      Name (PKG0, Package () { One, "x" })
      PowerResource (PWR, 0, 0) { }
      ThermalZone (TZ0) { }
      Processor (CPU0, 1, 0x810, 6) {}
      Alias (AC, ACAL)
    }''',
    "stops": r'''
    Device (A) { Name (_HID, "AAAA0001") }
    Event (EVT0)
    If (One) { }''',
}


def table(body):
    header = b"DSDT" + struct.pack("<I", 36 + len(body)) + b"\x02\x00" + b"TEST  FIXTURE " + b"\x01\x00\x00\x00" + b"INTL" + b"\x00\x00\x00\x00"
    return header[:36].ljust(36, b" ") + body


def dsdt_seeds():
    seeds = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name, body in ASL.items():
            source = os.path.join(tmp, name + ".asl")
            with open(source, "w") as f:
                f.write('DefinitionBlock ("", "DSDT", 2, "TEST", "FIXTURE", 1)\n{\n' + body + "\n}\n")
            subprocess.run(["iasl", "-p", os.path.join(tmp, name), source], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(os.path.join(tmp, name + ".aml"), "rb") as f:
                seeds[name + ".aml"] = f.read()
    hid = b"\x08_HID\x0c\x41\xd0\x0a\x03"
    seeds["external.aml"] = table(b"\x15_SB_\x06\x00" + hid)
    deep = b""
    for _ in range(40):
        deep = b"\x10" + bytes([0x40 | ((len(deep) + 6) & 0x0F), (len(deep) + 6) >> 4]) + b"SCP_" + deep
    seeds["nesting.aml"] = table(deep + hid)
    seeds["multiname.aml"] = table(b"\x10\x3f\x2f\x0f" + b"SEG_" * 15 + hid)
    seeds["header_only.aml"] = table(b"")
    return seeds


def structure(kind, handle, formatted=b"", strings=()):
    body = bytes([kind, 4 + len(formatted)]) + struct.pack("<H", handle) + formatted
    text = b"".join(s + b"\0" for s in strings)
    return body + (text + b"\0" if text else b"\0\0")


def bios(formatted_length, characteristics, extension1):
    formatted = bytes([1, 2]) + struct.pack("<H", 0xE800) + bytes([3, 0x0F])
    formatted += struct.pack("<Q", characteristics) + bytes([extension1, 0x01, 0, 0, 0, 0])
    return structure(0, 0, formatted[:formatted_length - 4], (b"Vendor", b"1.0", b"01/01/2020"))


def dmi_seeds():
    full = bios(0x18, 0x0490, 0x01) + structure(0x81, 1, strings=(b"OEM",)) + structure(127, 0xFFFF)
    short = bios(0x12, 0x0490, 0x01) + structure(127, 0xFFFF)
    return {
        "bios_with_extension.bin": struct.pack("<H", 3) + full,
        "bios_without_extension.bin": struct.pack("<H", 2) + short,
        "open_strings.bin": struct.pack("<H", 5) + structure(0x81, 1, strings=(b"OEM",))[:-1],
        "cut_formatted_part.bin": struct.pack("<H", 1) + full[:0x10],
    }


def image(machine, lfanew=0x40):
    dos = bytearray(lfanew)
    dos[0:2] = b"MZ"
    dos[0x3C:0x40] = struct.pack("<I", lfanew)
    return bytes(dos) + b"PE\0\0" + struct.pack("<HHIIIHH", machine, 1, 0, 0, 0, 0xE0, 0x2102)


def pe_seeds():
    return {
        "i386.bin": image(0x014C),
        "amd64.bin": image(0x8664, 0x80),
        "ia64.bin": image(0x0200),
        "arm.bin": image(0x01C4),
        "lfanew_past_end.bin": image(0x014C)[:0x40],
    }


def write(folder, seeds):
    path = os.path.join(HERE, folder)
    os.makedirs(path, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("dsdt", dsdt_seeds())
    write("dmi", dmi_seeds())
    write("pe_header", pe_seeds())
