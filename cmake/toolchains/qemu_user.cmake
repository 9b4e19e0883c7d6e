# SPDX-License-Identifier: MIT
# The cross toolchain files' emulator. Tests run under qemu-user without a
# prefix, on Debian's multiarch C library (dpkg --add-architecture, then
# libc6 and libstdc++6 of the target): with -L, qemu-user takes every
# absolute path that also exists under the prefix ("/" among them) for the
# prefix's, and the tools, which resolve names one component at a time from
# "/", find no /dev/pts/N. Without the multiarch loader the prefix is the
# only way to run the programs at all.
macro(boardset_qemu_user qemu loader prefix)
  if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    if(EXISTS ${loader})
      set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu})
    else()
      set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu} -L ${prefix})
    endif()
  endif()
endmacro()
