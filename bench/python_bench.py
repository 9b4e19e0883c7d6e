#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Python module's cost per call, against pyserial moving the same bytes
(the floor), in one run against one emulator: a settings read from the
main thread and from another thread, and the imports of both.

    bench/python_bench.py BOARDSIM [ROUNDS] [READS]

PYTHONPATH and BOARDLINK_LIBRARY find the package and the library, as for
the tests. Prints medians of ROUNDS rounds of READS reads each."""

import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import boardlink

READ_SETTINGS = bytes([0xC0, 0x31, 0x00, 0x00, 0x00, 0xC0])


def rounds_of(count, reads, work):
    times = []
    for _ in range(count):
        begun = time.perf_counter()
        work(reads)
        times.append((time.perf_counter() - begun) / reads)
    return statistics.median(times)


def in_a_thread(work):
    def run(reads):
        thread = threading.Thread(target=work, args=(reads,))
        thread.start()
        thread.join()
    return run


def main():
    boardsim = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    reads = int(sys.argv[3]) if len(sys.argv) > 3 else 500
    folder = tempfile.mkdtemp()
    link = os.path.join(folder, "board")
    sim = subprocess.Popen([boardsim, "--link", link], stdout=subprocess.PIPE)
    sim.stdout.readline()
    try:
        board = boardlink.open(link, timeout=2)

        def library(n):
            for _ in range(n):
                board.settings()

        figures = {"boardlink, main thread": rounds_of(count, reads, library)}
        figures["boardlink, another thread"] = rounds_of(count, reads, in_a_thread(library))
        board.close()
        try:
            import serial
        except ImportError:
            serial = None
        if serial is not None:
            port = serial.Serial(link, 115200, timeout=2)

            def floor(n):
                for _ in range(n):
                    port.write(READ_SETTINGS)
                    port.read(10)  # the answer's frame: END, 8 bytes, END

            figures["pyserial, main thread"] = rounds_of(count, reads, floor)
            port.close()
        for name, seconds in figures.items():
            print(f"{name:28} {seconds * 1e6:8.1f} us a settings read")
        if serial is not None:
            print(f"main thread against pyserial: "
                  f"{figures['boardlink, main thread'] / figures['pyserial, main thread']:.2f}")
        print(f"main thread against another:  "
              f"{figures['boardlink, main thread'] / figures['boardlink, another thread']:.2f}")
        for module in ("boardlink", "serial"):
            took = []
            for _ in range(count):
                out = subprocess.run([sys.executable, "-X", "importtime", "-c", f"import {module}"],
                                     capture_output=True, text=True).stderr.splitlines()
                took.append(int(out[-1].split("|")[1]))
            print(f"import {module:10} {statistics.median(took) / 1000:8.2f} ms")
    finally:
        sim.terminate()
        sim.wait()


if __name__ == "__main__":
    main()
