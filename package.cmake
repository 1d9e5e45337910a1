# What `cmake --install` puts on a user's system, and the Debian package made of it
# (scripts/package.sh runs `cpack -G DEB`). Included by the top CMakeLists.txt.

include(GNUInstallDirs)
set(ZORVA_PACKAGE_DIR ${CMAKE_SOURCE_DIR}/res/package)

install(TARGETS zorva RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET zorva-node)
  install(TARGETS zorva-node RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Manual pages and the changelog, compressed as Debian keeps them (no time stamp inside,
# so the same sources give the same bytes).
set(ZORVA_GZIPPED)
foreach(source zorva.1 zorva-node.1 changelog)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/package/${source}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/package
    COMMAND gzip -9 -n -c ${ZORVA_PACKAGE_DIR}/${source} > ${out}
    DEPENDS ${ZORVA_PACKAGE_DIR}/${source} VERBATIM)
  list(APPEND ZORVA_GZIPPED ${out})
endforeach()
add_custom_target(zorva_package_files ALL DEPENDS ${ZORVA_GZIPPED})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/zorva.1.gz
              ${CMAKE_CURRENT_BINARY_DIR}/package/zorva-node.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ZORVA_PACKAGE_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/package/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(ZORVA_HAVE_GUI)
  install(FILES ${ZORVA_PACKAGE_DIR}/zorva.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${ZORVA_PACKAGE_DIR}/org.zorva.Zorva.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES res/icons/zorva.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${ZORVA_PACKAGE_DIR}/hicolor/zorva-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME zorva.png)
  endforeach()
endif()

# The Debian package: runtime dependencies computed by dpkg-shlibdeps from the programs'
# libraries (Qt's platform plugins and the web engine's helper come with those).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorva)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZORVA developers")
set(CPACK_PACKAGE_CONTACT "ZORVA developers <zorva@users.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "browse the web side by side on the local network and pass short messages")
# The long description; CPack puts the summary above it and indents every line.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "ZORVA lets a small circle of people on one local network segment browse the"
  "web side by side and pass short messages to each other. The instances find"
  "each other by UDP broadcast, with no server to set up; a message goes"
  "straight to the participants ticked in the list, and every message received"
  "lands on a message board shown in the window's own browser. The window"
  "speaks Japanese or English."
  "."
  "The package holds the window (zorva), the window-free participant and"
  "command-line sender (zorva-node, also reached as zorva --headless and"
  "zorva send), the desktop entry, the icons and the manual pages.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(ZORVA_HAVE_GUI)
  # The fonts for the Japanese texts; Qt's own dialogs and buttons in Japanese.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n")
endif()
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
include(CPack)
