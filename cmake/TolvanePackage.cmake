# TolvanePackage.cmake -- the Debian package (cpack), its dependencies worked out from the binary.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_CONTACT "The Tolvane authors <maintainers@tolvane.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "step sequencer for a six-string guitar, laid out like tablature")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Tolvane shows one window with a grid of six guitar strings by eight steps."
  "A click on a cell places a note there and plays it at once; Space loops the"
  "eight steps, the arrow keys change the tempo, and with Shift they transpose"
  "every note. Every note is a sample of a nylon-string guitar, one for each"
  "semitone from C2 to E5. Nothing is saved: the pattern lives while the window"
  "is open.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
