# Cross-builds the Windows executable with Debian's mingw-w64 (package
# g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PASSCASK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PASSCASK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PASSCASK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PASSCASK_MINGW_TRIPLE}-windres)

# Headers and libraries from the toolchain only, never the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${PASSCASK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
