# TolvaneInstall.cmake -- what `cmake --install` (and so the package) puts where: the program, its
# sample bank, desktop entry, icons, metadata, manual page, licences and change log, every one by
# an install() rule, so install_manifest.txt lists them all.
include(GNUInstallDirs)
set(TOLVANE_APP_ID org.tolvane.Tolvane)
install(TARGETS tolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${TOLVANE_SAMPLE_DIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvane)
configure_file(data/${TOLVANE_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/doc/${TOLVANE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/doc/${TOLVANE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/tolvane.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${TOLVANE_APP_ID}.svg)

# The licence, in the form Debian reads (DEP-5), with the samples' own notice where they come
# from the MIT-licensed soundfont.
set(TOLVANE_SAMPLES_STANZA "")
if(TOLVANE_BANK STREQUAL soundfont AND EXISTS ${TOLVANE_SOUNDFONT_COPYRIGHT})
  file(READ data/samples-copyright.in TOLVANE_SAMPLES_STANZA)
  install(FILES ${TOLVANE_SOUNDFONT_COPYRIGHT} DESTINATION ${CMAKE_INSTALL_DOCDIR}
          RENAME copyright.samples)
endif()
configure_file(data/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# PNG sizes of the icon, where a rasteriser is at hand.
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  foreach(size 48 128 256)
    set(png ${CMAKE_BINARY_DIR}/icons/${size}/${TOLVANE_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${PROJECT_SOURCE_DIR}/data/tolvane.svg
      DEPENDS data/tolvane.svg)
    list(APPEND TOLVANE_ICON_PNGS ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(icons ALL DEPENDS ${TOLVANE_ICON_PNGS})
endif()

# The desktop entry starts the installed program by its absolute path, and the manual page names
# the installed sample folder: the prefix is known only when installing. So they are written then,
# into the build folder, just before the rules below install them. Compressed with gzip -n, so
# the same install gives the same bytes.
set(made ${CMAKE_BINARY_DIR}/install-time)
set(TOLVANE_CHANGELOG ${CMAKE_BINARY_DIR}/doc/changelog.Debian)
configure_file(data/changelog.Debian.in ${TOLVANE_CHANGELOG} @ONLY)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(PROJECT_VERSION ${PROJECT_VERSION})
  set(TOLVANE_DATA_DIR \"\${prefix}/${CMAKE_INSTALL_DATADIR}/tolvane\")
  file(READ \"${PROJECT_SOURCE_DIR}/data/tolvane.desktop.in\" entry)
  string(REPLACE \"@TOLVANE_PROGRAM@\" \"\${prefix}/${CMAKE_INSTALL_BINDIR}/tolvane\" entry \"\${entry}\")
  file(WRITE \"${made}/${TOLVANE_APP_ID}.desktop\" \"\${entry}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/data/tolvane.1.in\" \"${made}/tolvane.1\" @ONLY)
  execute_process(COMMAND gzip -9nc \"${made}/tolvane.1\" OUTPUT_FILE \"${made}/tolvane.1.gz\")
  execute_process(COMMAND gzip -9nc \"${TOLVANE_CHANGELOG}\"
                  OUTPUT_FILE \"${made}/changelog.Debian.gz\")
")
install(FILES ${made}/${TOLVANE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${made}/tolvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${made}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
