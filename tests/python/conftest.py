# SPDX-License-Identifier: MIT
"""Emulated boards for the package's tests: BOARDSIM names the emulator,
BOARDSET and BOARDREG the tools (CTest sets them; BOARDLINK_LIBRARY and
PYTHONPATH find the package and the library of the build)."""

import os
import subprocess
import time

import pytest


class EmulatedBoard:
    def __init__(self, folder, *options):
        self.path = str(folder / "board")
        self.log = folder / "frames.log"
        self.log.touch()
        self.process = subprocess.Popen(
            [os.environ["BOARDSIM"], "--link", self.path, "--log", str(self.log), *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.process.stdout.readline()  # the terminal: the board is up
        deadline = time.monotonic() + 5
        while not os.path.exists(self.path):
            assert time.monotonic() < deadline, "the emulator made no link"
            time.sleep(0.01)

    def frames(self):
        return self.log.read_text().splitlines()

    def stop(self):
        self.process.terminate()
        self.process.wait(5)
        self.process.stdout.close()
        self.process.stderr.close()


@pytest.fixture
def emulated(tmp_path_factory):
    """emulated(*options): a board on a fresh emulator, stopped at the end."""
    boards = []

    def start(*options):
        board = EmulatedBoard(tmp_path_factory.mktemp("board"), *options)
        boards.append(board)
        return board

    yield start
    for board in boards:
        board.stop()
