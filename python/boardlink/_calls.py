# SPDX-License-Identifier: MIT
"""How a call into the library is made from Python: where Ctrl-C can end
it, and with its failure read in the thread that failed."""

import queue
import threading
from typing import Callable, TypeVar

T = TypeVar("T")


class _CallThread:
    """The one thread that makes the main thread's calls, in turn: a hold
    taken there and the calls under it are then one thread's, as the library
    wants (the thread that holds a link owns it until it releases it)."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._jobs: "queue.SimpleQueue" = queue.SimpleQueue()
        self._thread: "threading.Thread | None" = None

    def run(self, call: Callable[[], T], outcome: dict, done: threading.Event) -> None:
        with self._lock:
            if self._thread is None or not self._thread.is_alive():
                self._thread = threading.Thread(target=self._serve, name="boardlink calls",
                                                daemon=True)
                self._thread.start()
        self._jobs.put((call, outcome, done))

    def _serve(self) -> None:
        while True:
            call, outcome, done = self._jobs.get()
            try:
                outcome["value"] = call()
            except BaseException as error:  # handed to the caller's thread
                outcome["error"] = error
            finally:
                done.set()


_CALLS = _CallThread()


def interruptible(lib, call: Callable[[], T]) -> T:
    """Runs `call` (which raises its own BoardError, read in its own thread)
    so that Ctrl-C ends it.

    The library retries its waits on EINTR, and Python runs a signal handler
    only between its own instructions, never inside a C call: a wait without
    a time limit would ignore Ctrl-C. From the main thread the call is made
    in the calls' thread (one for the process, so that a hold and the calls
    under it are one thread's) while the main thread waits where
    KeyboardInterrupt reaches it; then link_abandon ends the call, which
    settles the line and returns, link_resume lets exchanges go on, and
    KeyboardInterrupt is raised. link_abandon is process-wide: calls of
    other threads, on any board, in progress at that moment end too (as
    BoardAbandoned)."""
    if threading.current_thread() is not threading.main_thread():
        return call()
    outcome: dict = {}
    done = threading.Event()
    _CALLS.run(call, outcome, done)
    # An Event, not a join: a wait that KeyboardInterrupt breaks into can
    # return at once the next time, with the call still running.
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
