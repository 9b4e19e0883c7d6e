# SPDX-License-Identifier: MIT
"""The Python package against the emulator."""

import io
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

import boardlink


def test_settings_registers_and_bursts(emulated):
    board_end = emulated("--settings", "1,0,1,0")
    with boardlink.open(board_end.path, timeout=2) as board:
        assert board.settings() == boardlink.Settings(1, 0, 1, 0)
        assert board.write_settings(1, 0, 1) is True
        assert board.write_settings(1, 0, 1) is False
        assert board.settings() == (1, 1, 0, 1)
        board.write_register(0x07, 0x5A)
        assert board.read_register(0x07) == 0x5A
        block = bytes(range(256)) * 300  # 76800: more than one burst
        board.write_burst(0x10, bytearray(block[:boardlink.BURST_MAX]))
        assert board.read_burst(0x10, boardlink.BURST_MAX) == block[:boardlink.BURST_MAX]
        board.write_burst(0x20, memoryview(b"ABC"))
        assert board.read_burst(0x20, 3) == b"ABC"
    # The same-settings write sent no write command: one '0' frame in all.
    writes = [frame for frame in board_end.frames() if frame.startswith("30")]
    assert len(writes) == 1, board_end.frames()


def test_a_write_over_an_invalid_block_writes_even_the_same_values(emulated):
    board_end = emulated("--settings", "0,1,0,1")
    with boardlink.open(board_end.path, timeout=2) as board:
        assert board.write_settings(1, 0, 1) is True
        assert board.settings().datavalid == 1


def test_results_equal_the_tools(emulated):
    board_end = emulated("--settings", "1,1,0,1")
    with boardlink.open(board_end.path, timeout=2) as board:
        board.write_register(0x33, 0xC4)
        board.write_burst(0x40, b"\x00\x01\xfe\xff")
        settings, register = board.settings(), board.read_register(0x33)
        burst = board.read_burst(0x40, 4)
    shown = subprocess.run([os.environ["BOARDSET"], "-d", board_end.path], capture_output=True,
                           text=True, check=True, timeout=10).stdout.splitlines()
    assert shown[:4] == [f"datavalid: {settings.datavalid}", f"ant: {settings.ant}",
                         f"led select: {settings.led_select}",
                         f"led function: {settings.led_function}"]
    got = subprocess.run([os.environ["BOARDREG"], "-d", board_end.path, "get", "0x33"],
                         capture_output=True, text=True, check=True, timeout=10).stdout.split()
    assert int(got[0], 0) == register
    dumped = subprocess.run([os.environ["BOARDREG"], "-d", board_end.path, "-o", "-", "dump",
                             "0x40", "4"], capture_output=True, check=True, timeout=10).stdout
    assert dumped == burst


@pytest.mark.parametrize("options, call, error", [
    (("--silent",), lambda b: b.read_register(1), boardlink.BoardTimeout),
    (("--hangup",), lambda b: b.settings(), boardlink.BoardHungUp),
    (("--status", "2"), lambda b: b.read_register(1), boardlink.BoardRefused),
    (("--status", "2"), lambda b: b.settings(), boardlink.BoardRefused),
    (("--status", "3"), lambda b: b.write_settings(1, 1, 1), boardlink.BoardRefused),
    (("--letter", "k"), lambda b: b.read_register(1), boardlink.BoardMalformed),
    (("--length", "2"), lambda b: b.settings(), boardlink.BoardMalformed),
    (("--length", "3"), lambda b: b.settings(), boardlink.BoardMalformed),
], ids=["timeout", "hang-up", "refused register", "refused settings", "refused write",
        "wrong letter", "short block", "three-byte block"])
def test_each_failure_raises_its_kind(emulated, options, call, error):
    board_end = emulated(*options)
    with boardlink.open(board_end.path, timeout=0.3, check_status=True) as board:
        with pytest.raises(error) as raised:
            call(board)
    assert isinstance(raised.value, boardlink.BoardError)
    assert raised.value.device == board_end.path and raised.value.reason


