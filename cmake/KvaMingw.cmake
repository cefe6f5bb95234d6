# The part of the mingw-w64 toolchain files (mingw-i686.cmake,
# mingw-x86_64.cmake) that both share; KVA_MINGW_TRIPLE names the target.
# Debian's packages: gcc-mingw-w64-*-win32, g++-mingw-w64-*-win32 and
# binutils-mingw-w64-* (scripts/setup installs them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KVA_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KVA_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${KVA_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KVA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CMake links every Windows target with a list of system libraries
# (kernel32, user32, gdi32 ...); a plug-in links nothing, and a test program
# names what it uses (the compiler driver adds kernel32 and the C runtime).
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "Libraries linked into every C target")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "Libraries linked into every C++ target")

# The build-time tools (the fast paths' properties) run on the build machine.
set(KVA_HOST_CXX c++ CACHE STRING "C++ compiler of the build machine, for build-time tools")
