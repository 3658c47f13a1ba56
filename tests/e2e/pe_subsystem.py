#!/usr/bin/env python3
"""pe_subsystem.py KIND FILE...: checks the subsystem that each Windows
program FILE names in its PE header: KIND "gui" (2, a windowed program: no
console is opened for it) or "console" (3). Prints one line per file; exits 0
when every file has that subsystem, 1 when one has another, 2 when a file
cannot be read as a PE image.

The header is read as the loader reads it: the DOS header's e_lfanew points
to the "PE\\0\\0" signature, the 20-byte COFF file header follows, then the
optional header, whose Subsystem field is at offset 68 in both the PE32 and
the PE32+ layout."""

import struct
import sys

SUBSYSTEMS = {"gui": 2, "console": 3}
NAMES = {1: "native", 2: "Windows GUI", 3: "Windows CUI"}
OPTIONAL_MAGICS = {0x10B: "PE32", 0x20B: "PE32+"}


class NotPe(Exception):
    pass


def subsystem_of(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    if len(data) < 0x40 or data[:2] != b"MZ":
        raise NotPe("no DOS header (MZ)")
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    optional = pe_offset + 4 + 20
    if optional + 70 > len(data):
        raise NotPe("the PE header lies outside the first 4096 bytes")
    if data[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise NotPe("no PE signature at offset %d" % pe_offset)
    (optional_size,) = struct.unpack_from("<H", data, pe_offset + 4 + 16)
    if optional_size < 70:
        raise NotPe("an optional header of %d bytes has no Subsystem field" % optional_size)
    (magic,) = struct.unpack_from("<H", data, optional)
    if magic not in OPTIONAL_MAGICS:
        raise NotPe("unknown optional header magic 0x%x" % magic)
    (subsystem,) = struct.unpack_from("<H", data, optional + 68)
    return subsystem


def main(argv):
    if len(argv) < 3 or argv[1] not in SUBSYSTEMS:
        print("usage: pe_subsystem.py gui|console FILE...", file=sys.stderr)
        return 2
    wanted = SUBSYSTEMS[argv[1]]
    status = 0
    for path in argv[2:]:
        try:
            found = subsystem_of(path)
        except (OSError, NotPe) as error:
            print("%s: not a readable PE image: %s" % (path, error), file=sys.stderr)
            return 2
        name = NAMES.get(found, "subsystem %d" % found)
        if found == wanted:
            print("%s: %s (%d)" % (path, name, found))
        else:
            print("%s: %s (%d), expected %s (%d)" % (path, name, found, NAMES[wanted], wanted),
                  file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
