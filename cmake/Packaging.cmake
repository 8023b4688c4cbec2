# What an install puts where, and the packages made from it by the standard
# package target (cmake --build --preset NAME --target package): a Debian
# package for each Linux build, a .zip for Windows.
set(TP5_DOC_BUILD ${CMAKE_BINARY_DIR}/doc)

# Who answers for a Debian package: its control file and its changelog need
# a name and a mail address. The project has no address of its own (its bugs
# go to its issue tracker, as --help says), so whoever makes a package to
# hand on names themselves, as Debian's own tools take it, from DEBFULLNAME
# and DEBEMAIL, or with -DTP5_PACKAGE_CONTACT="Name <address>". Without
# either it keeps the placeholder below, whose domain (.invalid) reaches no
# one: no contact is known to put there.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(TP5_CONTACT_DEFAULT "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(TP5_CONTACT_DEFAULT "tp5 developers <tp5@example.invalid>")
endif()
set(TP5_PACKAGE_CONTACT "${TP5_CONTACT_DEFAULT}" CACHE STRING "The Debian package's maintainer: Name <address>")
file(MAKE_DIRECTORY ${TP5_DOC_BUILD})

if(WIN32)
  # A folder to unpack anywhere: the programs, what they are and the licence.
  install(TARGETS tp5 tp5-send RUNTIME DESTINATION .)
  install(FILES README.md pulse.svg LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tp5-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(TARGETS tp5 tp5-send RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The man pages and the package documentation, compressed as a Debian
  # system keeps them.
  find_program(TP5_GZIP gzip REQUIRED)
  # The changelog's entry is signed by the package's contact.
  configure_file(${CMAKE_SOURCE_DIR}/doc/changelog ${TP5_DOC_BUILD}/changelog @ONLY)
  foreach(source tp5.1 tp5-send.1 tp5-send.conf.5 changelog)
    set(text ${CMAKE_SOURCE_DIR}/doc/${source})
    if(source STREQUAL changelog)
      set(text ${TP5_DOC_BUILD}/changelog)
    endif()
    add_custom_command(OUTPUT ${TP5_DOC_BUILD}/${source}.gz
      COMMAND ${TP5_GZIP} -9 -n -c ${text} > ${TP5_DOC_BUILD}/${source}.gz
      DEPENDS ${text} VERBATIM)
    list(APPEND TP5_DOC_FILES ${TP5_DOC_BUILD}/${source}.gz)
  endforeach()
  add_custom_target(tp5_doc ALL DEPENDS ${TP5_DOC_FILES})
  install(FILES ${TP5_DOC_BUILD}/tp5.1.gz ${TP5_DOC_BUILD}/tp5-send.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${TP5_DOC_BUILD}/tp5-send.conf.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
  install(FILES README.md pulse.svg doc/guide.md doc/copyright ${TP5_DOC_BUILD}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tp5)
  # Linked statically on purpose; lintian is told why.
  install(FILES doc/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME tp5)
  # The services: two template units, and an example of the settings of each.
  install(FILES packaging/tp5-send@.service packaging/tp5-send-gpsd@.service
          DESTINATION lib/systemd/system)
  install(FILES packaging/example.conf packaging/example-gpsd.conf DESTINATION /etc/tp5-send)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/conffiles)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  # Debian's name for the architecture of this build, not of the build host.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  endif()
  # A static build depends on no shared library at all.
  if(NOT TP5_STATIC)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()

set(CPACK_PACKAGE_NAME tp5)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TP5_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set the time pulse of a u-blox GNSS receiver")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "tp5 writes one UBX CFG-TP5 message to standard output, which leads to a\n\
u-blox GNSS receiver over a serial port. From a frequency in hertz, which may\n\
be fractional, negative or zero, an optional choice of the first time-pulse\n\
output and a phase in degrees, it works out the receiver settings for the\n\
coming second of the local day.\n\
.\n\
tp5-send sends the same settings itself, on a serial port it opens and keeps,\n\
once or in every second without drift, as CFG-TP5 or CFG-VALSET, and checks\n\
the receiver's acknowledgement. A systemd service runs it across reboots.")
include(CPack)
