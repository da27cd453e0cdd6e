# Installing and packing: the two programs, the desktop entry, icon and software-centre entry,
# manual pages, the proxy's system unit, and the copyright and changelog a Debian package
# carries. `cpack -G DEB` packs the same under /usr, stripped, its library dependencies read
# from the binaries by dpkg-shlibdeps.
include(GNUInstallDirs)

# The day this release was made: the changelog and the software-centre entry both say it.
set(QUELLOT_RELEASE_DATE "2026-12-13")
set(QUELLOT_APP_ID "org.quellot.quellot")
# Where the project publishes itself and the screenshots of docs/screenshots, which software
# centres show.
set(QUELLOT_PROJECT_URL "https://quellot.invalid/" CACHE STRING "The project's home page (a placeholder until it has one)")
set(QUELLOT_SCREENSHOT_URL "${QUELLOT_PROJECT_URL}screenshots" CACHE STRING "Where docs/screenshots is published")

install(TARGETS quellot-proxy RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(_man_pages quellot-proxy)
if(QUELLOT_GUI)
  install(TARGETS quellot RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES data/quellot.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES data/quellot.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  configure_file(data/quellot.metainfo.xml.in ${CMAKE_BINARY_DIR}/${QUELLOT_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${QUELLOT_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  list(APPEND _man_pages quellot)
endif()

# Manual pages and the changelog are installed compressed, as Debian keeps them; -n leaves the
# time out, so the same sources give the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(quellot_gzip source output)
  add_custom_command(OUTPUT ${output} COMMAND ${GZIP_PROGRAM} -9nc ${source} > ${output}
                     DEPENDS ${source} VERBATIM)
endfunction()
set(_compressed)
foreach(page IN LISTS _man_pages)
  set(out ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
  quellot_gzip(${CMAKE_SOURCE_DIR}/data/man/${page}.1 ${out})
  list(APPEND _compressed ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
configure_file(data/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
quellot_gzip(${CMAKE_BINARY_DIR}/changelog ${CMAKE_BINARY_DIR}/changelog.gz)
list(APPEND _compressed ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_target(quellot_compressed_docs ALL DEPENDS ${_compressed})
install(FILES data/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quellot)
install(FILES data/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME quellot)

# The proxy as a system service. Its unit names the program by the prefix it is installed
# under, known only at install time: a package installs under /usr whatever the build's prefix.
install(CODE "set(QUELLOT_UNIT_TEMPLATE \"${CMAKE_SOURCE_DIR}/data/quellot-proxy.service.in\")
              set(QUELLOT_BINDIR_NAME \"${CMAKE_INSTALL_BINDIR}\")")
install(CODE [[
  set(QUELLOT_INSTALL_BINDIR "${CMAKE_INSTALL_PREFIX}/${QUELLOT_BINDIR_NAME}")
  set(unit_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
  configure_file("${QUELLOT_UNIT_TEMPLATE}" "${unit_dir}/quellot-proxy.service" @ONLY)
  message(STATUS "Installing: ${unit_dir}/quellot-proxy.service")
]])

set(CPACK_PACKAGE_NAME quellot)
set(CPACK_PACKAGE_VENDOR "Quellot")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client to search an affiliate programme's products")
# The extended description, below the summary: CPack starts every line with the space the
# control file needs; an empty line is written as ".".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quellot searches the products of a marketplace's affiliate programme by
keyword and category, narrowed by price, seller credit, region and a
guarantee, in the order the user picks. Every search has a tab of its own
and shows its pages of up to 40 items as a list or a grid; an item opens in
the user's browser.
.
The package also holds quellot-proxy, the reference service the client
talks to, with a system unit (not enabled on installation).")
set(CPACK_PACKAGE_CONTACT "Quellot developers <dev@quellot.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the libraries the binaries link: what the program uses without linking it (the browser
# engine's helper process, fonts for Chinese and emoji, Qt's Chinese texts, the browser opener).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libqt6webenginecore6-bin (>= 6.3.0), fonts-noto-cjk, fonts-noto-color-emoji, qt6-translations-l10n, sensible-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/data/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
