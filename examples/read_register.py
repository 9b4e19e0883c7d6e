#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads one register with the boardlink module.

    read_register.py /dev/ttyACM0 0x10
"""
import sys

import boardlink


def main() -> None:
    if len(sys.argv) != 3:
        sys.exit("usage: read_register.py <device> <addr>")
    try:
        with boardlink.open(sys.argv[1], timeout=5) as board:
            value = board.read_register(int(sys.argv[2], 0))
    except (boardlink.BoardError, ValueError) as error:
        sys.exit(f"read_register.py: {error}")
    print(f"0x{value:02x}")


if __name__ == "__main__":
    main()
