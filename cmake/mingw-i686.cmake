# Cross build for 32-bit Windows with Debian's mingw-w64 (posix threads
# variant). Usage: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUILLANE_MINGW_TRIPLET i686-w64-mingw32)
set(QUILLANE_WINE wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
