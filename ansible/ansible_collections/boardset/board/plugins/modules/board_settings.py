#!/usr/bin/python
# SPDX-License-Identifier: MIT
# Copyright: (c) 2026, The boardset authors

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: board_settings
short_description: Set the antenna and LED of a radio concentrator board
version_added: "0.1.0"
description:
  - Reads the settings block of a concentrator board with the installed C(boardset)
    command and writes new values only when the block differs or is not marked valid,
    so that running it again changes nothing.
  - After a write it reads the block back and fails unless the board holds the values.
  - A value that is not given keeps what the board holds.
options:
  device:
    description: The board's serial device, as C(boardset -d) takes it.
    type: str
    default: /dev/ttyACM0
  antenna:
    description: The antenna the board uses.
    type: str
    choices: [internal, external]
  led_select:
    description: The LED the board drives, LED_WWAN or LED_WPAN.
    type: str
    choices: [wwan, wpan]
  led_function:
    description: How the LED is driven, on transmission or through a GPIO.
    type: str
    choices: [tx, gpio]
  boardset:
    description: The C(boardset) command; found on the PATH when not given.
    type: path
  timeout:
    description:
      - Seconds each run of C(boardset) may take before the module fails (rc 124); a
        positive integer. C(boardset) itself waits for a silent board without limit.
    type: int
    default: 30
notes:
  - Supports check mode (the block is read, nothing is written; C(diff) shows what
    would change) and diff mode.
  - "A failed write makes C(boardset) print C(ERROR: FAIL TO SEND COMMAND) and exit 255
    (earlier releases exit 0); the module takes that line, a status other
    than 0, or a read-back that differs, as a failure."
author:
  - The boardset authors (!UNKNOWN)
"""

EXAMPLES = r"""
- name: External antenna, LED_WWAN driven through a GPIO
  boardset.board.board_settings:
    device: /dev/serial/by-id/usb-Maker_Concentrator_0001-if00
    antenna: external
    led_select: wwan
    led_function: gpio

- name: Only the LED function; the rest stays as the board holds it
  boardset.board.board_settings:
    led_function: tx
  register: board

- name: What the board holds
  ansible.builtin.debug:
    var: board.settings
"""

RETURN = r"""
settings:
  description:
    - The settings block the board holds at the end; after a write, as read back. In
      check mode, what it holds now (the values that would be written are in C(diff)).
  returned: success
  type: dict
  sample: {datavalid: 1, antenna: external, led_select: wwan, led_function: gpio}
before:
  description: The block as read before any write.
  returned: success
  type: dict
ansible_facts:
  description:
    - The same settings, as the fact C(board_settings_<device>) (the device's path with
      each run of characters other than letters and digits made one C(_), none at
      either end), so that several boards on one host each keep theirs; and as
      C(board_settings), the last board's.
  returned: success
  type: dict
  sample: {board_settings_dev_ttyACM0: {datavalid: 1, antenna: external, led_select: wwan, led_function: gpio}}
"""

import re
import subprocess

from ansible.module_utils.basic import AnsibleModule

FIELDS = (
    ("antenna", "ant", ("internal", "external")),
    ("led_select", "led select", ("wwan", "wpan")),
    ("led_function", "led function", ("tx", "gpio")),
)
PRINTED = tuple(field[1] for field in FIELDS)


def fact_name(device):
    """The fact that holds one board's settings: board_settings_ and its device, made a name."""
    return "board_settings_" + re.sub(r"[^A-Za-z0-9]+", "_", device).strip("_")


def facts(device, settings):
    """The board's own fact, and board_settings for the last board set."""
    return {fact_name(device): settings, "board_settings": settings}


def run_boardset(module, command, arguments):
    """Runs boardset; returns (status, standard output, standard error)."""
    try:
        done = subprocess.run(
            [command] + arguments,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=module.params["timeout"],
            check=False,
        )
    except OSError as error:
        module.fail_json(msg="cannot run %s: %s" % (command, error.strerror), rc=127)
    except subprocess.TimeoutExpired:
        module.fail_json(
            msg="boardset %s did not end within %d s" % (" ".join(arguments), module.params["timeout"]),
            rc=124,
        )
    return done.returncode, done.stdout, done.stderr


def read_block(module, command):
    """The board's settings block as numbers, or the module fails with the tool's message."""
    status, out, err = run_boardset(module, command, ["-d", module.params["device"]])
    values = {}
    for line in out.splitlines():
        name, separator, value = line.partition(": ")
        if separator and name in ("datavalid",) + PRINTED and value.isdigit():
            values[name] = int(value)
    if status != 0 or len(values) != 4:
        message = "\n".join(line for line in (out + err).splitlines() if line.startswith("ERROR"))
        module.fail_json(msg=message or "boardset printed no settings block", rc=status, stdout=out, stderr=err)
    return values


def named(values):
    """The block as the module's parameters name it."""
    settings = {"datavalid": values["datavalid"]}
    for parameter, printed, choices in FIELDS:
        number = values[printed]
        settings[parameter] = choices[number] if number < len(choices) else number
    return settings


def main():
    module = AnsibleModule(
        argument_spec=dict(
            device=dict(type="str", default="/dev/ttyACM0"),
            antenna=dict(type="str", choices=["internal", "external"]),
            led_select=dict(type="str", choices=["wwan", "wpan"]),
            led_function=dict(type="str", choices=["tx", "gpio"]),
            boardset=dict(type="path"),
            timeout=dict(type="int", default=30),
        ),
        supports_check_mode=True,
    )
    if module.params["timeout"] <= 0:
        module.fail_json(msg="timeout must be a positive number of seconds, not %d" % module.params["timeout"])
    command = module.params["boardset"] or module.get_bin_path("boardset", required=True)

    before = read_block(module, command)
    wanted = dict(before)
    for parameter, printed, choices in FIELDS:
        if module.params[parameter] is not None:
            wanted[printed] = choices.index(module.params[parameter])
    differs = before["datavalid"] == 0 or any(wanted[printed] != before[printed] for printed in PRINTED)
    after = dict(wanted, datavalid=1) if differs else before
    result = dict(
        changed=differs,
        before=named(before),
        settings=named(before),
        diff=dict(before=named(before), after=named(after)),
    )
    if not differs or module.check_mode:
        result["ansible_facts"] = facts(module.params["device"], result["settings"])
        module.exit_json(**result)

    triple = ",".join(str(wanted[printed]) for printed in PRINTED)
    status, out, err = run_boardset(module, command, ["-d", module.params["device"], "-w", triple])
    if status != 0 or "ERROR: FAIL TO SEND COMMAND" in out:
        message = "\n".join(line for line in (out + err).splitlines() if line.startswith("ERROR"))
        module.fail_json(msg=message or "boardset -w failed", rc=status, stdout=out, stderr=err)
    back = read_block(module, command)
    if back["datavalid"] == 0 or any(back[printed] != wanted[printed] for printed in PRINTED):
        module.fail_json(msg="the board holds %s after writing %s" % (named(back), named(after)), rc=1)
    result["settings"] = named(back)
    result["ansible_facts"] = facts(module.params["device"], named(back))
    module.exit_json(**result)


if __name__ == "__main__":
    main()
