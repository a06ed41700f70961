#!/usr/bin/env python3
"""Reads halvane.msg on its own (without the generator's code) and checks it: the count, that
every offset starts a complete NUL-terminated text inside the text area, the texts that the
library reads, the 8-bit entries, and that every other entry is empty.

Usage: check_catalog.py halvane.msg messages.txt   (the table gives the count, its line "count N")
"""

import re
import struct
import sys

# The entries kept as 8-bit texts; the library reads only 636 of them.
EIGHT_BIT = {304, 305, 306, 636, 660, 1114, 1133, 1241}

# The texts that the library reads, by index.
EXPECTED = {
    30: "Failed to modify the registry as specified by AddReg('{0}'): Subkey 'ClassGuid' is empty.",
    31: "Failed to modify the registry as specified by AddReg('{0}'): Failed to obtain subkey 'CurrentControlSet'.",
    32: "Failed to modify the registry as specified by AddReg('{0}'): Failed to set value '{1}'.",
    33: "Cannot modify the registry as specified by AddReg('{0}'): Failed to obtain subkey 'Class'.",
    34: "Cannot modify the registry as specified by AddReg('{0}'): Failed to obtain subkey 'Enum'.",
    35: "Failed to modify the registry as specified by AddReg('{0}'): Failed to obtain subkey 'Services'.",
    36: "Cannot modify the registry as specified by AddReg('{0}'): An invalid entry format.",
    37: "Cannot modify the registry as specified by AddReg('{0}'): The section cannot be found.",
    38: "Failed to modify the registry as specified by AddReg('{0}'): Failed to obtain subkey 'Software'.",
    39: "Failed to modify the registry as specified by AddReg('{0}'): Failed to obtain subkey 'System'.",
    40: "Failed to modify the registry as specified by AddReg('{0}'): Cannot create '{1}/{2}'.",
    208: "Disable service '{0}'.",
    209: "Since filter driver '{0}' was not removed it might cause stability problems. Try to manually remove the driver.",
    210: "Remove filter driver '{0}'.",
    237: 'Cannot load the dynamic library.',
    269: 'Failed to move back the copy of the temporary registry hive SYSTEM.',
    270: "Destination of driver files is not specified in section '{0}'.",
    272: "Driver '{0}' from '{1}' {2,choice,0#has not been extracted|0<has been extracted successfully}.",
    273: "Failed to copy file '{0}'. Windows Vista/2008 or later can fail to start without the file.",
    274: "File '{0}' has been copied from the additional directory.",
    275: "File '{0}' has been copied from user the specified directory.",
    276: 'A temporary copy of the hive SYSTEM is not used during the Halvane operation.',
    277: "Failed to open directory '{0}'.",
    278: "Cannot find the position in file '{0}'.",
    279: "Skip '{0}': file already exists.",
    280: "Failed to specify the position in file '{0}'.",
    281: "Cannot create target file '{0}'.",
    282: "Cannot open CAB source file '{0}'.",
    283: "Cannot read CAB source file '{0}'.",
    284: "Cannot write target file '{0}'.",
    285: 'A temporary copy of the hive SYSTEM is used during the Halvane operation.',
    320: 'Setup has failed to open dependent INF file: {0}.',
    329: ' bytes',
    330: ' GB',
    331: ' KB',
    332: ' MB',
    333: ' TB',
    341: "Failed to open Driver Store database file '{0}'.",
    342: 'Failed to read Vista Driver Store.',
    343: "File '{0}', that is required for installation of device '{1} (ID: {2})' {3, choice, 0#|0<in <bold>{3}</bold> }, cannot be found.",
    344: "Failed to install driver for '{0}'.",
    345: "The driver for '{0}' has been successfully installed.",
    346: "Device driver '{0}' for '{1}' cannot be found.",
    348: "Failed to connect to driver storage '{0}'.",
    349: "Driver storage '{0}' is used.",
    381: "Failed to create directory '{0}' in '{1}' with error code: {2}.",
    382: 'Failed to create the folder. You probably do not have enough permission to perform this operation.',
    383: 'Failed to create the file. You probably do not have enough permission to perform this operation or the file (folder) is read-only.',
    384: "Failed to create file '{0}' in '{1}'.",
    390: "Resource '{0}' cannot be found in the executable.",
    391: "Failed to extract the resource '{0}'.",
    404: "File '{0}' already exists.",
    405: 'File already exists.\nDo you want to overwrite it?\n\n<table><row><col>Old file:</col><col>{0, date_time, short}</col><col>{1} bytes</col></row><row><col>New file:</col><col>{2, choice, 0#N/A|0<{2, date_time, short}}</col><col>{3, choice, 0#N/A|0<{3} bytes}</col></row></table>',
    408: 'Failed to read the file. You probably do not have enough permission to perform this operation.',
    409: "Failed to read file '{0}'.",
    411: 'Failed to write to the file. You probably do not have enough permission to perform this operation.',
    412: "Failed to write file '{0}'.",
    414: 'The backup archive contains an image of an x64-platform and cannot be restored to 32-bit machines.',
    427: 'Maybe the file does not exist or it is being used by another process.',
    428: "Failed to open file '{0}' in '{1}'.",
    429: 'Failed to open the temporary directory.',
    452: "Failed to convert value '{0}' of enumerator '{1}' to a string value.",
    473: "Failed to convert from {0}('{1}') to {2}.",
    475: "Failed to get value of type '{0}' from value {1}('{2}').",
    480: "Setup is searching '{0}' for drivers.",
    483: 'Cannot create INF parser.',
    484: "Setup failed to open '{0}' and has skipped it.",
    485: "Failed to open subkey 'services' when adding service '{0}'.",
    486: "Setup failed to parse '{0}' and has skipped it.",
    499: 'Access to the file is denied.',
    500: 'The file (folder) already exists.',
    504: 'Canceled.',
    505: 'The file is corrupted.',
    506: 'Error occurred while creating the file.',
    509: 'The disk is full.',
    512: 'The end of the file has been reached.',
    518: 'The specified file does not exist.',
    519: 'This is not the last volume of the backup archive.',
    520: 'The drive is not ready.',
    522: 'Error occurred while opening the file.',
    523: 'Not enough memory to complete the operation.',
    525: 'The file is read-only.',
    526: 'Error occurred while reading the file.',
    527: 'Error occurred while deleting the file.',
    528: 'Error occurred while renaming the file.',
    530: 'Error occurred while searching in the file.',
    532: 'The operation is not supported.',
    533: 'Error occurred while writing the file.',
    593: "Failed to copy files from section '{0}'.",
    594: "Failed to copy scheduled drivers from section '{0}' to '{1}'.",
    595: "Failed to install the service from section '{0}'.",
    596: "Cannot open registry key '{0}'.",
    597: "Failed to schedule installation of driver for '{0}' in {1}.",
    598: "Cannot set value '{0}' of key '{1}'.",
    599: "Invalid format of value '{0}' of key '{1}'.",
    600: 'No places with INF files are specified.',
    601: "Schedule '{0}{1}' for installation '{2}'.",
    602: "Start Velmark Halvane on system installed in '{0}'.",
    603: "Setup has failed to open Windows directory: '{0}'.",
    604: "Invalid arguments for '{0}' are specified.",
    605: "Setup has found an invalid INF file: Either there is no 'Includes' or the file's format is invalid.",
    707: "LocateSourceFile: Invalid 'SourceDiskFiles', described '{0}'.",
    708: "LocateSourceFile: 'SourceDiskFiles' contain invalid file size ('{0}').",
    709: 'LocateSourceFile: Cannot locate disk description for {0}.',
    710: "LocateSourcesImpl: Cannot find section '{0}'.",
    711: "LocateSourcesImpl: Cannot identify section entry '{0}':{1}.",
    782: 'No driver sources are available to search for drivers.',
    783: 'Setup has failed to find INF files in the specified folders.',
    785: 'An appropriate device cannot be found.',
    857: 'Failed to enumerate devices on PCI bus.',
    866: 'Cannot run the selected OS on the current platform.',
    883: 'Access to the file is denied.',
    884: 'The file or folder already exists.',
    885: 'Failed to back up the file (folder).',
    886: 'Canceled.',
    887: 'The file is corrupted.',
    888: 'Error occurred while creating the file.',
    889: 'Device is busy.',
    890: 'Disk is full.',
    891: 'End of file has been encountered.',
    892: 'Failed to lock the file.',
    893: 'Network disconnected.',
    894: 'Network disconnected by timeout.',
    896: 'Specified file does not exist.',
    897: 'This is not the last volume of the backup archive.',
    898: 'The drive is not ready.',
    900: 'Error occurred while opening the file.',
    901: 'Insufficient memory to complete the operation.',
    902: 'The file is read-only.',
    903: 'Error occurred while reading the file.',
    904: 'Error occurred while deleting the file.',
    905: 'Error occurred while renaming the file.',
    906: 'Failed to restore the file (folder).',
    907: 'Error occurred while searching in the file.',
    908: 'Operation is not supported.',
    909: 'Error occurred while writing to the file.',
    916: 'File copying...',
    1001: 'Failed to open Windows registry.',
    1068: 'The specified keynode cannot be found. The registry is probably corrupted.',
    1073: 'Velmark Halvane operation has been canceled.',
    1078: "Schedule installation of drivers for device class '{0}' to '{1}'.",
    1082: "Setup has failed to find section '{0}' in dependent file '{1}'.",
    1160: 'Setup has failed to create an object that works with Windows system folders.',
    1170: 'Cannot read DSDT table contents from file.',
    1171: 'Unknown format of DSDT table.',
    1172: "DSDT table parsing was stopped because an unknown extended operation '0x{0,number,hex}' was found.",
    1173: "No critical database updated for '{0}'.",
    1174: 'No drivers have been installed by Velmark Halvane.',
    1175: 'Velmark Halvane did not install network drivers.',
    1176: "Network's drivers are already installed.",
    1177: 'Invalid format of hardware database (the correct format: INF files).',
    1178: 'No hardware database was specified thus fake devices cannot be added.',
    1179: "Cannot find source file '{0}'.",
    1180: "Using HWDB from '{0}'.",
}
EXPECTED_EIGHT_BIT = {636: b'1'}


