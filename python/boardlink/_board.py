# SPDX-License-Identifier: MIT
"""A board opened through the library, with its own options."""

from __future__ import annotations

import _thread
import _weakref
import ctypes
import math
import operator
import os
import time
import warnings

from . import _native
from ._calls import in_call
from ._errors import BoardMalformed, BoardRefused, failed, from_last_failure
from ._trace import TraceBridge

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Callable, NamedTuple, Union

    BytesLike = Union[bytes, bytearray, memoryview]
    PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

    class Settings(NamedTuple):
        datavalid: int
        ant: int
        led_select: int
        led_function: int

    class Device(NamedTuple):
        path: str
        usb_id: str
        by_id: str
        serial: str
        manufacturer: str
        product: str
else:
    import collections

    Settings = collections.namedtuple("Settings", "datavalid ant led_select led_function")
    Settings.__doc__ = "The board's settings block, as the board holds it."
    Settings.__module__ = "boardlink"
    Device = collections.namedtuple("Device", "path usb_id by_id serial manufacturer product")
    Device.__doc__ = """A serial device that may be a board, as `boardreg list` shows it:
    its path, its name under /dev/serial/by-id ("" for none), and the USB
    device's ids and strings ("" where it has none)."""
    Device.__module__ = "boardlink"

_TIMEOUT_MAX_MS = 2**31 - 1

# Every board open in the process, for settle_on_signals, held weakly (a
# dropped board's finalizer closes it); the C modules only, for a quick import.
OPEN_BOARDS: dict[int, _weakref.ReferenceType[Board]] = {}


def open_boards() -> list[Board]:
    """The boards open now."""
    return [board for board in (ref() for ref in list(OPEN_BOARDS.values())) if board is not None]


def _number(name: str, value: object, low: int, high: int) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not bool")
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}") from None
    if not low <= number <= high:
        raise ValueError(f"{name} must be {low} to {high}, not {number}")
    return number


def _byte(name: str, value: object) -> int:
    return _number(name, value, 0, 255)


def _size(name: str, value: object) -> int:
    return _number(name, value, 1, _native.BURST_MAX)


def timeout_ms(timeout: float | None) -> int:
    """Seconds, as pyserial takes them, in the library's milliseconds (0:
    no limit, for None). Any time above 0 is at least 1 ms: never none."""
    if timeout is None:
        return 0
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout must be a number of seconds or None, not {type(timeout).__name__}")
    if not timeout > 0 or math.isinf(timeout):
        raise ValueError(f"timeout must be more than 0 seconds (None: no limit), not {timeout}")
    milliseconds = max(1, math.ceil(timeout * 1000))
    if milliseconds > _TIMEOUT_MAX_MS:
        raise ValueError(f"timeout must be at most {_TIMEOUT_MAX_MS // 1000} seconds")
    return milliseconds


class _Hold:
    """Board.hold(): a context manager, nesting within its thread."""

    def __init__(self, board: Board) -> None:
        self._board = board

    def __enter__(self) -> Board:
        self._board._take_hold()
        return self._board

    def __exit__(self, *exception: object) -> None:
        self._board._leave_hold()


