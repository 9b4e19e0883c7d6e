# SPDX-License-Identifier: MIT
"""The C library underneath: where it is found, and its calls as ctypes
declares them. Nothing here is part of the package's interface."""

from __future__ import annotations

import ctypes
import os

TYPE_CHECKING = False  # typing is not imported at run time: the import stays quick
if TYPE_CHECKING:
    from typing import Any

    Library = Any  # the loaded ctypes.CDLL, its calls declared below

LIBRARY_NAME = "libboardlink.so.0"
LIBRARY_VARIABLE = "BOARDLINK_LIBRARY"

COMMAND_PAYLOAD_MAX = 600
ANSWER_PAYLOAD_MAX = 1728
BURST_MAX = 65535
STATUS_DONE = 1

CMD_WRITE_SETTINGS = ord("0")
CMD_READ_SETTINGS = ord("1")

# enum link_failure, in its order.
FAILURE_NONE, FAILURE_ARGUMENT, FAILURE_OPEN, FAILURE_LOCKED, FAILURE_TIMEOUT, \
    FAILURE_HANGUP, FAILURE_REFUSED, FAILURE_MALFORMED, FAILURE_ABANDONED = range(9)


class CommandRecord(ctypes.Structure):
    _fields_ = [("id", ctypes.c_uint8), ("len_msb", ctypes.c_uint8),
                ("len_lsb", ctypes.c_uint8), ("address", ctypes.c_uint8),
                ("payload", ctypes.c_uint8 * COMMAND_PAYLOAD_MAX)]


class AnswerRecord(ctypes.Structure):
    _fields_ = [("id", ctypes.c_uint8), ("len_msb", ctypes.c_uint8),
                ("len_lsb", ctypes.c_uint8), ("status", ctypes.c_uint8),
                ("payload", ctypes.c_uint8 * ANSWER_PAYLOAD_MAX)]


class LinkOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("timeout_ms", ctypes.c_int),
                ("status_check", ctypes.c_int), ("quiet", ctypes.c_int),
                ("trace", ctypes.c_void_p), ("notice", ctypes.c_void_p),
                ("padded_answers", ctypes.c_int)]


DEVICE_PATH_MAX = 4096
DEVICE_TEXT_MAX = 128


class LinkDevice(ctypes.Structure):
    _fields_ = [("path", ctypes.c_char * DEVICE_PATH_MAX), ("by_id", ctypes.c_char * DEVICE_PATH_MAX),
                ("vendor_id", ctypes.c_char * DEVICE_TEXT_MAX),
                ("product_id", ctypes.c_char * DEVICE_TEXT_MAX),
                ("manufacturer", ctypes.c_char * DEVICE_TEXT_MAX),
                ("product", ctypes.c_char * DEVICE_TEXT_MAX),
                ("serial", ctypes.c_char * DEVICE_TEXT_MAX)]


DEVICE_VISIT = ctypes.CFUNCTYPE(None, ctypes.POINTER(LinkDevice), ctypes.c_void_p)


class LibraryNotFound(ImportError):
    """libboardlink.so.0 could not be loaded; the message says where it was
    looked for."""


def _candidate(path: str | None) -> str:
    """What to load: `path`, else $BOARDLINK_LIBRARY, else the installed
    library by its SONAME, which only the dynamic loader's search finds. A
    name given is made absolute first, and a folder (a build tree's link/)
    means the library in it: so no name is ever looked up in whatever the
    current directory happens to be, where another user may have put a
    folder or a library of that name."""
    chosen = path or os.environ.get(LIBRARY_VARIABLE)
    if not chosen:
        return LIBRARY_NAME
    chosen = os.path.abspath(chosen)
    if os.path.isdir(chosen):
        chosen = os.path.join(chosen, LIBRARY_NAME)
    return chosen


def _declare(lib: ctypes.CDLL) -> None:
    handle = ctypes.c_void_p
    c_int, c_uint8, c_uint16 = ctypes.c_int, ctypes.c_uint8, ctypes.c_uint16
    calls = {
        "link_open_with": (c_int, [ctypes.POINTER(handle), ctypes.c_char_p,
                                   ctypes.POINTER(LinkOptions)]),
        "link_options_now": (c_int, [ctypes.POINTER(LinkOptions)]),
        "link_set_options": (c_int, [handle, ctypes.POINTER(LinkOptions)]),
        "link_cancel": (None, [handle]),
        "link_cancel_descriptor": (c_int, [handle]),
        "link_close": (c_int, [handle]),
        "link_hold": (c_int, [handle]),
        "link_release": (c_int, [handle]),
        "link_transact": (c_int, [handle, CommandRecord, ctypes.POINTER(AnswerRecord)]),
        "link_settle": (c_int, [handle]),
        "link_read_register": (c_int, [handle, c_uint8, ctypes.POINTER(c_uint8)]),
        "link_write_register": (c_int, [handle, c_uint8, c_uint8]),
        "link_read_burst": (c_int, [handle, c_uint8, ctypes.POINTER(c_uint8), c_uint16]),
        "link_write_burst": (c_int, [handle, c_uint8, ctypes.POINTER(c_uint8), c_uint16]),
        "link_abandon": (None, []),
        "link_resume": (None, []),
        "link_set_quiet": (None, [c_int]),
        "link_last_error": (ctypes.c_char_p, []),
        "link_last_failure": (c_int, []),
        "link_list_devices": (ctypes.c_size_t, [DEVICE_VISIT, ctypes.c_void_p]),
    }
    for name, (result, arguments) in calls.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments


def load(path: str | None = None) -> Library:
    """Loads and declares the library; raises LibraryNotFound."""
    chosen = _candidate(path)
    try:
        lib = ctypes.CDLL(chosen)
        _declare(lib)
    except (OSError, AttributeError) as error:
        raise LibraryNotFound(
            f"boardlink: cannot load {chosen} ({error}); install libboardlink0, or set "
            f"{LIBRARY_VARIABLE} to the library or to the build tree's link/ folder") from None
    # Nothing of C's stdio on Python's standard output.
    lib.link_set_quiet(1)
    return lib


# The process's C library, for the FILE* a trace is written to.
libc = ctypes.CDLL(None, use_errno=True)
libc.fdopen.restype = ctypes.c_void_p
libc.fdopen.argtypes = [ctypes.c_int, ctypes.c_char_p]
libc.fclose.restype = ctypes.c_int
libc.fclose.argtypes = [ctypes.c_void_p]
