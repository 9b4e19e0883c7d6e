#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads one register through the shared boardlink library, with ctypes.

    read_register.py /dev/ttyACM0 0x10
"""
import ctypes
import ctypes.util
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: read_register.py <device> <addr>")
    library = ctypes.CDLL(ctypes.util.find_library("boardlink") or "libboardlink.so.0")
    library.link_last_error.restype = ctypes.c_char_p
    library.link_set_quiet(1)
    library.link_set_timeout(5000)
    link = ctypes.c_void_p()
    if library.link_open(ctypes.byref(link), sys.argv[1].encode()) != 0:
        sys.exit("read_register.py: %s: %s" % (sys.argv[1], library.link_last_error().decode()))
    value = ctypes.c_uint8()
    read = library.link_read_register(link, ctypes.c_uint8(int(sys.argv[2], 0)), ctypes.byref(value))
    reason = library.link_last_error().decode()
    library.link_close(link)
    if read != 0:
        sys.exit("read_register.py: %s: %s" % (sys.argv[1], reason))
    print("0x%02x" % value.value)


if __name__ == "__main__":
    main()
