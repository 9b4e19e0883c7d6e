# SPDX-License-Identifier: MIT
"""The boards for asyncio: the same calls as boardlink.Board, awaitable.

    import boardlink.aio
    async with await boardlink.aio.open("/dev/ttyACM0", timeout=0.5) as board:
        print(await board.settings())
        value = await asyncio.wait_for(board.read_register(0x10), 2)

Each call runs on a worker thread of the board's own (the library's calls
block); a task cancelled while its call runs (asyncio.wait_for's time-out,
a TaskGroup's failure) cancels the call through the library, waits for it
to end and settle the line, and then raises CancelledError, so that no call
goes on behind the program's back.
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import functools

from . import _board, open as _open_board

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Callable, TypeVar

    T = TypeVar("T")

__all__ = ["open", "AsyncBoard"]


class AsyncBoard:
    """A board whose calls are awaited; made by boardlink.aio.open(). An
    async context manager: leaving the block closes the board."""

    def __init__(self, board: _board.Board) -> None:
        self.board = board
        """The Board underneath, for its path, timeout and check_status."""
        self._worker = concurrent.futures.ThreadPoolExecutor(1, "boardlink aio")

    def __repr__(self) -> str:
        return f"<boardlink.aio.AsyncBoard {self.board!r}>"

    async def __aenter__(self) -> AsyncBoard:
        return self

    async def __aexit__(self, *exception: object) -> None:
        await self.close()

    async def _run(self, call: Callable[..., T], *arguments: Any) -> T:
        loop = asyncio.get_running_loop()
        future = loop.run_in_executor(self._worker, functools.partial(call, *arguments))
        try:
            return await asyncio.shield(future)
        except asyncio.CancelledError:
            if not future.done():
                self.board._cancel_active()
                # The call ends now, its line settled; whatever it raised
                # (BoardAbandoned) gives way to the cancellation.
                await asyncio.wait([future])
            raise

    async def settings(self) -> _board.Settings:
        return await self._run(self.board.settings)

    async def write_settings(self, *arguments: Any, **keywords: Any) -> bool:
        return await self._run(functools.partial(self.board.write_settings, **keywords),
                               *arguments)

    async def read_register(self, address: int) -> int:
        return await self._run(self.board.read_register, address)

    async def write_register(self, address: int, value: int) -> None:
        await self._run(self.board.write_register, address, value)

    async def read_burst(self, address: int, size: int) -> bytes:
        return await self._run(self.board.read_burst, address, size)

    async def write_burst(self, address: int, data: _board.BytesLike) -> None:
        await self._run(self.board.write_burst, address, data)

    def cancel(self) -> None:
        """Ends the call in progress (see Board.cancel)."""
        self.board.cancel()

    async def close(self) -> None:
        """Closes the board, after any call in progress ends (cancelled)."""
        await asyncio.get_running_loop().run_in_executor(None, self.board.close)
        self._worker.shutdown(wait=False)


async def open(path: _board.PathLike = "/dev/ttyACM0",  # noqa: A001
               timeout: float | None = None, check_status: bool = False,
               trace: Any = None) -> AsyncBoard:
    """boardlink.open() on a worker thread, as an AsyncBoard."""
    loop = asyncio.get_running_loop()
    board = await loop.run_in_executor(
        None, functools.partial(_open_board, path, timeout, check_status, trace))
    return AsyncBoard(board)
