# linux-cross-common.cmake — the part of the Linux cross toolchain files
# (aarch64-linux-gnu.cmake, i686-linux-gnu.cmake) that does not depend on
# the target: they set CMAKE_SYSTEM_PROCESSOR, XM_CROSS_TRIPLET (Debian's
# GNU triplet, also the name of the target's root under /usr) and
# XM_CROSS_QEMU (the qemu-user program for the target) and include this.
find_program(XM_CROSS_CXX NAMES ${XM_CROSS_TRIPLET}-g++ REQUIRED)
find_program(XM_CROSS_CC NAMES ${XM_CROSS_TRIPLET}-gcc REQUIRED)
set(CMAKE_C_COMPILER ${XM_CROSS_CC})
set(CMAKE_CXX_COMPILER ${XM_CROSS_CXX})

# Headers and libraries of the target only; programs of the build machine.
set(XM_CROSS_ROOT /usr/${XM_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${XM_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No PortAudio for the target: the virtual device and offline rendering.
set(XM_WITH_PORTAUDIO OFF CACHE BOOL "Real audio output through PortAudio (elsewhere than Windows)")

# qemu-user runs the target's programs for CTest and for build steps; its
# -L names the root where it finds the target's dynamic loader and
# libraries (Debian installs the cross toolchain's there).
find_program(XM_QEMU NAMES ${XM_CROSS_QEMU} ${XM_CROSS_QEMU}-static)
if(XM_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${XM_QEMU} -L ${XM_CROSS_ROOT})
endif()
