# SPDX-License-Identifier: MIT
"""A board opened through the library, with its own options."""

import contextlib
import ctypes
import math
from typing import Iterator, NamedTuple, Optional, Union

from . import _native
from ._calls import interruptible
from ._errors import BoardMalformed, BoardRefused, failed, from_last_failure
from ._trace import TraceBridge

BytesLike = Union[bytes, bytearray, memoryview]
_TIMEOUT_MAX_MS = 2**31 - 1


class Settings(NamedTuple):
    """The board's settings block, as the board holds it."""

    datavalid: int
    ant: int
    led_select: int
    led_function: int


def _byte(name: str, value: object) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not 0 <= value <= 255:
        raise ValueError(f"{name} must be 0 to 255, not {value}")
    return value


def _size(name: str, value: object) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not 1 <= value <= _native.BURST_MAX:
        raise ValueError(f"{name} must be 1 to {_native.BURST_MAX}, not {value}")
    return value


def timeout_ms(timeout: Optional[float]) -> int:
    """Seconds, as pyserial takes them, in the library's milliseconds (0:
    no limit, for None)."""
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


class Board:
    """An open board; made by boardlink.open(). A context manager: leaving
    the `with` block closes it (releasing a hold). Not for two threads at
    once."""

    def __init__(self, lib, path: str, timeout: Optional[float], check_status: bool,
                 trace) -> None:
        self._lib = lib
        self.path = path
        self.timeout = timeout
        self.check_status = bool(check_status)
        self._handle = ctypes.c_void_p()
        self._holds = 0
        options = _native.LinkOptions(size=ctypes.sizeof(_native.LinkOptions))
        lib.link_options_now(ctypes.byref(options))
        options.timeout_ms = timeout_ms(timeout)
        options.status_check = int(self.check_status)
        options.quiet = 1
        options.notice = None
        self._trace = TraceBridge(trace) if trace is not None else None
        options.trace = self._trace.stream if self._trace else None

        def open_it() -> None:
            if lib.link_open_with(ctypes.byref(self._handle), path.encode(), ctypes.byref(options)) == -1:
                raise from_last_failure(lib, "opening the device", path)

        try:
            interruptible(lib, open_it)
        except BaseException:
            self._handle = ctypes.c_void_p()
            if self._trace:
                self._trace.close()
            raise

    def __repr__(self) -> str:
        state = "open" if self._handle else "closed"
        return f"<boardlink.Board {self.path!r} {state}, timeout={self.timeout}>"

    def __enter__(self) -> "Board":
        return self

    def __exit__(self, *exception) -> None:
        self.close()

    def close(self) -> None:
        """Closes the device (releasing a hold); a second close does nothing."""
        if self._handle:
            handle, self._handle = self._handle, ctypes.c_void_p()
            self._lib.link_close(handle)
        if self._trace:
            self._trace.close()
            self._trace = None

    def _live(self) -> ctypes.c_void_p:
        if not self._handle:
            raise ValueError(f"the board {self.path} is closed")
        return self._handle

    def _call(self, what: str, function, *arguments) -> None:
        handle = self._live()

        def call() -> None:
            if function(handle, *arguments) == -1:
                raise from_last_failure(self._lib, what, self.path)

        interruptible(self._lib, call)

    @contextlib.contextmanager
    def hold(self) -> Iterator["Board"]:
        """Holds the device lock for the block's exchanges, so that no other
        program's exchange comes between them; released when the block ends,
        also on an exception. Blocks may nest."""
        if self._holds == 0:
            self._call("taking the device lock", self._lib.link_hold)
        self._holds += 1
        try:
            yield self
        finally:
            self._holds -= 1
            if self._holds == 0 and self._handle:
                # In the thread that took it: a hold is its thread's.
                handle = self._handle
                interruptible(self._lib, lambda: self._lib.link_release(handle))

    def _transact(self, what: str, command: _native.CommandRecord) -> _native.AnswerRecord:
        answer = _native.AnswerRecord()
        self._call(what, self._lib.link_transact, command, ctypes.byref(answer))
        return answer

    def _refuse(self, error_class, what: str, why: str):
        # The answer may have been another command's, and this one's own
        # still on its way: the line is settled before the next exchange.
        handle = self._handle
        interruptible(self._lib, lambda: self._lib.link_settle(handle))
        return failed(error_class, what, self.path, why)

    def settings(self) -> Settings:
        """Reads the settings block."""
        what = "reading the settings"
        answer = self._transact(what, _native.CommandRecord(id=_native.CMD_READ_SETTINGS))
        length = answer.len_msb * 256 + answer.len_lsb
        if answer.status != _native.STATUS_DONE:
            raise self._refuse(BoardRefused, what, f"status {answer.status}")
        if length < 4:
            raise self._refuse(BoardMalformed, what, f"a block of {length} bytes")
        return Settings(*answer.payload[:4])

    def write_settings(self, ant: int, led_select: int, led_tx: int) -> bool:
        """Writes the settings unless the board holds them already (a valid
        block with these values), under one hold; returns whether it wrote."""
        wanted = (_byte("ant", ant), _byte("led_select", led_select), _byte("led_tx", led_tx))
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
        value = ctypes.c_uint8()
        self._call(f"reading register {_byte('address', address)}", self._lib.link_read_register,
                   address, ctypes.byref(value))
        return value.value

    def write_register(self, address: int, value: int) -> None:
        """Writes `value` (0 to 255) to the register at `address`."""
        self._call(f"writing register {_byte('address', address)}", self._lib.link_write_register,
                   address, _byte("value", value))

    def read_burst(self, address: int, size: int) -> bytes:
        """Reads `size` bytes (1 to 65535) from `address` in one burst."""
        _byte("address", address)
        buffer = (ctypes.c_uint8 * _size("size", size))()
        self._call(f"reading {size} bytes at {address}", self._lib.link_read_burst, address,
                   buffer, size)
        return bytes(buffer)

    def write_burst(self, address: int, data: BytesLike) -> None:
        """Writes `data` (1 to 65535 bytes, any bytes-like object) to
        `address` in one burst."""
        _byte("address", address)
        try:
            block = memoryview(data).cast("B")
        except TypeError:
            raise TypeError(f"data must be a bytes-like object, not {type(data).__name__}") from None
        size = _size("the data's length", len(block))
        buffer = (ctypes.c_uint8 * size).from_buffer_copy(block)
        self._call(f"writing {size} bytes at {address}", self._lib.link_write_burst, address,
                   buffer, size)