def test_a_missing_device_and_a_held_lock(emulated, tmp_path):
    with pytest.raises(boardlink.DeviceError) as raised:
        boardlink.open(str(tmp_path / "no-board"))
    assert "No such file" in raised.value.reason
    board_end = emulated()
    holder = subprocess.Popen(
        ["python3", "-c", "import sys, boardlink\n"
         "board = boardlink.open(sys.argv[1])\n"
         "with board.hold():\n    print('held', flush=True); sys.stdin.read()\n", board_end.path],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        with pytest.raises(boardlink.BoardLocked):  # at the open, which sets the line up
            boardlink.open(board_end.path, timeout=0.3)
    finally:
        holder.communicate("", timeout=10)


def test_another_threads_abandon_ends_a_wait_without_limit(emulated):
    board_end = emulated("--silent")
    board = boardlink.open(board_end.path)
    outcome = []

    def wait_forever():
        try:
            board.read_register(1)
        except boardlink.BoardError as error:
            outcome.append(error)

    waiter = threading.Thread(target=wait_forever)
    waiter.start()
    time.sleep(0.3)
    boardlink._library.link_abandon()
    waiter.join(10)
    boardlink._library.link_resume()
    board.close()
    assert not waiter.is_alive() and isinstance(outcome[0], boardlink.BoardAbandoned)


def test_ctrl_c_ends_a_call_without_a_time_limit(emulated):
    silent, good = emulated("--silent"), emulated("--settings", "1,0,0,0")
    interrupt = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    with boardlink.open(silent.path) as board:
        interrupt.start()
        started = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            board.read_register(1)
        assert time.monotonic() - started < 5
    # Exchanges go on afterwards.
    with boardlink.open(good.path, timeout=2) as board:
        assert board.settings().datavalid == 1


BAD_CALLS = [
    (lambda b: b.read_register(256), ValueError),
    (lambda b: b.read_register(-1), ValueError),
    (lambda b: b.read_register("7"), TypeError),
    (lambda b: b.write_register(7, 256), ValueError),
    (lambda b: b.write_register(7, True), TypeError),
    (lambda b: b.read_burst(0, 0), ValueError),
    (lambda b: b.read_burst(0, 65536), ValueError),
    (lambda b: b.read_burst(300, 4), ValueError),
    (lambda b: b.write_burst(0, b""), ValueError),
    (lambda b: b.write_burst(0, bytes(65536)), ValueError),
    (lambda b: b.write_burst(0, "text"), TypeError),
    (lambda b: b.write_settings(256, 0, 0), ValueError),
    (lambda b: b.write_settings(1.0, 0, 0), TypeError),
]


def test_bad_arguments_are_refused_before_anything_is_sent(emulated):
    board_end = emulated()
    with boardlink.open(board_end.path, timeout=1) as board:
        for call, error in BAD_CALLS:
            with pytest.raises(error):
                call(board)
    for timeout, error in [(0, ValueError), (-1, ValueError), ("1", TypeError),
                           (float("nan"), ValueError)]:
        with pytest.raises(error):
            boardlink.open(board_end.path, timeout=timeout)
    assert board_end.frames() == []


def test_context_managers_release_what_they_hold_on_an_exception(emulated):
    board_end = emulated()
    first = boardlink.open(board_end.path, timeout=0.3)
    with pytest.raises(RuntimeError):
        with first.hold():
            raise RuntimeError("in the block")
    with boardlink.open(board_end.path, timeout=0.3) as second:
        with second.hold():  # the lock came back
            second.read_register(1)
    with pytest.raises(RuntimeError):
        with first:
            with first.hold():
                raise RuntimeError("in the block")
    with pytest.raises(ValueError, match="closed"):
        first.read_register(1)
    with boardlink.open(board_end.path, timeout=0.3) as third, third.hold():
        third.read_register(1)


def test_two_boards_each_keep_their_own_time_limit(emulated):
    quick, slow = emulated("--silent"), emulated("--silent")
    # A timed-out exchange then waits up to 500 ms more for the answer it is
    # owed, so that the next finds a quiet line.
    with boardlink.open(quick.path, timeout=0.1) as first, \
            boardlink.open(slow.path, timeout=1.5) as second:
        # The second's open left the first's limit as it was.
        for board, low, high in [(second, 1.5, 10), (first, 0.1, 1.3)]:
            started = time.monotonic()
            with pytest.raises(boardlink.BoardTimeout):
                board.read_register(1)
            assert low <= time.monotonic() - started <= high


def test_a_trace_reaches_a_python_file_object(emulated):
    board_end = emulated()
    text, binary = io.StringIO(), io.BytesIO()
    with boardlink.open(board_end.path, timeout=1, trace=text) as board:
        board.read_register(7)
    with boardlink.open(board_end.path, timeout=1, trace=binary) as board:
        board.write_register(7, 1)
    assert "-> 'r'" in text.getvalue() and b"-> 'w'" in binary.getvalue()
    with pytest.raises(TypeError):
        boardlink.open(board_end.path, trace="not a file")


def test_the_device_list_is_boardreg_lists():
    rows = subprocess.run([os.environ["BOARDREG"], "list"], capture_output=True, text=True,
                          check=True, timeout=10).stdout.splitlines()
    shown = [tuple("" if field == "-" else field for field in row.split("\t")) for row in rows]
    listed = [(d.path, d.usb_id, d.by_id, d.serial, d.manufacturer, d.product)
              for d in boardlink.list_devices()]
    assert listed == shown


def test_the_library_is_never_taken_from_the_current_directory(tmp_path):
    """A folder or a file named as the library, put in whatever directory a
    script runs from (another user's, in /tmp), is never loaded: without
    BOARDLINK_LIBRARY only the loader's search finds the library."""
    planted = tmp_path / "libboardlink.so.0"
    planted.mkdir()
    shutil.copy(os.environ["CONSTRUCTOR_MARKER_LIBRARY"], planted / "libboardlink.so.0")
    marker = tmp_path / "loaded"
    environment = {key: value for key, value in os.environ.items() if key != "BOARDLINK_LIBRARY"}
    environment.update(CONSTRUCTOR_MARKER=str(marker), LD_LIBRARY_PATH="")
    subprocess.run([sys.executable, "-c", "import boardlink"], cwd=tmp_path, env=environment,
                   capture_output=True, check=False)
    assert not marker.exists(), "the planted library was loaded"


def test_a_library_named_relative_is_loaded_by_its_absolute_path(tmp_path, monkeypatch):
    from boardlink import _native  # pylint: disable=import-outside-toplevel
    monkeypatch.chdir(tmp_path)
    (tmp_path / "link").mkdir()
    monkeypatch.setenv("BOARDLINK_LIBRARY", "link")
    assert _native._candidate(None) == str(tmp_path / "link" / "libboardlink.so.0")  # pylint: disable=protected-access
    monkeypatch.setenv("BOARDLINK_LIBRARY", "")
    assert _native._candidate(None) == "libboardlink.so.0"  # pylint: disable=protected-access
