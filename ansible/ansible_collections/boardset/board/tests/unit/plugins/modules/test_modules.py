# SPDX-License-Identifier: MIT
# The modules' parsing and naming, without a board: run by pytest (ansible-test
# units) or by python3 -m unittest with the collection on the path.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import unittest

from ansible_collections.boardset.board.plugins.modules import board_list, board_settings


class BoardListTest(unittest.TestCase):
    def test_parses_the_tab_separated_listing(self):
        text = (
            "/dev/ttyACM0\t1d50:6089\t/dev/serial/by-id/usb-Maker_Concentrator_0001-if00\t0001\tMaker\tConcentrator\n"
            "/dev/ttyUSB3\t0403:6001\t-\t-\t-\t-\n"
            "a line that is not a device\n"
        )
        boards = board_list.parse_list(text)
        self.assertEqual(len(boards), 2)
        self.assertEqual(boards[0]["by_id"], "/dev/serial/by-id/usb-Maker_Concentrator_0001-if00")
        self.assertEqual(boards[1], dict(device="/dev/ttyUSB3", usb_id="0403:6001", by_id=None,
                                         serial=None, manufacturer=None, product=None))


class BoardSettingsTest(unittest.TestCase):
    def test_each_device_has_a_fact_of_its_own(self):
        cases = {
            "/dev/ttyACM0": "board_settings_dev_ttyACM0",
            "/dev/serial/by-id/usb-Maker_Concentrator_0001-if00":
                "board_settings_dev_serial_by_id_usb_Maker_Concentrator_0001_if00",
        }
        for device, name in cases.items():
            self.assertEqual(board_settings.fact_name(device), name)
        self.assertNotEqual(board_settings.fact_name("/dev/ttyACM0"), board_settings.fact_name("/dev/ttyACM1"))


if __name__ == "__main__":
    unittest.main()
