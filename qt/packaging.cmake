# `cpack -G DEB` in the build directory makes a Debian package of what
# `cmake --install` installs: the program (stripped), its desktop entry, its
# icons and its copyright file.

# The maintainer's address is at the distributor's own domain.
string(REGEX REPLACE "^[A-Za-z]+://([^/:]+).*$" "\\1" QUILLANE_DISTRIBUTOR_HOST
       "${QUILLANE_DISTRIBUTOR_URL}")
set(QUILLANE_MAINTAINER "Quillane developers <developers@${QUILLANE_DISTRIBUTOR_HOST}>" CACHE STRING
    "The Debian package's maintainer, name and e-mail address")

configure_file(${QUILLANE_RESOURCES}/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillane)

set(CPACK_PACKAGE_NAME quillane)
set(CPACK_PACKAGE_VENDOR "Quillane")
set(CPACK_PACKAGE_CONTACT "${QUILLANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Replace one text by another in every .txt, .ini and .bat file of a folder")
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
