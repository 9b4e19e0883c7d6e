# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, and the Debian packages cpack makes of
# it, split as Debian splits such projects:
#   boardset          boardset and boardreg, their man pages, bash completions
#   boardsim          the emulator and its man page
#   libboardlink0     the shared library
#   boardset-ansible  the Ansible collection (Architecture: all)
#   python3-boardlink the Python module (Architecture: all)
#   libboardlink-dev  headers, the shared library's link name, the static
#                     library, CMake package, boardlink.pc, examples

set(BOARDSET_MAINTAINER "The boardset authors <boardset@example.org>"
    CACHE STRING "Maintainer of the Debian packages")

install(TARGETS boardset boardreg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(TARGETS boardsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT emulator)
# The shared library as Debian splits it: what programs load at run time
# (runtime), and its link name with the development files (dev).
install(TARGETS boardlink_shared EXPORT boardlinkSharedTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/boardlink COMPONENT dev)
install(TARGETS boardlink EXPORT boardlinkTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/boardlink COMPONENT dev)

# find_package(boardlink) gives boardlink::boardlink (the shared library)
# and boardlink::boardlink_static (the archive); pkg-config gives boardlink
# (the shared library, or the archive with --static and -static).
set(BOARDLINK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/boardlink)
install(EXPORT boardlinkTargets NAMESPACE boardlink:: DESTINATION ${BOARDLINK_CMAKE_DIR}
        COMPONENT dev)
install(EXPORT boardlinkSharedTargets NAMESPACE boardlink:: DESTINATION ${BOARDLINK_CMAKE_DIR}
        COMPONENT dev)
include(CMakePackageConfigHelpers)
configure_package_config_file(cmake/boardlinkConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/boardlinkConfig.cmake
                              INSTALL_DESTINATION ${BOARDLINK_CMAKE_DIR})
# Within SONAME 0 the interface only grows (link_cancel came with 0.3.0):
# a consumer written for 0.2 builds against 0.3 as it is.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/boardlinkConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/boardlinkConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/boardlinkConfigVersion.cmake
        DESTINATION ${BOARDLINK_CMAKE_DIR} COMPONENT dev)
