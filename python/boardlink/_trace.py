# SPDX-License-Identifier: MIT
"""A Python object as the library's trace stream: the library writes to a
pipe (a FILE* of the C library), and a thread copies what comes out, line
by line, to a file object (any object with write(): text or bytes, as it
takes them) or to a logging.Logger (one DEBUG record a line)."""

from __future__ import annotations

import io
import os
import warnings

from . import _native

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Callable


def _is_logger(target: Any) -> bool:
    # Without importing logging: a program that traces to a logger has it.
    import sys

    logging = sys.modules.get("logging")
    return logging is not None and isinstance(target, logging.Logger)


class TraceBridge:
    """Owns the pipe, its FILE* and the copying thread; close() flushes and
    ends them. A target that raises is said once, through warnings, and
    tracing stops; the board goes on."""

    def __init__(self, target: Any) -> None:
        self._emit = self._emitter(target)
        read_end, write_end = os.pipe()
        stream = _native.libc.fdopen(write_end, b"w")
        if not stream:
            os.close(read_end)
            os.close(write_end)
            raise OSError("boardlink: cannot open a stream for the trace")
        self.stream: int | None = stream
        self._read_end = read_end
        import threading  # only a traced board needs it

        self._thread = threading.Thread(target=self._copy, name="boardlink trace", daemon=True)
        self._thread.start()

    @staticmethod
    def _emitter(target: Any) -> Callable[[bytes], None]:
        if _is_logger(target):

            def record(line: bytes) -> None:
                target.debug("%s", line.decode("utf-8", "replace"))

            return record
        write: Callable[[Any], Any] | None = getattr(target, "write", None)
        if write is None or not callable(write):
            raise TypeError("trace must be a file object (with write()), a logging.Logger, or None")
        text = isinstance(target, io.TextIOBase)
        flush = getattr(target, "flush", None)

        writer: Callable[[Any], Any] = write

        def emit(line: bytes) -> None:
            writer(line.decode("utf-8", "replace") + "\n" if text else line + b"\n")
            if callable(flush):
                flush()

        return emit

    def _copy(self) -> None:
        pending = b""
        failed = False
        with os.fdopen(self._read_end, "rb", buffering=0) as pipe:
            while True:
                chunk = pipe.read(4096)
                if not chunk:
                    return
                *lines, pending = (pending + chunk).split(b"\n")
                for line in lines:
                    if failed:
                        break
                    try:
                        self._emit(line)
                    except Exception as error:  # the target's own failure
                        failed = True
                        warnings.warn(f"boardlink: the trace stopped: its target raised {error!r}",
                                      RuntimeWarning, stacklevel=1)

    def close(self) -> None:
        """Closes the library's end (after the handle that wrote to it) and
        waits until everything written has reached the target."""
        if self.stream:
            _native.libc.fclose(self.stream)
            self.stream = None
            self._thread.join()
