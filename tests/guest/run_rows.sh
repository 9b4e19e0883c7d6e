# SPDX-License-Identifier: MIT
# Run in the guest: every row against the real driver.
/guest/bin/guest_rows --gtest_color=no
