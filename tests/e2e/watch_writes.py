#!/usr/bin/env python3
"""Records each time a file is put in place in a folder (inotify).

  watch_writes.py FOLDER NAME OUT

Appends one line to OUT each time a file named NAME in FOLDER is closed
after writing or is renamed into place (how an atomic replacement puts it
there); prints "ready" once the watch is set. Runs until it is ended.
"""
import ctypes
import os
import struct
import sys

IN_CLOSE_WRITE = 0x00000008
IN_MOVED_TO = 0x00000080


def main():
    folder, name, out = sys.argv[1:]
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init()
    if fd < 0:
        sys.exit("inotify_init failed")
    if libc.inotify_add_watch(fd, folder.encode(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0:
        sys.exit("cannot watch " + folder)
    print("ready", flush=True)
    while True:
        data = os.read(fd, 65536)
        offset = 0
        while offset < len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, offset)
            event_name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode(errors="replace")
            offset += 16 + length
            if event_name == name:
                kind = "renamed" if mask & IN_MOVED_TO else "written"
                with open(out, "a") as f:
                    f.write(kind + "\n")


if __name__ == "__main__":
    main()
