// SPDX-License-Identifier: MIT
// Whether a character device is a terminal, told from its device number
// before it is opened: opening a device can act on it (a watchdog is armed
// by its open, a tape rewinds), so only a terminal's is ever opened.
#pragma once

#include <sys/types.h>

namespace boardlink {

// Why the device numbered `device` is not known to be a terminal, or null
// when it is. Linux's pseudo-terminal slaves have fixed majors; any other
// number is looked up in `sys_root`/dev/char/MAJOR:MINOR/subsystem (the tty
// class), or, where sysfs is not mounted, in `proc_root`/tty/drivers (every
// tty driver's range). With neither (a bare chroot), the majors that Linux
// gives its serial drivers for good (tty and ttyS, ttyACM, ttyUSB, the
// low-density serial ports) still count; a driver with a number handed out
// at boot cannot be told from any other device then, and is refused.
const char* path_terminal_refusal(dev_t device, const char* sys_root = "/sys",
                                  const char* proc_root = "/proc");

// Why the open terminal `fd` is not to be used as a board's line, or null:
// it is the caller's own (/dev/tty, $(tty): the controlling terminal of
// the caller's session), whose settings raw mode would take from the user.
const char* path_own_terminal_refusal(int fd);

} // namespace boardlink
