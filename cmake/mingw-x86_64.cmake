# The same cross build for 64-bit Windows. It exists for hosts that cannot run
# 32-bit code (so no 32-bit Wine): the Windows tests then run as 64-bit
# programs built from the same sources. The program shipped is the i686 build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUILLANE_MINGW_TRIPLET x86_64-w64-mingw32)
set(QUILLANE_WINE /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
