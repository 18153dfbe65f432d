# i686-linux-gnu.cmake — cross build for 32-bit x86 Linux with Debian's
# cross compiler (package g++-i686-linux-gnu), run under qemu-user. Floats
# go through SSE2 (the top-level CMakeLists.txt adds -msse2 -mfpmath=sse for
# 32-bit x86), never through the x87 unit's extended intermediates.
#
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake \
#         -DXM_WITH_PORTAUDIO=OFF
#   cmake --build build-i686 -j4
#
# As for 64-bit ARM (cmake/aarch64-linux-gnu.cmake): no PortAudio, qemu-i386
# with the cross toolchain's libraries as its root runs the programs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(XM_CROSS_TRIPLET i686-linux-gnu)
set(XM_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)

# Static executables: under Debian 12's qemu-i386 (7.2) a dynamically linked
# program of this toolchain spins for good in its first pthread_create, a
# static one starts its threads (the streaming thread, the tests' threads).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Static programs cannot link a shared library: build none here (the
# examples then link the static one).
set(XM_BUILD_SHARED OFF CACHE BOOL "Build the shared library libxmplayer.so")
