# SPDX-License-Identifier: MIT
# Run in the guest: every row against the real driver.
echo
/guest/bin/guest_rows --gtest_color=no