# boardlink.pc: installed under /usr it names /usr, so that pkg-config
# knows its include and library folders for the system's and prints plain
# -lboardlink; anywhere else it finds its prefix from where it lies.
file(RELATIVE_PATH BOARDLINK_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" BOARDLINK_PC_TO_PREFIX "${BOARDLINK_PC_TO_PREFIX}")
set(BOARDLINK_PC_PREFIX "\${pcfiledir}/${BOARDLINK_PC_TO_PREFIX}")
configure_file(cmake/boardlink.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/relocatable/boardlink.pc @ONLY)
set(BOARDLINK_PC_PREFIX /usr)
configure_file(cmake/boardlink.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/usr/boardlink.pc @ONLY)
install(CODE "
  set(boardlink_pc \"${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/relocatable/boardlink.pc\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(boardlink_pc \"${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/usr/boardlink.pc\")
  endif()
  file(INSTALL \"\${boardlink_pc}\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")" COMPONENT dev)

# The release: debian/changelog, the source package's, is the one
# changelog; its latest entry must be this version. The release date is
# that entry's, or
# SOURCE_DATE_EPOCH when it is set; never the day of the build, so that two
# builds of one commit make the same packages.
file(STRINGS debian/changelog BOARDSET_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT BOARDSET_CHANGELOG_HEAD MATCHES "^boardset \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog's latest entry is not version ${PROJECT_VERSION}: ${BOARDSET_CHANGELOG_HEAD}")
endif()
file(STRINGS debian/changelog BOARDSET_CHANGELOG_TRAILER REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX MATCH "([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9])" _
       "${BOARDSET_CHANGELOG_TRAILER}")
set(BOARDSET_MONTHS Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND BOARDSET_MONTHS "${CMAKE_MATCH_2}" BOARDSET_MONTH)
if(BOARDSET_MONTH LESS 0)
  message(FATAL_ERROR "debian/changelog has no dated entry")
endif()
math(EXPR BOARDSET_MONTH "${BOARDSET_MONTH} + 1" OUTPUT_FORMAT DECIMAL)
if(BOARDSET_MONTH LESS 10)
  set(BOARDSET_MONTH "0${BOARDSET_MONTH}")
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP BOARDSET_MAN_DATE "%Y-%m-%d" UTC)
else()
  set(BOARDSET_MAN_DATE "${CMAKE_MATCH_3}-${BOARDSET_MONTH}-${CMAKE_MATCH_1}")
endif()

# Man pages carry the version and the release date, and are installed
# compressed, without a time stamp in the gzip header.
set(BOARDSET_MAN_PAGES "")
foreach(page boardset boardreg boardsim)
  configure_file(man/${page}.1.in ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz
                     COMMAND gzip -9nf -k ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1
                     DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1)
  list(APPEND BOARDSET_MAN_PAGES ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${BOARDSET_MAN_PAGES})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/boardset.1.gz ${CMAKE_CURRENT_BINARY_DIR}/man/boardreg.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/boardsim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT emulator)

install(FILES completions/boardset completions/boardreg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
install(FILES completions/boardsim
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT emulator)

# What the tools bring for a gateway: the unit that applies the settings at
# boot and its target, and as examples the udev rule (its USB ids are the
# user's to fill in) and the provisioning script; the Ansible collection,
# in a package of its own, where Ansible looks for collections. The
# library's development package brings the
# programs built against it.
install(FILES packaging/systemd/boardset@.service packaging/systemd/boardset.target
        DESTINATION lib/systemd/system COMPONENT tools)
install(FILES packaging/udev/99-boardset.rules examples/provision_boards.sh
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/boardset/examples COMPONENT tools)
# The README and its pages, in the same places as in the tree, so that its
# links hold.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/boardset COMPONENT tools)
install(DIRECTORY doc/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/boardset/doc COMPONENT tools
        FILES_MATCHING PATTERN "*.md")
install(DIRECTORY ansible/ansible_collections/boardset/board
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/ansible/collections/ansible_collections/boardset
        COMPONENT ansible FILES_MATCHING PATTERN "*.py" PATTERN "*.yml"
        PATTERN __pycache__ EXCLUDE PATTERN tests EXCLUDE)
# The Python module, pure Python over the shared library: where Debian's
# Python 3 looks for modules of every version.
set(BOARDSET_PYTHON_DIR lib/python3/dist-packages CACHE PATH
    "Where the Python module goes, under the install prefix")
install(DIRECTORY python/boardlink DESTINATION ${BOARDSET_PYTHON_DIR} COMPONENT python
        FILES_MATCHING PATTERN "*.py" PATTERN __pycache__ EXCLUDE)
install(FILES examples/CMakeLists.txt examples/read_board.cpp examples/read_settings.c
              examples/watch_register.cpp
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libboardlink-dev/examples COMPONENT dev)
install(FILES examples/read_register.py
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-boardlink/examples COMPONENT python)

# Each package's copyright and changelog, as Debian keeps them; a debhelper
# build installs its own.
option(BOARDSET_INSTALL_PACKAGE_DOCS "Install each package's copyright and changelog" ON)
foreach(component_package tools:boardset emulator:boardsim runtime:libboardlink0 dev:libboardlink-dev
                          ansible:boardset-ansible python:python3-boardlink)
  if(NOT BOARDSET_INSTALL_PACKAGE_DOCS)
    break()
  endif()
  string(REPLACE ":" ";" pair ${component_package})
  list(GET pair 0 component)
  list(GET pair 1 PACKAGE)
  set(doc ${CMAKE_CURRENT_BINARY_DIR}/doc/${PACKAGE})
  # The source package's changelog, under each binary package's name and
  # with the maintainer of these packages.
  file(READ debian/changelog changelog)
  string(REGEX REPLACE "^boardset " "${PACKAGE} " changelog "${changelog}")
  string(REGEX REPLACE "\n -- [^\n]*  " "\n -- ${BOARDSET_MAINTAINER}  " changelog "${changelog}")
  file(WRITE ${doc}/changelog.new "${changelog}")
  configure_file(${doc}/changelog.new ${doc}/changelog COPYONLY)
  add_custom_command(OUTPUT ${doc}/changelog.gz COMMAND gzip -9nf -k ${doc}/changelog
                     DEPENDS ${doc}/changelog)
  add_custom_target(changelog_${component} ALL DEPENDS ${doc}/changelog.gz)
  install(FILES debian/copyright ${doc}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PACKAGE} COMPONENT ${component})
endforeach()

# A stripped install (cpack, cmake --install --strip) also drops the archive's
# debug information and the compiler's .comment notes, as dh_strip does.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment
                    --enable-deterministic-archives
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:boardlink>\")
  endif()" COMPONENT dev)
foreach(component_program tools:boardset tools:boardreg emulator:boardsim)
  string(REPLACE ":" ";" pair ${component_program})
  list(GET pair 0 component)
  list(GET pair 1 program)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
    endif()" COMPONENT ${component})
endforeach()

# The lintian overrides, each with its reason; a static build's packages
# also say why their binaries are static.
file(READ packaging/lintian-overrides/boardset BOARDSET_TOOLS_OVERRIDES)
if(BOARDSET_STATIC)
  file(READ packaging/static-overrides/boardset BOARDSET_STATIC_OVERRIDES)
  string(APPEND BOARDSET_TOOLS_OVERRIDES "${BOARDSET_STATIC_OVERRIDES}")
  install(FILES packaging/static-overrides/boardsim
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT emulator)
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides/boardset "${BOARDSET_TOOLS_OVERRIDES}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides/boardset
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT tools)
install(FILES packaging/lintian-overrides/boardset-ansible
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ansible)

