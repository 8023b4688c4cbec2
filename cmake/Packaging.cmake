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
  # Three parts. tools: the programs and their man pages, all that
  # cmake --install puts in by default. service: the units and their
  # example settings, with the paths of that install's prefix, where asked
  # (TP5_INSTALL_SERVICES, or --component service). package: what the
  # Debian package adds to tools, as Debian keeps it: the units as they
  # are, the settings in /etc, the documentation, lintian's overrides.
  set(TP5_TOOLS COMPONENT tools)
  set(TP5_PACKAGE COMPONENT package EXCLUDE_FROM_ALL)
  set(TP5_SERVICE COMPONENT service)
  if(NOT TP5_INSTALL_SERVICES)
    list(APPEND TP5_SERVICE EXCLUDE_FROM_ALL)
  endif()

  install(TARGETS tp5 tp5-send RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ${TP5_TOOLS})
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
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 ${TP5_TOOLS})
  install(FILES ${TP5_DOC_BUILD}/tp5-send.conf.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 ${TP5_TOOLS})

  install(FILES README.md pulse.svg doc/guide.md doc/copyright ${TP5_DOC_BUILD}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tp5 ${TP5_PACKAGE})
  # Linked statically on purpose; lintian is told why.
  install(FILES doc/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME tp5 ${TP5_PACKAGE})
  # The services: two template units, and an example of the settings of each.
  set(TP5_UNITS packaging/tp5-send@.service packaging/tp5-send-gpsd@.service)
  set(TP5_SETTINGS packaging/example.conf packaging/example-gpsd.conf)
  install(FILES ${TP5_UNITS} DESTINATION lib/systemd/system ${TP5_PACKAGE})
  install(FILES ${TP5_SETTINGS} DESTINATION /etc/tp5-send ${TP5_PACKAGE})

  # The same for cmake --install under any prefix: the units start the
  # tp5-send of that prefix and read their settings below it, so the paths
  # in them are made when the prefix is known, at install time.
  set(TP5_SERVICE_BUILD ${CMAKE_BINARY_DIR}/service)
  # Made now, so that an install as root leaves no folder of its own here.
  file(MAKE_DIRECTORY ${TP5_SERVICE_BUILD})
  install(CODE "
    foreach(file ${TP5_UNITS} ${TP5_SETTINGS})
      file(READ \"${CMAKE_SOURCE_DIR}/\${file}\" text)
      string(REPLACE /usr/bin/tp5-send \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tp5-send\" text \"\${text}\")
      string(REPLACE /etc/tp5-send/ \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}/tp5-send/\" text \"\${text}\")
      get_filename_component(name \"\${file}\" NAME)
      file(WRITE \"${TP5_SERVICE_BUILD}/\${name}\" \"\${text}\")
    endforeach()" ${TP5_SERVICE})
  install(FILES ${TP5_SERVICE_BUILD}/tp5-send@.service ${TP5_SERVICE_BUILD}/tp5-send-gpsd@.service
          DESTINATION lib/systemd/system ${TP5_SERVICE})
  install(FILES ${TP5_SERVICE_BUILD}/example.conf ${TP5_SERVICE_BUILD}/example-gpsd.conf
          DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/tp5-send ${TP5_SERVICE})

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The package is the tools and the package's own part, not the service
  # part that cmake --install makes for its prefix.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};tools;/"
                                   "${CMAKE_BINARY_DIR};${PROJECT_NAME};package;/")
  # The example settings are the package's conffiles; its maintainer
  # scripts reload systemd, restart the running instances on an upgrade,
  # stop and disable them on a remove and drop the settings on a purge.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/conffiles
      ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm
      ${CMAKE_SOURCE_DIR}/packaging/postrm)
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
