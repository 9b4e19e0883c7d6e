# SPDX-License-Identifier: MIT
"""The exceptions of a failed call, one per kind of failure the library
tells apart, in Python's own hierarchy: every one is an OSError, a
time-out also a TimeoutError; each carries the library's reason."""

from __future__ import annotations

import errno as _errno
import os as _os

from . import _native


class BoardError(OSError):
    """A call on a board failed. `reason` is the library's own account of it
    (such as "no answer within 500 ms"), `device` the board's path. An
    OSError, so `except OSError` catches it as it catches pyserial's."""

    def __init__(self, message: str, reason: str = "", device: str = "") -> None:
        super().__init__(message)
        self.reason = reason
        self.device = device

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


class DeviceError(BoardError):
    """The device cannot be opened or set up (missing, not a terminal, no
    permission). `errno`, `strerror` and `filename` are those of the failed
    open where the system said why (errno.ENOENT, errno.EACCES, ...)."""

    def __init__(self, message: str, reason: str = "", device: str = "") -> None:
        super().__init__(message, reason, device)
        self.errno = _errno_of(reason)  # type: ignore[assignment]  # None where unknown, as OSError's
        self.strerror = reason or None  # type: ignore[assignment]
        self.filename = device or None


class _DeviceNotFound(DeviceError, FileNotFoundError):
    pass


class _DeviceNotPermitted(DeviceError, PermissionError):
    pass


# As OSError(errno, ...) is the subclass of its errno, a DeviceError of a
# missing device is a FileNotFoundError, and of one the user may not open a
# PermissionError; each is still shown as boardlink.DeviceError.
_DEVICE_ERROR_BY_ERRNO: dict[int, type[DeviceError]] = {
    _errno.ENOENT: _DeviceNotFound, _errno.EACCES: _DeviceNotPermitted,
    _errno.EPERM: _DeviceNotPermitted}
for _device_class in _DEVICE_ERROR_BY_ERRNO.values():
    _device_class.__name__ = _device_class.__qualname__ = "DeviceError"
    _device_class.__doc__ = DeviceError.__doc__


class BoardTimeout(BoardError, TimeoutError):
    """No answer, or no room for the command, within the time limit."""


class BoardHungUp(BoardError):
    """The device hung up or the line failed: the board was unplugged."""


class BoardRefused(BoardError):
    """The board answered with a status other than done."""


class BoardMalformed(BoardError):
    """The answer was no answer to this command (its letter or length)."""


class BoardLocked(BoardError):
    """Another program kept the device locked past the time limit; `pid` is
    the holder's process id, where the library could tell it (else None)."""

    def __init__(self, message: str, reason: str = "", device: str = "") -> None:
        super().__init__(message, reason, device)
        self.pid = _holder_pid(reason)


class BoardAbandoned(BoardError):
    """The call was ended from outside: Board.cancel(), close() from another
    thread, link_abandon, or a signal with a Python handler."""


for _class in (BoardError, DeviceError, BoardTimeout, BoardHungUp, BoardRefused, BoardMalformed,
               BoardLocked, BoardAbandoned, _DeviceNotFound, _DeviceNotPermitted):
    _class.__module__ = "boardlink"
del _class, _device_class

# What the library says for a failed open, as the system's own texts.
_ERRNO_BY_TEXT = {_os.strerror(number): number for number in sorted(_errno.errorcode)}
_ERRNO_BY_TEXT["not a terminal"] = _errno.ENOTTY


def _errno_of(reason: str) -> int | None:
    for text, number in _ERRNO_BY_TEXT.items():
        if reason == text or reason.endswith(": " + text):
            return number
    return None


def _holder_pid(reason: str) -> int | None:
    # "the device stayed locked by pid 1234 (name) for 500 ms"
    marker = "locked by pid "
    at = reason.find(marker)
    if at < 0:
        return None
    digits = reason[at + len(marker):].split(" ", 1)[0]
    return int(digits) if digits.isdigit() else None


_BY_KIND: dict[int, type[BoardError]] = {
    _native.FAILURE_OPEN: DeviceError,
    _native.FAILURE_LOCKED: BoardLocked,
    _native.FAILURE_TIMEOUT: BoardTimeout,
    _native.FAILURE_HANGUP: BoardHungUp,
    _native.FAILURE_REFUSED: BoardRefused,
    _native.FAILURE_MALFORMED: BoardMalformed,
    _native.FAILURE_ABANDONED: BoardAbandoned,
}


def failed(error_class: type[BoardError], what: str, device: str, reason: str) -> BoardError:
    """`what` on `device` failed for `reason`, as an `error_class`."""
    return error_class(f"{device}: {what} failed: {reason or 'unknown reason'}", reason, device)


def from_last_failure(lib: _native.Library, what: str, device: str) -> BoardError:
    """The exception for the calling thread's last failed call (the library
    keeps the kind and the reason per thread: read them where it failed)."""
    kind = lib.link_last_failure()
    reason = (lib.link_last_error() or b"").decode("utf-8", "replace")
    error_class: type[BoardError] = _BY_KIND.get(kind, BoardError)
    if error_class is DeviceError:
        number = _errno_of(reason)
        error_class = _DEVICE_ERROR_BY_ERRNO.get(number, DeviceError) if number else DeviceError
    return failed(error_class, what, device, reason)
