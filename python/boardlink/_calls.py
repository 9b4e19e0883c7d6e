# SPDX-License-Identifier: MIT
"""How a call into the library is made from Python: in the calling thread,
with Ctrl-C (and any signal with a Python handler) reaching a call of the
main thread through the handle's cancel pipe."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    import signal as _signal
    from typing import Callable, TypeVar

    T = TypeVar("T")
else:
    try:  # the C module alone: `signal` brings enum, a millisecond of the import
        import _signal
    except ImportError:  # not CPython
        import signal as _signal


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
    try:
        before = _signal.set_wakeup_fd(cancel_fd, warn_on_full_buffer=False)
    except ValueError:
        # Not the main thread (no signal reaches it), or not the main
        # interpreter: the call as it is.
        return call()
    try:
        return call()
    finally:
        _signal.set_wakeup_fd(before)
