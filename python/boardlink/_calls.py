# SPDX-License-Identifier: MIT
"""How a call into the library is made from Python: in the calling thread,
with Ctrl-C (and any signal with a Python handler) reaching a call of the
main thread through the handle's cancel pipe."""

from __future__ import annotations

import signal as _signal
import threading as _threading

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Callable, TypeVar

    T = TypeVar("T")


def in_call(cancel_fd: int, call: Callable[[], T]) -> T:
    """Runs `call` (a call into the library on the handle whose cancel pipe
    is `cancel_fd`) in this thread.

    Python runs a signal handler only between its own instructions, never
    inside a C call, and the library retries its waits on EINTR: a wait
    without a time limit would ignore Ctrl-C. Python's own C handler writes
    the signal's number to the wake-up descriptor, though; for the length of
    a call of the main thread that is the handle's cancel pipe, where any
    byte cancels the call (link_cancel_descriptor). The call then settles the
    line and returns, and Python's handler runs: KeyboardInterrupt for
    Ctrl-C. Other threads' calls cannot be reached by a signal (Python runs
    handlers in the main thread alone): Board.cancel() ends them."""
    if _threading.current_thread() is not _threading.main_thread():
        return call()
    try:
        before = _signal.set_wakeup_fd(cancel_fd, warn_on_full_buffer=False)
    except ValueError:
        # Not the main interpreter, or a descriptor it refuses: no way in.
        return call()
    try:
        return call()
    finally:
        _signal.set_wakeup_fd(before)
