# SPDX-License-Identifier: MIT
"""The package as Python programs expect it: Python's exceptions, its
packaging, its threads, asyncio, and the rough edges of its arguments."""

import asyncio
import errno
import gc
import io
import logging
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import threading
import time
import warnings

import pytest

import boardlink
import boardlink.aio


def test_failures_are_pythons_own_exceptions(emulated, tmp_path):
    try:
        boardlink.open(tmp_path / "no-board")
    except OSError as error:  # as pyserial's SerialException is caught
        assert error.errno == errno.ENOENT and error.filename == str(tmp_path / "no-board")
        assert type(error).__name__ == "DeviceError" and type(error).__module__ == "boardlink"
        assert isinstance(error, boardlink.DeviceError) and isinstance(error, FileNotFoundError)
    else:
        pytest.fail("no OSError")
    with boardlink.open(emulated("--silent").path, timeout=0.05) as board:
        with pytest.raises(TimeoutError) as raised:
            board.read_register(0x10)
    assert "reading register 0x10" in str(raised.value)  # addresses as they are written
    assert raised.value.reason == "no answer within 50 ms"
    public = sorted(name for name in dir(boardlink) if not name.startswith("_") and name != "aio")
    assert public == sorted(name for name in boardlink.__all__ if name != "__version__")


def test_a_held_lock_names_its_holder(emulated):
    board_end = emulated()
    holder = subprocess.Popen(
        [sys.executable, "-c", "import sys, boardlink\n"
         "board = boardlink.open(sys.argv[1])\n"
         "with board.hold():\n    print('held', flush=True); sys.stdin.read()\n", board_end.path],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        with pytest.raises(boardlink.BoardLocked) as raised:
            boardlink.open(board_end.path, timeout=0.3)
        assert raised.value.pid == holder.pid
    finally:
        holder.communicate("", timeout=10)


def test_installed_into_a_venv_with_its_version(tmp_path):
    import importlib.util

    for needed, package in [("setuptools", "python3-setuptools"), ("wheel", "python3-wheel")]:
        if importlib.util.find_spec(needed) is None:
            pytest.skip(f"no {needed} to build the package offline ({package})")
    source = pathlib.Path(os.environ["BOARDSET_SOURCE"]) / "python"
    venv = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                          capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"no venv here (python3-venv): {made.stderr.strip()}")
    copy = tmp_path / "python"
    shutil.copytree(source, copy)  # the build writes beside pyproject.toml
    pip = [str(venv / "bin" / "python"), "-m", "pip", "install", "--no-build-isolation",
           "--no-index", "--no-cache-dir", "--quiet", str(copy)]
    installed = subprocess.run(pip, capture_output=True, text=True, timeout=300)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    asked = subprocess.run(
        [str(venv / "bin" / "python"), "-c",
         "import importlib.metadata, boardlink; "
         "print(importlib.metadata.version('boardlink'), boardlink.__version__, boardlink.__file__)"],
        capture_output=True, text=True, env=env, timeout=60)
    assert asked.returncode == 0, asked.stderr
    metadata_version, module_version, where = asked.stdout.split()
    assert metadata_version == module_version == boardlink.__version__
    assert where.startswith(str(venv))


def test_a_main_thread_call_starts_no_thread_and_ctrl_c_still_ends_it(emulated, monkeypatch):
    started = []
    monkeypatch.setattr(threading.Thread, "start", lambda self: started.append(self))
    with boardlink.open(emulated().path, timeout=2) as board:
        board.read_register(1)
        board.settings()
    assert started == []
    monkeypatch.undo()
    with boardlink.open(emulated("--silent").path) as board:  # no time limit
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        begun = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            board.read_register(1)
        assert time.monotonic() - begun < 5
    assert signal.set_wakeup_fd(-1) == -1  # the call put Python's wake-up back


def test_timeout_and_check_status_take_effect_from_the_next_call(emulated):
    with boardlink.open(emulated("--silent").path, timeout=0.05) as board:
        board.timeout = 0.25
        with pytest.raises(boardlink.BoardTimeout, match="within 250 ms"):
            board.read_register(1)
        board.timeout = 0.0001  # under a millisecond is 1 ms, never no limit
        with pytest.raises(boardlink.BoardTimeout, match="within 1 ms"):
            board.read_register(1)
        assert board.timeout == 0.0001
    with boardlink.open(emulated("--status", "2").path, timeout=1) as board:
        board.read_register(1)  # the status is not looked at
        board.check_status = True
        with pytest.raises(boardlink.BoardRefused):
            board.read_register(1)


@pytest.mark.parametrize("closing", [False, True], ids=["cancel", "close"])
def test_cancel_and_close_from_another_thread_end_a_call_without_a_limit(emulated, closing):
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
    while not board_end.frames():  # the command went out: the call waits
        time.sleep(0.01)
    (board.close if closing else board.cancel)()
    waiter.join(10)
    assert not waiter.is_alive() and isinstance(outcome[0], boardlink.BoardAbandoned)
    if not closing:
        board.timeout = 0.2
        with pytest.raises(boardlink.BoardTimeout):  # usable, and silent still
            board.read_register(1)
        board.close()


def test_two_boards_on_one_device_take_turns_as_two_programs_do(emulated):
    board_end = emulated()
    first = boardlink.open(board_end.path, timeout=5)
    second = boardlink.open(board_end.path, timeout=5)
    served = threading.Event()
    with first.hold():
        other = threading.Thread(target=lambda: (second.read_register(1), served.set()))
        other.start()
        time.sleep(0.2)
        assert not served.is_set()  # it waits for the device lock
    begun = time.monotonic()
    other.join(10)
    assert served.is_set() and time.monotonic() - begun < 2
    first.close()
    second.close()


