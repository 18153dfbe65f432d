# mingw-w64-x86_64.cmake — cross build for 64-bit Windows with Debian's
# mingw-w64 compiler (package g++-mingw-w64-x86-64-posix: the -posix
# variant, whose libstdc++ has std::thread and std::atomic), run under Wine.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#   cmake --build build-windows -j4
#
# The executables land in build-windows/bin/ and are linked statically
# (see the top-level CMakeLists.txt): nothing to ship beside them. CTest and
# build steps that run a built program (the track composer) go through Wine,
# CMAKE_CROSSCOMPILING_EMULATOR below.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(XM_MINGW_PREFIX x86_64-w64-mingw32)
find_program(XM_MINGW_CXX NAMES ${XM_MINGW_PREFIX}-g++-posix ${XM_MINGW_PREFIX}-g++ REQUIRED)
find_program(XM_MINGW_CC NAMES ${XM_MINGW_PREFIX}-gcc-posix ${XM_MINGW_PREFIX}-gcc REQUIRED)
set(CMAKE_C_COMPILER ${XM_MINGW_CC})
set(CMAKE_CXX_COMPILER ${XM_MINGW_CXX})
set(CMAKE_RC_COMPILER ${XM_MINGW_PREFIX}-windres)

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${XM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine runs the .exe files for CTest and for build steps. Debian's wine64
# package installs the 64-bit loader in /usr/lib/wine; the `wine` wrapper
# would also work but warns on every run when the 32-bit half is missing.
find_program(XM_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
if(NOT XM_WINE)
  find_program(XM_WINE NAMES wine64 wine)
endif()
if(XM_WINE)
  # Wine's own diagnostics off unless WINEDEBUG was set when configuring:
  # they would fill the build log and the test output.
  if(DEFINED ENV{WINEDEBUG})
    set(XM_WINEDEBUG "$ENV{WINEDEBUG}")
  else()
    set(XM_WINEDEBUG "-all")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR env "WINEDEBUG=${XM_WINEDEBUG}" ${XM_WINE})
endif()