class Board:
    """An open board; made by boardlink.open(). A context manager: leaving
    the `with` block closes it (releasing a hold).

    Threads: one call at a time runs on a board; another thread's call waits
    for its turn within the time limit (then BoardLocked). hold() belongs to
    the thread that took it: other threads' calls wait until it is left.
    cancel() and close() may be called from any thread: each ends a call in
    progress (BoardAbandoned in its thread), close() then closes."""

    def __init__(self, lib: _native.Library, path: PathLike, timeout: float | None,
                 check_status: bool, trace: Any) -> None:
        self._lib = lib
        self._handle = ctypes.c_void_p()
        self._trace: TraceBridge | None = None
        encoded = os.fsencode(path)
        self.path = os.fsdecode(encoded)
        self._timeout = timeout
        self._check_status = bool(check_status)
        self._options = _native.LinkOptions(size=ctypes.sizeof(_native.LinkOptions))
        lib.link_options_now(ctypes.byref(self._options))
        self._options.timeout_ms = timeout_ms(timeout)
        self._options.status_check = int(self._check_status)
        self._options.quiet = 1
        self._options.notice = None
        self._trace = TraceBridge(trace) if trace is not None else None
        self._options.trace = self._trace.stream if self._trace else None
        self._calls = _thread.allocate_lock()
        self._active = 0
        self._holds = _thread._local()  # type: ignore[attr-defined]  # threading.local
        try:
            if lib.link_open_with(ctypes.byref(self._handle), encoded,
                                  ctypes.byref(self._options)) == -1:
                raise from_last_failure(lib, "opening the device", self.path)
        except BaseException:
            self._handle = ctypes.c_void_p()
            if self._trace:
                self._trace.close()
            raise
        self._cancel_fd = lib.link_cancel_descriptor(self._handle)
        OPEN_BOARDS[id(self)] = _weakref.ref(self)

    def __repr__(self) -> str:
        state = "open" if self._handle else "closed"
        return f"<boardlink.Board {self.path!r} {state}, timeout={self._timeout}>"

    def __enter__(self) -> Board:
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None):
            warnings.warn(f"unclosed board {self.path!r}", ResourceWarning, stacklevel=2)
            self.close()

    @property
    def timeout(self) -> float | None:
        """Seconds each exchange, chunk and wait for the device may take
        (None: no limit); set it, as with pyserial, for the next call on."""
        return self._timeout

    @timeout.setter
    def timeout(self, value: float | None) -> None:
        self._options.timeout_ms = timeout_ms(value)
        self._apply_options()
        self._timeout = value

    @property
    def check_status(self) -> bool:
        """Whether a transfer fails (BoardRefused) on a status other than
        done; set it for the next call on."""
        return self._check_status

    @check_status.setter
    def check_status(self, value: bool) -> None:
        self._options.status_check = int(bool(value))
        self._apply_options()
        self._check_status = bool(value)

    def _apply_options(self) -> None:
        if self._handle and self._lib.link_set_options(self._handle,
                                                        ctypes.byref(self._options)) == -1:
            raise from_last_failure(self._lib, "setting the options", self.path)

    def _cancel_active(self) -> None:
        # A stop signal's: only a call in progress is ended.
        with self._calls:
            if self._handle and self._active > 0:
                self._lib.link_cancel(self._handle)

    def cancel(self) -> None:
        """Ends the call in progress on this board, from any thread (or, when
        none runs, the next one): it raises BoardAbandoned in its thread,
        after settling the line. The board stays usable."""
        if self._handle:
            self._lib.link_cancel(self._handle)

    def close(self) -> None:
        """Closes the device (releasing a hold); a second close does nothing.
        From another thread, a call in progress is cancelled first, and the
        close waits for it to leave."""
        while True:
            with self._calls:
                if not self._handle:
                    return
                if self._active == 0:
                    handle, self._handle = self._handle, ctypes.c_void_p()
                    break
                self._lib.link_cancel(self._handle)
            time.sleep(0.005)  # the call ends, its line settled, and leaves
        OPEN_BOARDS.pop(id(self), None)
        self._lib.link_close(handle)
        if self._trace:
            self._trace.close()
            self._trace = None

    def _call(self, what: str, function: Callable[..., int], *arguments: Any) -> None:
        with self._calls:
            if not self._handle:
                raise ValueError(f"the board {self.path} is closed")
            handle = self._handle
            self._active += 1
        try:
            if in_call(self._cancel_fd, lambda: function(handle, *arguments)) == -1:
                raise from_last_failure(self._lib, what, self.path)
        finally:
            with self._calls:
                self._active -= 1

    def _take_hold(self) -> None:
        depth = getattr(self._holds, "depth", 0)
        if depth == 0:
            self._call("taking the device lock", self._lib.link_hold)
        self._holds.depth = depth + 1

    def _leave_hold(self) -> None:
        self._holds.depth -= 1
        if self._holds.depth == 0 and self._handle:
            self._call("releasing the device lock", self._lib.link_release)

    def hold(self) -> _Hold:
        """Holds the device lock, and this board for this thread, for the
        block's exchanges, so that no other program's or thread's exchange
        comes between them; released when the outermost block ends, also on
        an exception. Blocks nest."""
        return _Hold(self)

    def _transact(self, what: str, command: _native.CommandRecord) -> _native.AnswerRecord:
        answer = _native.AnswerRecord()
        self._call(what, self._lib.link_transact, command, ctypes.byref(answer))
        return answer

    def _refuse(self, error_class: Any, what: str, why: str) -> Exception:
        # The answer may have been another command's, and this one's own
        # still on its way: the line is settled before the next exchange.
        with self._calls:
            handle = self._handle
        if handle:
            # A line that did not settle is waited for by the next exchange.
            in_call(self._cancel_fd, lambda: int(self._lib.link_settle(handle)))
        return failed(error_class, what, self.path, why)

    def settings(self) -> Settings:
        """Reads the settings block."""
        what = "reading the settings"
        answer = self._transact(what, _native.CommandRecord(id=_native.CMD_READ_SETTINGS))
        length = answer.len_msb * 256 + answer.len_lsb
        if answer.status != _native.STATUS_DONE:
            raise self._refuse(BoardRefused, what, f"status {answer.status}")
        if length != 4:
            raise self._refuse(BoardMalformed, what, f"a block of {length} bytes")
        return Settings(*answer.payload[:4])

    def write_settings(self, ant: int | Settings, led_select: int | None = None,
                       led_function: int | None = None, *, led_tx: int | None = None) -> bool:
        """Writes the settings unless the board holds them already (a valid
        block with these values), under one hold; returns whether it wrote.
        Takes ant, led_select and led_function, or a Settings (its
        datavalid is not written: the board sets it). led_tx is
        led_function's older name."""
        if isinstance(ant, tuple):
            if led_select is not None or led_function is not None or led_tx is not None:
                raise TypeError("write_settings takes a Settings, or the three values")
            _, ant, led_select, led_function = Settings(*ant)
        if led_function is None:
            led_function = led_tx
        elif led_tx is not None:
            raise TypeError("write_settings takes led_function or led_tx, not both")
        if led_select is None or led_function is None:
            raise TypeError("write_settings needs ant, led_select and led_function")
        wanted = (_byte("ant", ant), _byte("led_select", led_select),
                  _byte("led_function", led_function))
        with self.hold():
            held = self.settings()
            if held.datavalid and (held.ant, held.led_select, held.led_function) == wanted:
                return False
            what = "writing the settings"
            command = _native.CommandRecord(id=_native.CMD_WRITE_SETTINGS, len_lsb=3)
            command.payload[0:3] = wanted
            answer = self._transact(what, command)
            if answer.status != _native.STATUS_DONE:
                raise self._refuse(BoardRefused, what, f"status {answer.status}")
        return True

    def read_register(self, address: int) -> int:
        """The value of the register at `address` (0 to 255)."""
        at = _byte("address", address)
        value = ctypes.c_uint8()
        self._call(f"reading register 0x{at:02x}", self._lib.link_read_register, at,
                   ctypes.byref(value))
        return value.value

    def write_register(self, address: int, value: int) -> None:
        """Writes `value` (0 to 255) to the register at `address`."""
        at = _byte("address", address)
        self._call(f"writing register 0x{at:02x}", self._lib.link_write_register, at,
                   _byte("value", value))

    def read_burst(self, address: int, size: int) -> bytes:
        """Reads `size` bytes (1 to 65535) from `address` in one burst."""
        at = _byte("address", address)
        count = _size("size", size)
        buffer = (ctypes.c_uint8 * count)()
        self._call(f"reading {count} bytes at 0x{at:02x}", self._lib.link_read_burst, at, buffer,
                   count)
        return bytes(buffer)

    def write_burst(self, address: int, data: BytesLike) -> None:
        """Writes `data` (1 to 65535 bytes, any object of the buffer protocol,
        contiguous or not) to `address` in one burst."""
        at = _byte("address", address)
        try:
            view = memoryview(data)
        except TypeError:
            raise TypeError(f"data must be a bytes-like object, not {type(data).__name__}") from None
        block = view.cast("B") if view.c_contiguous else memoryview(view.tobytes())
        count = _size("the data's length", block.nbytes)
        buffer = (ctypes.c_uint8 * count).from_buffer_copy(block)
        self._call(f"writing {count} bytes at 0x{at:02x}", self._lib.link_write_burst, at, buffer,
                   count)
