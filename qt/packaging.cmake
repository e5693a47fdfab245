# `cpack -G DEB` in the build directory makes a Debian package of what
# `cmake --install` installs: both programs (stripped), their manual pages,
# the command's completion, the desktop entry, the icons, the AppStream
# metadata, the copyright file and the changelog.

# The maintainer's address is at the distributor's own domain
# (QUILLANE_DISTRIBUTOR_HOST, from the CMakeLists.txt beside this).
set(QUILLANE_MAINTAINER "Quillane developers <developers@${QUILLANE_DISTRIBUTOR_HOST}>" CACHE STRING
    "The Debian package's maintainer, name and e-mail address")

configure_file(${QUILLANE_RESOURCES}/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
configure_file(${QUILLANE_RESOURCES}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
# Compressed without a name or time stamp, as Debian keeps a changelog.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9nc ${CMAKE_CURRENT_BINARY_DIR}/changelog > ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillane)

set(CPACK_PACKAGE_NAME quillane)
set(CPACK_PACKAGE_VENDOR "Quillane")
set(CPACK_PACKAGE_CONTACT "${QUILLANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Replace one text by another in every .txt, .ini and .bat file of a folder")
# The summary is the synopsis line; CPack puts this below it.
set(CPACK_PACKAGE_DESCRIPTION "Quillane replaces one text by another in every .txt, .ini and .bat file of
a folder, and of the folders below it if asked, and reports how many files
of each kind it found and how many replacements it made. Files in code page
936 (GBK), UTF-8 and UTF-16 are matched on character boundaries; each file
keeps a backup if asked and is replaced in one step, so that a failure or a
power cut leaves it either as it was or as it is meant to be.
.
The package holds the window (quillane, in Chinese) and the command
quillane-replace, which also takes the list of files from another tool.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
# The build keeps its debugging information; the package does not.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUILLANE_DISTRIBUTOR_URL}")
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6widgets6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6core6 (>= 6.4)")
endif()
# The window's texts are Chinese; without such a font they draw as boxes, and
# without Qt's own translations its standard buttons and the folder chooser
# speak English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-zenhei | fonts-noto-cjk, qt6-translations-l10n")
include(CPack)
