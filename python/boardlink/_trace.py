# SPDX-License-Identifier: MIT
"""A Python file object as the library's trace stream: the library writes
to a pipe (a FILE* of the C library), and a thread copies what comes out
to the file object, so that any object with write() will do."""

import io
import os
import threading
from typing import Optional

from . import _native


class TraceBridge:
    """Owns the pipe, its FILE* and the copying thread; close() flushes and
    ends them."""

    def __init__(self, target) -> None:
        if not callable(getattr(target, "write", None)):
            raise TypeError("trace must be a file object (with write()), or None")
        self._target = target
        self._text = isinstance(target, io.TextIOBase)
        read_end, write_end = os.pipe()
        stream = _native.libc.fdopen(write_end, b"w")
        if not stream:
            os.close(read_end)
            os.close(write_end)
            raise OSError("boardlink: cannot open a stream for the trace")
        self.stream: Optional[int] = stream
        self._read_end = read_end
        self._thread = threading.Thread(target=self._copy, name="boardlink trace", daemon=True)
        self._thread.start()

    def _copy(self) -> None:
        with os.fdopen(self._read_end, "rb", buffering=0) as pipe:
            while True:
                chunk = pipe.read(4096)
                if not chunk:
                    return
                self._target.write(chunk.decode("utf-8", "replace") if self._text else chunk)
                flush = getattr(self._target, "flush", None)
                if callable(flush):
                    flush()

    def close(self) -> None:
        """Closes the library's end (after the handle that wrote to it) and
        waits until everything written has reached the file object."""
        if self.stream:
            _native.libc.fclose(self.stream)
            self.stream = None
            self._thread.join()