def text_at(area, offset, eight_bit):
    """The text at `offset`, or an error message."""
    if offset >= len(area):
        return None, f'offset {offset} is not below the text size {len(area)}'
    if eight_bit:
        end = area.find(b'\0', offset)
        if end < 0:
            return None, f'no NUL after offset {offset}'
        return area[offset:end], None
    if offset % 2:
        return None, f'UTF-16 text at odd offset {offset}'
    for at in range(offset, len(area) - 1, 2):
        if area[at:at + 2] == b'\0\0':
            return area[offset:at].decode('utf-16-le'), None
    return None, f'no 0 unit after offset {offset}'


def table_count(path):
    with open(path, encoding='utf-8') as table:
        for line in table:
            match = re.match(r'^count ([0-9]+)$', line)
            if match:
                return int(match[1])
    raise SystemExit(f'{path}: no line "count N"')


def check(data, expected_count):
    faults = []
    if len(data) < 8:
        return ['shorter than its header']
    count, size = struct.unpack_from('<II', data)
    if count != expected_count:
        return [f'count is {count}, not {expected_count}']
    if len(data) < 8 + 4 * count + size:
        return ['the file ends inside the offsets or the text area']
    offsets = struct.unpack_from(f'<{count}I', data, 8)
    area = data[8 + 4 * count:8 + 4 * count + size]
    for index, offset in enumerate(offsets):
        eight_bit = index in EIGHT_BIT
        text, fault = text_at(area, offset, eight_bit)
        if fault:
            faults.append(f'entry {index}: {fault}')
            continue
        if eight_bit:
            wanted = EXPECTED_EIGHT_BIT.get(index, b'')
        else:
            wanted = EXPECTED.get(index, '')
        if text != wanted:
            faults.append(f'entry {index}: {text!r} instead of {wanted!r}')
    return faults


def main():
    with open(sys.argv[1], 'rb') as f:
        faults = check(f.read(), table_count(sys.argv[2]))
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
