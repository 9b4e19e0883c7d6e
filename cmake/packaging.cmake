# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, in components named for the Debian
# packages that debian/*.install makes of it (debian/ is the one package
# recipe), split as Debian splits such projects:
#   boardset          boardset and boardreg, their man pages, bash completions
#   boardsim          the emulator and its man page
#   libboardlink0     the shared library
#   boardset-ansible  the Ansible collection (Architecture: all)
#   python3-boardlink the Python module (Architecture: all)
#   libboardlink-dev  headers, the shared library's link name, the static
#                     library, CMake package, boardlink.pc, examples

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
foreach(page boardset.1 boardreg.1 boardsim.1 boardlink.3)
  configure_file(man/${page}.in ${CMAKE_CURRENT_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz
                     COMMAND gzip -9nf -k ${CMAKE_CURRENT_BINARY_DIR}/man/${page}
                     DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/man/${page})
  list(APPEND BOARDSET_MAN_PAGES ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
endforeach()
# The C library's page, with its development files.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/boardlink.3.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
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
        FILES_MATCHING PATTERN "*.py" PATTERN py.typed PATTERN __pycache__ EXCLUDE)
# Its metadata, as pip would install it, so that importlib.metadata and pip
# see the package: the same name and version as python/pyproject.toml.
configure_file(python/METADATA.in ${CMAKE_CURRENT_BINARY_DIR}/python-dist-info/METADATA @ONLY)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/python-dist-info/INSTALLER "debian\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/python-dist-info/METADATA
              ${CMAKE_CURRENT_BINARY_DIR}/python-dist-info/INSTALLER
        DESTINATION ${BOARDSET_PYTHON_DIR}/boardlink-${PROJECT_VERSION}.dist-info COMPONENT python)
install(FILES examples/CMakeLists.txt examples/read_board.cpp examples/read_settings.c
              examples/watch_register.cpp
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libboardlink-dev/examples COMPONENT dev)
install(FILES examples/read_register.py
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-boardlink/examples COMPONENT python)

# A stripped install (cmake --install --strip) also drops the archive's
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

# The lintian overrides, each with its reason.
install(FILES packaging/lintian-overrides/boardset
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT tools)
install(FILES packaging/lintian-overrides/boardset-ansible
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ansible)
