# SPDX-License-Identifier: MIT
# Cross build for arm-linux-gnueabihf hosts with Debian's cross compiler (g++-arm-linux-gnueabihf);
# tests run under qemu-user (Debian's qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests run under qemu-user without a prefix, on Debian's multiarch C library
# (dpkg --add-architecture, then libc6 and libstdc++6 of the target): with
# -L, qemu-user takes every absolute path that also exists under the prefix
# ("/" among them) for the prefix's, and the tools, which resolve names one
# component at a time from "/", find no /dev/pts/N. Without the multiarch
# loader the prefix is the only way to run the programs at all.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  if(EXISTS /lib/ld-linux-armhf.so.3)
    set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
  endif()
endif()
