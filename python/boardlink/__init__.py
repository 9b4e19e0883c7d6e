# SPDX-License-Identifier: MIT
"""Drive a radio concentrator board from Python, through libboardlink.

    import boardlink
    with boardlink.open("/dev/ttyACM0", timeout=0.5) as board:
        print(board.settings())              # Settings(datavalid=1, ant=0, ...)
        board.write_settings(1, 0, 1)        # True: it wrote; False: already so
        board.write_register(0x07, 0x5a)
        block = board.read_burst(0x00, 64)

Each board runs under its own options (time limit, status check, trace);
the library's own messages are kept quiet. A failed call raises a
BoardError of its kind, with the library's reason; a bad argument raises
TypeError or ValueError before anything is sent. Ctrl-C ends a call in
progress, even one waiting without a time limit, and raises
KeyboardInterrupt.

The library is the installed libboardlink.so.0; set BOARDLINK_LIBRARY to
another one (or to a build tree's link/ folder) before the import.
"""

import os
from typing import List, NamedTuple, Optional

from . import _native
from ._board import Board, BytesLike, Settings
from ._errors import (BoardAbandoned, BoardError, BoardHungUp, BoardLocked, BoardMalformed,
                      BoardRefused, BoardTimeout, DeviceError)
from ._native import LibraryNotFound

__all__ = ["open", "list_devices", "Device", "Board", "Settings", "BoardError", "BoardTimeout", "BoardHungUp",
           "BoardRefused", "BoardMalformed", "BoardLocked", "BoardAbandoned", "DeviceError",
           "LibraryNotFound", "BURST_MAX"]

BURST_MAX = _native.BURST_MAX
"""The largest burst, in bytes."""

_library = _native.load()


class Device(NamedTuple):
    """A serial device that may be a board, as `boardreg list` shows it:
    its path, its name under /dev/serial/by-id ("" for none), and the USB
    device's ids and strings ("" where it has none)."""

    path: str
    usb_id: str
    by_id: str
    serial: str
    manufacturer: str
    product: str


def list_devices() -> List[Device]:
    """The ttyACM and ttyUSB devices of USB devices, in name order (ttyACM2
    before ttyACM10), found without opening any of them (an open raises
    DTR, which resets many boards)."""
    devices: List[Device] = []

    def visit(device, _context) -> None:
        entry = device.contents
        text = lambda field: field.decode("utf-8", "replace")  # noqa: E731
        devices.append(Device(os.fsdecode(entry.path), f"{text(entry.vendor_id)}:{text(entry.product_id)}",
                              os.fsdecode(entry.by_id), text(entry.serial), text(entry.manufacturer),
                              text(entry.product)))

    _library.link_list_devices(_native.DEVICE_VISIT(visit), None)
    return devices


def open(path: str = "/dev/ttyACM0", timeout: Optional[float] = None,  # noqa: A001
         check_status: bool = False, trace=None) -> Board:
    """Opens the board at `path` (locking it against other programs for each
    exchange) and returns a Board.

    timeout: seconds each exchange, burst chunk and wait for the device lock
        may take (None: no limit), as pyserial takes it.
    check_status: a register or burst transfer fails (BoardRefused) on an
        answer whose status is not done.
    trace: a file object that gets one line per event on the wire.

    Raises DeviceError when the device cannot be opened."""
    if not isinstance(path, str):
        raise TypeError(f"path must be a str, not {type(path).__name__}")
    return Board(_library, path, timeout, check_status, trace)