def test_hold_keeps_other_threads_out_of_a_read_modify_write(emulated):
    with boardlink.open(emulated().path, timeout=5) as board:
        board.write_register(0x20, 0)

        def increment(times):
            for _ in range(times):
                with board.hold():
                    value = board.read_register(0x20)
                    time.sleep(0.001)
                    board.write_register(0x20, (value + 1) % 256)

        threads = [threading.Thread(target=increment, args=(50,)) for _ in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        assert board.read_register(0x20) == 100


def test_leaving_a_nested_hold_keeps_the_outer_one(emulated):
    board_end = emulated()
    with boardlink.open(board_end.path, timeout=0.3) as board, \
            boardlink.open(board_end.path, timeout=0.3) as other:
        with board.hold():
            with board.hold():
                board.read_register(1)
            with pytest.raises(boardlink.BoardLocked):  # still held
                other.read_register(1)
        other.read_register(1)


def test_a_dropped_board_is_closed_with_a_resource_warning(emulated):
    board_end = emulated()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        board = boardlink.open(board_end.path, timeout=1)
        del board
        gc.collect()
    assert any(issubclass(w.category, ResourceWarning) for w in caught)
    with boardlink.open(board_end.path, timeout=0.3) as board, board.hold():
        board.read_register(1)  # the dropped one's lock is gone with it


def test_paths_numbers_and_buffers_as_python_has_them(emulated):
    import array

    board_end = emulated("--settings", "1,0,0,0")

    class Index:
        def __init__(self, value):
            self.value = value

        def __index__(self):
            return self.value

    with boardlink.open(pathlib.Path(board_end.path), timeout=2) as board:
        board.write_register(Index(0xFF), Index(0xFF))
        assert board.read_register(Index(255)) == 255
        strided = memoryview(array.array("B", range(16)))[::2]  # not contiguous
        board.write_burst(0x30, strided)
        assert board.read_burst(0x30, 8) == bytes(range(0, 16, 2))
        assert board.write_settings(boardlink.Settings(1, 1, 0, 1)) is True
        assert board.write_settings(1, 0, led_function=1) is False
        assert board.settings() == (1, 1, 0, 1)
        assert board.write_settings(255, 255, 255) is True  # the board's to judge
        assert board.settings()[1:] == (255, 255, 255)


def test_a_trace_reaches_a_logger_and_any_writer_whole_lines(emulated, caplog):
    board_end = emulated()
    logger = logging.getLogger("boardlink.test")
    with caplog.at_level(logging.DEBUG, logger="boardlink.test"):
        with boardlink.open(board_end.path, timeout=2, trace=logger) as board:
            board.read_register(1)
    lines = [record.getMessage() for record in caplog.records]
    assert any("->" in line for line in lines) and all("\n" not in line for line in lines)

    class Writes(io.RawIOBase):
        def __init__(self):
            self.calls = []

        def writable(self):
            return True

        def write(self, data):
            self.calls.append(bytes(data))
            return len(data)

    writer = Writes()
    with boardlink.open(board_end.path, timeout=2, trace=writer) as board:
        board.read_register(1)
    assert writer.calls and all(call.endswith(b"\n") and call.count(b"\n") == 1
                                for call in writer.calls)

    class Fails:
        def write(self, _text):
            raise OSError("disk full")

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with boardlink.open(board_end.path, timeout=2, trace=Fails()) as board:
            for _ in range(3):
                board.read_register(1)  # the board goes on
    said = [w for w in caught if "the trace stopped" in str(w.message)]
    assert len(said) == 1


def test_a_refused_answer_inside_write_settings_is_settled_first(emulated):
    # The write (the second command) is answered with status 3, and its good
    # answer comes again 100 ms later: refused, and the line settled before
    # the next exchange, which must not take that late answer for its own.
    board_end = emulated("--fault-at", "2", "--status", "3", "--late", "100")
    with boardlink.open(board_end.path, timeout=1) as board:
        with pytest.raises(boardlink.BoardRefused):
            board.write_settings(1, 1, 1)
        assert board.settings()[1:] == (1, 1, 1)  # its own answer, not the late one


def test_asyncio_calls_and_a_cancelled_task(emulated):
    quiet, good = emulated("--silent"), emulated("--settings", "1,0,1,0")

    async def main():
        async with await boardlink.aio.open(good.path, timeout=2) as board:
            assert await board.settings() == (1, 0, 1, 0)
            await board.write_register(0x11, 0x22)
            assert await board.read_register(0x11) == 0x22
            assert await board.read_burst(0x11, 1) is not None
        async with await boardlink.aio.open(quiet.path) as board:  # no time limit
            begun = time.monotonic()
            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(board.read_register(1), 0.3)
            # The call ended and settled before the cancellation came out.
            assert time.monotonic() - begun < 3
            assert board.board._active == 0

    asyncio.run(main())


def test_settle_on_signals_ends_a_program_by_its_signal_after_closing(emulated):
    board_end = emulated("--silent")
    program = subprocess.Popen(
        [sys.executable, "-c", "import sys, boardlink\n"
         "boardlink.settle_on_signals()\n"
         "with boardlink.open(sys.argv[1]) as board:\n"
         "    print('calling', flush=True)\n"
         "    board.read_register(1)\n", board_end.path],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert program.stdout.readline() == "calling\n"
    while not board_end.frames():
        time.sleep(0.01)
    program.send_signal(signal.SIGTERM)
    _, err = program.communicate(timeout=10)
    assert program.returncode == -signal.SIGTERM, err
