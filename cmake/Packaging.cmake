# The man page and the package documentation, installed compressed as a
# Debian system keeps them, and a Debian package made by CPack
# (cpack -G DEB in a release build).
find_program(TP5_GZIP gzip REQUIRED)
set(TP5_DOC_BUILD ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${TP5_DOC_BUILD})
foreach(source tp5.1 changelog)
  add_custom_command(OUTPUT ${TP5_DOC_BUILD}/${source}.gz
    COMMAND ${TP5_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/doc/${source} > ${TP5_DOC_BUILD}/${source}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/doc/${source} VERBATIM)
  list(APPEND TP5_DOC_FILES ${TP5_DOC_BUILD}/${source}.gz)
endforeach()
add_custom_target(tp5_doc ALL DEPENDS ${TP5_DOC_FILES})

install(FILES ${TP5_DOC_BUILD}/tp5.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md doc/copyright ${TP5_DOC_BUILD}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tp5)
# A static binary is what keeps the start-up as cheap as a C program's.
install(FILES doc/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME tp5)

set(CPACK_PACKAGE_NAME tp5)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tp5 developers <tp5@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set the time pulse of a u-blox GNSS receiver")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "tp5 writes one UBX CFG-TP5 message to standard output, which leads to a\n\
u-blox GNSS receiver over a serial port. From a frequency in hertz, which may\n\
be fractional, negative or zero, an optional choice of the first time-pulse\n\
output and a phase in degrees, it works out the receiver settings for the\n\
coming second of the local day.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
include(CPack)
