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
BoardError of its kind (an OSError; BoardTimeout is a TimeoutError too),
with the library's reason; a bad argument raises TypeError or ValueError
before anything is sent. Ctrl-C ends a call in progress, even one waiting
without a time limit, and raises KeyboardInterrupt. boardlink.aio has the
same calls for asyncio.

The library is the installed libboardlink.so.0; set BOARDLINK_LIBRARY to
another one (or to a build tree's link/ folder) before the import.
"""

from . import _native
from ._board import open_boards as _open_boards
from ._board import Board, Device, Settings
from ._errors import (BoardAbandoned, BoardError, BoardHungUp, BoardLocked, BoardMalformed,
                      BoardRefused, BoardTimeout, DeviceError)
from ._native import LibraryNotFound
from ._version import __version__

__all__ = ["open", "list_devices", "settle_on_signals", "Device", "Board", "Settings",
           "BoardError", "BoardTimeout", "BoardHungUp", "BoardRefused", "BoardMalformed",
           "BoardLocked", "BoardAbandoned", "DeviceError", "LibraryNotFound", "BURST_MAX",
           "__version__"]

TYPE_CHECKING = False  # typing is not imported at run time: the import stays quick
if TYPE_CHECKING:
    from typing import Any

    from ._board import PathLike
del TYPE_CHECKING

BURST_MAX = _native.BURST_MAX
"""The largest burst, in bytes."""

_library = _native.load()
Board.__module__ = "boardlink"
LibraryNotFound.__module__ = "boardlink"


def list_devices() -> list[Device]:
    """The ttyACM and ttyUSB devices of USB devices, in name order (ttyACM2
    before ttyACM10), found without opening any of them (an open raises
    DTR, which resets many boards)."""
    import os

    devices: list[Device] = []

    def text(field: bytes) -> str:
        return field.decode("utf-8", "replace")

    def visit(device: "Any", _context: "Any") -> None:
        entry = device.contents
        devices.append(Device(os.fsdecode(entry.path), f"{text(entry.vendor_id)}:{text(entry.product_id)}",
                              os.fsdecode(entry.by_id), text(entry.serial), text(entry.manufacturer),
                              text(entry.product)))

    _library.link_list_devices(_native.DEVICE_VISIT(visit), None)
    return devices


def open(path: "PathLike" = "/dev/ttyACM0", timeout: float | None = None,  # noqa: A001
         check_status: bool = False, trace: "Any" = None) -> Board:
    """Opens the board at `path` (a str, bytes or os.PathLike; locking it
    against other programs for each exchange) and returns a Board.

    timeout: seconds each exchange, burst chunk and wait for the device lock
        may take (None: no limit), as pyserial takes it; Board.timeout
        changes it later.
    check_status: a register or burst transfer fails (BoardRefused) on an
        answer whose status is not done.
    trace: a file object that gets one line per event on the wire, or a
        logging.Logger that gets one DEBUG record per line.

    Raises DeviceError (with errno, strerror and filename) when the device
    cannot be opened."""
    import os

    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"path must be a str, bytes or os.PathLike, not {type(path).__name__}")
    return Board(_library, path, timeout, check_status, trace)


def settle_on_signals(signals: tuple[int, ...] | None = None) -> None:
    """Ends the program as boardset and boardreg end when the service
    manager stops them: on SIGTERM or SIGHUP (or `signals`) the calls in
    progress on every board are cancelled (each settles its line), the
    program unwinds through its `with` blocks (SystemExit), so each board
    is closed, and it then ends by that signal. Call it once, from the main
    thread, before the work begins."""
    import atexit
    import os
    import signal

    chosen = signals if signals is not None else (signal.SIGTERM, signal.SIGHUP)
    ended: list[int] = []

    def stop(number: int, _frame: "Any") -> None:
        if ended:
            return  # a second signal while unwinding: the first one stands
        ended.append(number)
        for board in _open_boards():
            board._cancel_active()
        raise SystemExit(128 + number)

    def die_of_it() -> None:
        if ended:
            signal.signal(ended[0], signal.SIG_DFL)
            os.kill(os.getpid(), ended[0])

    for number in chosen:
        signal.signal(number, stop)
    atexit.register(die_of_it)
