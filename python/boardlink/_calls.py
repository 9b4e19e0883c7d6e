# SPDX-License-Identifier: MIT
"""How a call into the library is made from Python: where Ctrl-C can end
it, and with its failure read in the thread that failed."""

import threading
from typing import Callable, TypeVar

T = TypeVar("T")


def interruptible(lib, call: Callable[[], T]) -> T:
    """Runs `call` (which raises its own BoardError, read in its own thread)
    so that Ctrl-C ends it.

    The library retries its waits on EINTR, and Python runs a signal handler
    only between its own instructions, never inside a C call: a wait without
    a time limit would ignore Ctrl-C. From the main thread the call is made
    in a worker while the main thread waits where KeyboardInterrupt reaches
    it; then link_abandon ends the call, which settles the line and returns,
    link_resume lets exchanges go on, and KeyboardInterrupt is raised.
    link_abandon is process-wide: calls of other threads, on any board,
    in progress at that moment end too (as BoardAbandoned)."""
    if threading.current_thread() is not threading.main_thread():
        return call()
    outcome: dict = {}
    done = threading.Event()

    def work() -> None:
        try:
            outcome["value"] = call()
        except BaseException as error:  # handed to the caller's thread
            outcome["error"] = error
        finally:
            done.set()

    # An Event, not Thread.join: a join that KeyboardInterrupt breaks into
    # can return at once the next time, with the worker still in its call.
    threading.Thread(target=work, name="boardlink call", daemon=True).start()
    try:
        while not done.wait(0.1):
            pass
    except KeyboardInterrupt:
        lib.link_abandon()
        # The call ends now; a second Ctrl-C meanwhile changes nothing.
        while True:
            try:
                while not done.wait(0.1):
                    pass
                break
            except KeyboardInterrupt:
                continue
        lib.link_resume()
        raise
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]