# cpack in the build directory makes the six packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME boardset)
set(CPACK_PACKAGE_VENDOR "The boardset authors")
set(CPACK_PACKAGE_CONTACT "${BOARDSET_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools emulator runtime dev ansible python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BOARDSET_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# Each package's synopsis is the first line of its own description: cpack
# puts a project-wide summary before it unless that summary is its default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_PACKAGE_NAME} built using CMake")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME boardset)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "settings and register tools for a radio concentrator board
boardset reads the settings block that a radio concentrator board, attached
over USB as a CDC-ACM serial device, keeps in its flash (validity flag,
antenna, LED select, LED function), prints it, or writes new values unless
the board already holds them. boardreg reads and writes the board's registers
and its burst memory. Both speak the board's SLIP-framed command/answer
protocol at 115200 baud, and need only the C library.")

set(CPACK_DEBIAN_EMULATOR_PACKAGE_NAME boardsim)
set(CPACK_DEBIAN_EMULATOR_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_EMULATOR_DESCRIPTION
    "emulator of a radio concentrator board on a pseudo-terminal
boardsim answers the concentrator board's serial protocol on a
pseudo-terminal, with its settings block, registers and burst memory, and can
misbehave on purpose (bad answers, delays, hang-ups, random faults), so that
boardset, boardreg and programs built on the boardlink library can be tried
and tested without hardware.")

# The collection runs on Ansible's control node, whatever the gateways are.
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_NAME boardset-ansible)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_MULTIARCH foreign)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_RECOMMENDS "ansible-core | ansible")
set(CPACK_DEBIAN_ANSIBLE_DESCRIPTION
    "Ansible collection for radio concentrator board settings
The collection boardset.board sets the settings block of radio concentrator
boards across a fleet of gateways (board_settings, with check mode and diff)
and lists the boards a gateway has (board_list). It runs on the Ansible
control node; the gateways it manages need the boardset package.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-boardlink)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.9), libboardlink0 (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "link library for a radio concentrator board (Python 3)
This package holds the Python module boardlink, which drives the boardlink
library through ctypes: a board per device with its own options, the
settings block, registers and bursts, exceptions by kind of failure, and
Ctrl-C that ends a call in progress.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libboardlink0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_MULTIARCH same)
# The library's shlibs file (only the library's package has a shared
# object), and the ldconfig trigger every shared library's package
# activates, where cpack would write maintainer scripts that call ldconfig:
# its own scripts, which do nothing else, keep cpack's out.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/runtime-control/triggers "activate-noawait ldconfig\n")
foreach(script postinst postrm)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/runtime-control/${script}
       "#!/bin/sh\nset -e\n# The ldconfig trigger refreshes the linker's cache.\nexit 0\n")
endforeach()
# The override says the same to lintian, for cpack's package alone (the
# source package's scripts are debhelper's).
install(FILES packaging/cpack-overrides/libboardlink0
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT runtime
        EXCLUDE_FROM_ALL)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/runtime-control/triggers
    ${CMAKE_CURRENT_BINARY_DIR}/runtime-control/postinst ${CMAKE_CURRENT_BINARY_DIR}/runtime-control/postrm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "link library for a radio concentrator board
boardlink opens the board's USB serial device, exchanges SLIP-framed command
and answer records with it under a process lock and a device lock, and reads
and writes its registers and burst memory, with an optional time limit, a
status check and a wire trace. It has a C interface. This package holds the
shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libboardlink-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libboardlink0 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "link library for a radio concentrator board (development files)
boardlink opens the board's USB serial device, exchanges SLIP-framed command
and answer records with it under a process lock and a device lock, and reads
and writes its registers and burst memory, with an optional time limit, a
status check and a wire trace. This package holds the headers, the static
library, the CMake package, the pkg-config file and example programs.")

if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  endif()
  # dpkg-shlibdeps cannot read a foreign architecture's libraries here: the
  # tools' libc6 version is derived when cpack runs (cpack_project.cmake.in).
  if(NOT BOARDSET_STATIC)
    set(CPACK_DEBIAN_EMULATOR_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
  endif()
elseif(NOT BOARDSET_STATIC)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_EMULATOR_PACKAGE_SHLIBDEPS ON)
endif()
# The shared library is the one binary a static build links dynamically.
if(NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
endif()
set(BOARDSET_TOOLS_BINARIES "$<TARGET_FILE:boardset>;$<TARGET_FILE:boardreg>")
set(BOARDSET_LIBRARY_BINARY "$<TARGET_FILE:boardlink_shared>")
configure_file(cmake/cpack_project.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/cpack_project.cmake.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/cpack_project.cmake
     INPUT ${CMAKE_CURRENT_BINARY_DIR}/cpack_project.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack_project.cmake)
include(CPack)
