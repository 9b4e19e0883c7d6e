#!/usr/bin/python
# SPDX-License-Identifier: MIT
# Copyright: (c) 2026, The boardset authors

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: board_list
short_description: List the serial devices of a host that may be concentrator boards
version_added: "0.1.0"
description:
  - Runs C(boardreg list), which reads sysfs and opens no device, and returns each
    USB serial device (C(ttyACM*), C(ttyUSB*)) with its USB ids and names, for a
    playbook to loop over with M(boardset.board.board_settings).
  - Changes nothing, so it runs in check mode as it does otherwise.
options:
  boardreg:
    description: The C(boardreg) command; found on the PATH when not given.
    type: path
  usb_id:
    description: Only the devices with this USB C(vendor:product) id, in hex.
    type: str
author:
  - The boardset authors (!UNKNOWN)
"""

EXAMPLES = r"""
- name: The boards of this host
  boardset.board.board_list:
    usb_id: "1d50:6089"
  register: found

- name: External antenna on every one
  boardset.board.board_settings:
    device: "{{ item.device }}"
    antenna: external
  loop: "{{ found.boards }}"
"""

RETURN = r"""
boards:
  description:
    - One entry a device, in name order. A field the device does not have is null.
  returned: success
  type: list
  elements: dict
  sample:
    - device: /dev/ttyACM0
      usb_id: "1d50:6089"
      by_id: /dev/serial/by-id/usb-Maker_Concentrator_0001-if00
      serial: "0001"
      manufacturer: Maker
      product: Concentrator
"""

from ansible.module_utils.basic import AnsibleModule

COLUMNS = ("device", "usb_id", "by_id", "serial", "manufacturer", "product")


def parse_list(text):
    """The devices of boardreg list's output: tab-separated fields, "-" where there is none."""
    boards = []
    for line in text.splitlines():
        fields = line.split("\t")
        if len(fields) != len(COLUMNS):
            continue
        boards.append(dict(zip(COLUMNS, (None if field == "-" else field for field in fields))))
    return boards


def main():
    module = AnsibleModule(
        argument_spec=dict(
            boardreg=dict(type="path"),
            usb_id=dict(type="str"),
        ),
        supports_check_mode=True,
    )
    command = module.params["boardreg"] or module.get_bin_path("boardreg", required=True)
    status, out, err = module.run_command([command, "list"])
    if status != 0:
        module.fail_json(msg=err.strip() or "boardreg list failed", rc=status, stdout=out, stderr=err)
    boards = parse_list(out)
    wanted = module.params["usb_id"]
    if wanted:
        boards = [board for board in boards if board["usb_id"] == wanted.lower()]
    module.exit_json(changed=False, boards=boards)


if __name__ == "__main__":
    main()
