# SPDX-License-Identifier: MIT
"""The exceptions of a failed call, one per kind of failure the library
tells apart; each carries the library's reason."""

from . import _native


class BoardError(Exception):
    """A call on a board failed. `reason` is the library's own account of it
    (such as "no answer within 500 ms"), `device` the board's path."""

    def __init__(self, message: str, reason: str = "", device: str = "") -> None:
        super().__init__(message)
        self.reason = reason
        self.device = device


class DeviceError(BoardError):
    """The device cannot be opened or set up (missing, not a terminal, no
    permission)."""


class BoardTimeout(BoardError):
    """No answer, or no room for the command, within the time limit."""


class BoardHungUp(BoardError):
    """The device hung up or the line failed: the board was unplugged."""


class BoardRefused(BoardError):
    """The board answered with a status other than done."""


class BoardMalformed(BoardError):
    """The answer was no answer to this command (its letter or length)."""


class BoardLocked(BoardError):
    """Another program kept the device locked past the time limit."""


class BoardAbandoned(BoardError):
    """The call was abandoned (link_abandon), as Ctrl-C does."""


_BY_KIND = {
    _native.FAILURE_OPEN: DeviceError,
    _native.FAILURE_LOCKED: BoardLocked,
    _native.FAILURE_TIMEOUT: BoardTimeout,
    _native.FAILURE_HANGUP: BoardHungUp,
    _native.FAILURE_REFUSED: BoardRefused,
    _native.FAILURE_MALFORMED: BoardMalformed,
    _native.FAILURE_ABANDONED: BoardAbandoned,
}


def failed(error_class, what: str, device: str, reason: str) -> BoardError:
    """`what` on `device` failed for `reason`, as an `error_class`."""
    return error_class(f"{device}: {what} failed: {reason or 'unknown reason'}", reason, device)


def from_last_failure(lib, what: str, device: str) -> BoardError:
    """The exception for the calling thread's last failed call (the library
    keeps the kind and the reason per thread: read them where it failed)."""
    kind = lib.link_last_failure()
    reason = (lib.link_last_error() or b"").decode("utf-8", "replace")
    return failed(_BY_KIND.get(kind, BoardError), what, device, reason)
